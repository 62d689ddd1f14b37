// SPDX-License-Identifier: MIT
// When a byte of the stream is heard, from one reading of the server's timing.

#include <QTest>

#include <limits>

#include "core/play_time.h"

using namespace tonvara;

class TestPlayTime : public QObject {
    Q_OBJECT

private slots:
    void heardAt_data()
    {
        QTest::addColumn<qint64>("timestamp");
        QTest::addColumn<quint64>("sink");
        QTest::addColumn<qint64>("readIndex");
        QTest::addColumn<qint64>("byteIndex");
        QTest::addColumn<quint64>("heard");
        // 88200 bytes a second: 882 bytes are 10 ms.
        QTest::newRow("at the read position: after the sink's part")
            << qint64(1'000'000) << quint64(25'000) << qint64(88'200) << qint64(88'200)
            << quint64(1'025'000);
        QTest::newRow("not yet read: after the bytes before it too")
            << qint64(1'000'000) << quint64(25'000) << qint64(88'200) << qint64(89'082)
            << quint64(1'035'000);
        QTest::newRow("read already: within the sink's part")
            << qint64(1'000'000) << quint64(25'000) << qint64(89'082) << qint64(88'200)
            << quint64(1'015'000);
        QTest::newRow("played already: in the past")
            << qint64(1'000'000) << quint64(0) << qint64(88'200) << qint64(0) << quint64(0);
        QTest::newRow("a day of stream")
            << qint64(5'000'000'000) << quint64(10'000) << qint64(88'200LL * 86'400)
            << qint64(88'200LL * 86'400 + 88'200) << quint64(5'001'010'000);
    }

    void heardAt()
    {
        QFETCH(qint64, timestamp);
        QFETCH(quint64, sink);
        QFETCH(qint64, readIndex);
        QFETCH(qint64, byteIndex);
        QFETCH(quint64, heard);
        QCOMPARE(quint64(heardAtUsec(timestamp, sink, readIndex, byteIndex, 88'200)), heard);
    }

    // Steps: "hF@T" a tone written at the read position with its first frame at F, heard at
    // T; "pF@T" one written at the index F ahead of the read position; "d" the waiting tones'
    // time came and the server had read them; "cR@T" a reading at T: the server had read up to
    // R, which puts a late first frame at T; "xT" the stream flushed or lost at T; "r" a new
    // stream. Announced: the times passed on, in order.
    void announcements_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QList<quint64>>("announced");
        QTest::newRow("one tone, announced when its time comes")
            << QStringList{"h100@5000", "d"} << QList<quint64>{5000};
        QTest::newRow("the next tone starts after the first frame: both heard")
            << QStringList{"h100@5000", "h900@6000", "d"} << QList<quint64>{5000, 6000};
        QTest::newRow("replaced at its own first frame: not heard")
            << QStringList{"h100@5000", "h100@5000", "d"} << QList<quint64>{5000};
        QTest::newRow("a value and at once its limit: one tone heard, not two")
            << QStringList{"h100@5000", "h100@5000", "h100@5000", "d"} << QList<quint64>{5000};
        QTest::newRow("the latency fell: a later tone heard at an earlier time, announced")
            << QStringList{"h100@5000", "d", "h200@4000", "d", "h300@7000", "d"}
            << QList<quint64>{5000, 4000, 7000};
        QTest::newRow("nothing waits: nothing due") << QStringList{"d"} << QList<quint64>{};
        QTest::newRow("due and read by then: heard at the time given at the hand-over")
            << QStringList{"h100@5000", "c150@5020"} << QList<quint64>{5000};
        QTest::newRow("due but not read (a stalled server): waits, heard when read")
            << QStringList{"h100@5000", "c100@5000", "c100@9000", "c300@9100"}
            << QList<quint64>{9100};
        QTest::newRow("first shown read long after its time (a stall without answers)")
            << QStringList{"h100@5000", "c300@9000"} << QList<quint64>{9000};
        QTest::newRow("the next handed over long after (a stall): the reading's time")
            << QStringList{"h100@5000", "H300@9000"} << QList<quint64>{9000};
        QTest::newRow("the next handed over within the grace: heard at its time")
            << QStringList{"h100@5000", "H300@6000"} << QList<quint64>{5000};
        QTest::newRow("shown read within the grace after its time: heard at its time")
            << QStringList{"h100@5000", "c300@6000"} << QList<quint64>{5000};
        QTest::newRow("never read, replaced at its own first frame: never heard")
            << QStringList{"h100@5000", "c100@5000", "h100@9000", "c400@9010"}
            << QList<quint64>{9000};
        QTest::newRow("placed ahead: each heard in stream order once read")
            << QStringList{"h100@5000", "p900@6000", "p1500@7000", "c1000@6500", "d"}
            << QList<quint64>{5000, 6000, 7000};
        QTest::newRow("placed at or before a waiting one: that one is replaced, earlier ones wait")
            << QStringList{"h100@5000", "p900@6000", "p1500@7000", "p900@6100", "d"}
            << QList<quint64>{5000, 6100};
        QTest::newRow("written at the read position: the ones read before it are heard")
            << QStringList{"h100@5000", "p900@6000", "p1500@7000", "h1200@6800", "d"}
            << QList<quint64>{5000, 6000, 6800};
        QTest::newRow("flushed: what was due is heard, the rest never")
            << QStringList{"h100@5000", "p900@6000", "x5500", "d"} << QList<quint64>{5000};
        QTest::newRow("a new stream forgets the waiting tone, positions start again")
            << QStringList{"h900@5000", "r", "h0@6000", "d"} << QList<quint64>{6000};
    }

    void announcements()
    {
        // A reading this long after a change's time that shows it read counts as read by then.
        constexpr std::uint64_t Grace = 2000;
        QFETCH(QStringList, steps);
        QFETCH(QList<quint64>, announced);
        ToneAnnouncements tones;
        QList<quint64> got;
        for (const QString& step : steps) {
            std::vector<ToneAnnouncements::Onset> heard;
            const std::int64_t frame = step.mid(1).section('@', 0, 0).toLongLong();
            const std::uint64_t at = step.section('@', 1).toULongLong();
            if (step == QLatin1String("d")) {
                // Due, and read long since.
                heard = tones.confirm(std::numeric_limits<std::int64_t>::max(), 0,
                                      [](std::int64_t) { return std::uint64_t(0); });
                QVERIFY(!tones.waitingUntil());
            } else if (step == QLatin1String("r")) {
                tones.reset();
            } else if (step.startsWith('x')) {
                heard = tones.dropAt(step.mid(1).toULongLong());
                QVERIFY(!tones.waitingUntil());
            } else if (step.startsWith('c')) {
                heard = tones.confirm(
                    frame, at, [at](std::int64_t) { return at; }, Grace);
            } else if (step.startsWith('p')) {
                tones.placed(frame, ToneAnnouncements::Onset{frame, at, 0, true, nullptr});
            } else if (step.startsWith('H')) {
                // Handed over, placed by a reading taken at its own time.
                heard = tones.handedOver(
                    {frame, at, 0, true, nullptr}, at, [at](std::int64_t) { return at; }, Grace);
            } else {
                heard = tones.handedOver({frame, at, 0, true, nullptr});
                QCOMPARE(tones.waitingUntil().value_or(0), at);
            }
            for (const auto& onset : heard)
                got << onset.heardAtUsec;
        }
        QCOMPARE(got, announced);
    }

    // The two clocks give the same instant: their difference holds from one reading to
    // the next (no jump of the wall clock in between on a test machine).
    void clocksAgree()
    {
        const std::int64_t first = realtimeUsec() - monotonicUsec();
        QTest::qSleep(20);
        const std::int64_t second = realtimeUsec() - monotonicUsec();
        QVERIFY(std::abs(second - first) < 2'000);
        QVERIFY(monotonicUsec() > 0);
    }
};

QTEST_APPLESS_MAIN(TestPlayTime)
#include "tst_play_time.moc"
