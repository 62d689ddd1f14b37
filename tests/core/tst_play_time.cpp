// SPDX-License-Identifier: MIT
// When a byte of the stream is heard, from one reading of the server's timing.

#include <QTest>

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
