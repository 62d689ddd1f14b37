// SPDX-License-Identifier: MIT
// The loop position and copy that keep a tone gapless whatever the server asks for, and
// the size of the silence before a start; no sound server needed.

#include <QTest>

#include <cstdint>
#include <vector>

#include "core/loop_cursor.h"

using namespace tonvara;

using Bytes = std::vector<std::uint8_t>;
// Lets Qt Test keep this type in a table column and fetch it again. The std::vector<int> column
// needs no such line, as Qt registers vectors of known types itself.
Q_DECLARE_METATYPE(Bytes)

namespace {

// Three stereo frames: 1 2 | 3 4 | 5 6.
const Bytes Loop{1, 2, 3, 4, 5, 6};
// Two frames of another loop.
const Bytes Other{70, 71, 72, 73};

} // namespace

class LoopCursorTest : public QObject {
    Q_OBJECT

private slots:
    void copies_data()
    {
        QTest::addColumn<std::vector<int>>("requests");
        // A value of -1 never equals a request's index, so Loop is then kept throughout.
        QTest::addColumn<int>("replaceAfter"); // requests served before Other replaces Loop
        QTest::addColumn<Bytes>("expected");
        QTest::addColumn<int>("position");

        QTest::newRow("one whole loop")
            << std::vector<int>{6} << -1 << Bytes{1, 2, 3, 4, 5, 6} << 0;
        // The second request takes 5 6 from the end and 1 2 from the start, which leaves the
        // position at byte 2.
        QTest::newRow("request across the end wraps round")
            << std::vector<int>{4, 4} << -1 << Bytes{1, 2, 3, 4, 5, 6, 1, 2} << 2;
        QTest::newRow("partial requests of one frame each")
            << std::vector<int>{2, 2, 2, 2} << -1 << Bytes{1, 2, 3, 4, 5, 6, 1, 2} << 2;
        QTest::newRow("request longer than two loops")
            << std::vector<int>{14} << -1 << Bytes{1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6, 1, 2} << 2;
        // The unplayed 5 6 is dropped. The request for 6 bytes then takes all 4 of Other and 2
        // more from its start, so the position is 2.
        QTest::newRow("replacement mid-loop starts at its first frame")
            << std::vector<int>{4, 6} << 1 << Bytes{1, 2, 3, 4, 70, 71, 72, 73, 70, 71} << 2;
        QTest::newRow("replacement right at a wrap")
            << std::vector<int>{6, 2} << 1 << Bytes{1, 2, 3, 4, 5, 6, 70, 71} << 2;
        QTest::newRow("empty request moves nothing")
            << std::vector<int>{0, 2} << -1 << Bytes{1, 2} << 2;
    }

    void copies()
    {
        QFETCH(std::vector<int>, requests);
        QFETCH(int, replaceAfter);
        QFETCH(Bytes, expected);
        QFETCH(int, position);

        LoopCursor cursor(Loop);
        Bytes played;
        for (std::size_t i = 0; i < requests.size(); ++i) {
            // The loop is exchanged before request i is served, so exactly replaceAfter requests
            // have come from the old one.
            if (static_cast<int>(i) == replaceAfter)
                cursor.restart(Other);
            // Neither loop contains a zero, so a byte the cursor failed to write would show up in
            // the comparison.
            Bytes out(static_cast<std::size_t>(requests[i]), 0);
            cursor.copyTo(out);
            played.insert(played.end(), out.begin(), out.end());
        }
        QCOMPARE(played, expected);
        QCOMPARE(cursor.position(), static_cast<std::size_t>(position));
    }

    void emptyLoopWritesNothing()
    {
        LoopCursor cursor;
        QVERIFY(cursor.isEmpty());
        // Filled with a value found in neither loop, to show that an empty cursor leaves the
        // buffer as it was.
        Bytes out(4, 9);
        cursor.copyTo(out);
        QCOMPARE(out, (Bytes{9, 9, 9, 9}));
        cursor.restart(Loop);
        cursor.copyTo(out);
        // The copy above left the position at 4. Restarting with an empty loop must also bring it
        // back to 0.
        cursor.restart({});
        QVERIFY(cursor.isEmpty());
        QCOMPARE(cursor.position(), std::size_t{0});
    }

    void leadIn_data()
    {
        // The silence is twice the difference between requested and granted: 88200 - 85994 = 2206
        // bytes, hence 4412.
        QTest::addColumn<int>("requested");
        QTest::addColumn<int>("granted");
        QTest::addColumn<int>("expected");
        // 1 s asked, the sink's latency taken off: what PipeWire (25 ms) and PulseAudio
        // (10 ms) grant the stream today.
        QTest::newRow("25 ms sink latency: 50 ms of silence") << 88200 << 85994 << 4412;
        QTest::newRow("10 ms sink latency: 20 ms of silence") << 88200 << 87318 << 1764;
        QTest::newRow("3 bytes of latency: twice as much") << 1000 << 997 << 6;
        QTest::newRow("server granted all it was asked: none") << 8820 << 8820 << 0;
        // The difference would be negative here, and in unsigned arithmetic it would wrap to a
        // huge size.
        QTest::newRow("server granted more than asked: none") << 8820 << 9000 << 0;
        // Twice 6000 would be 12000 bytes, so the cap of 4000 applies.
        QTest::newRow("never longer than the granted target") << 10000 << 4000 << 4000;
        // A frame is 2 bytes, so the cap of 3001 becomes 3000. Half a frame would swap the
        // channels.
        QTest::newRow("an odd granted target rounds down to whole frames") << 10000 << 3001 << 3000;
    }

    void leadIn()
    {
        QFETCH(int, requested);
        QFETCH(int, granted);
        QFETCH(int, expected);
        QCOMPARE(LoopCursor::leadInBytes(static_cast<std::size_t>(requested),
                                         static_cast<std::size_t>(granted)),
                 static_cast<std::size_t>(expected));
    }
};

// A QCoreApplication is enough here, so no display is needed.
QTEST_GUILESS_MAIN(LoopCursorTest)
#include "tst_loop_cursor.moc"
