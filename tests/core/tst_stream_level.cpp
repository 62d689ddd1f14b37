// SPDX-License-Identifier: MIT
// The stream's level: a session manager's memory, arriving while a new stream settles, is
// set back to full; a person's change afterwards is kept.

#include <QTest>

#include "core/stream_level.h"

using namespace tonvara;

class TestStreamLevel : public QObject {
    Q_OBJECT

private slots:
    void reports_data()
    {
        QTest::addColumn<qint64>("afterUsec"); // since the stream appeared
        QTest::addColumn<double>("volume");
        QTest::addColumn<bool>("muted");
        QTest::addColumn<bool>("setBack");
        const qint64 settle = StreamLevelKeeper::SettleUsec;
        QTest::newRow("remembered half volume at once: set back")
            << qint64(50'000) << 0.5 << false << true;
        QTest::newRow("remembered mute at once: set back") << qint64(50'000) << 1.0 << true << true;
        QTest::newRow("full while settling: nothing to do")
            << qint64(50'000) << 1.0 << false << false;
        QTest::newRow("PulseAudio's rounding of full") << qint64(10) << 0.99999 << false << false;
        QTest::newRow("just before the end of settling") << settle - 1 << 0.25 << false << true;
        QTest::newRow("a person's change after settling: kept") << settle << 0.25 << false << false;
        QTest::newRow("a person's mute after settling: kept")
            << settle + 5'000'000 << 1.0 << true << false;
    }

    void reports()
    {
        QFETCH(qint64, afterUsec);
        QFETCH(double, volume);
        QFETCH(bool, muted);
        QFETCH(bool, setBack);
        StreamLevelKeeper keeper;
        keeper.streamAppeared(1'000'000);
        QVERIFY(!keeper.level());
        QCOMPARE(keeper.reported({volume, muted}, 1'000'000 + afterUsec), setBack);
        // What the server said is what the program shows, set back or not.
        QCOMPARE(keeper.level(), (SoundService::StreamLevel{volume, muted}));
    }

    // A stream made anew (a reconnect) settles again; one that is gone has no level, and a
    // report without a stream is only shown.
    void newStreamSettlesAgain()
    {
        StreamLevelKeeper keeper;
        keeper.streamAppeared(0);
        QVERIFY(!keeper.reported({0.5, false}, 10'000'000));
        keeper.streamGone();
        QVERIFY(!keeper.level());
        QVERIFY(!keeper.reported({0.5, false}, 10'000'001));
        keeper.streamAppeared(20'000'000);
        QVERIFY(keeper.reported({0.5, false}, 20'100'000));
    }
};

QTEST_APPLESS_MAIN(TestStreamLevel)
#include "tst_stream_level.moc"
