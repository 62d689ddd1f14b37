// SPDX-License-Identifier: MIT
// The analysis of a recorded monitor that the sound tests and the breaks benchmark rely
// on, on recordings made up here: the bytes the program played, recovered from s16le;
// where a loop starts; and the breaks, with the shifts of the loop's timeline among them.

#include <QTest>

#include <vector>

#include "core/tone_image.h"
#include "support/loop_match.h"
#include "support/monitor_recording.h"

using namespace tonvara;
using namespace tonvara::test;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A loop of 1000 frames in which no two frames are alike, and none is silent.
Bytes distinctLoop()
{
    Bytes loop;
    for (int n = 0; n < 1000; ++n) {
        loop.push_back(std::uint8_t(n % 256));
        loop.push_back(std::uint8_t(10 + n / 256));
    }
    return loop;
}

// A loop of 400 frames that repeats within itself every 100 frames, as a tone of whole
// cycles does.
Bytes repeatingLoop()
{
    Bytes loop;
    for (int n = 0; n < 400; ++n) {
        loop.push_back(std::uint8_t(n % 100));
        loop.push_back(std::uint8_t(200 + n % 100 / 2));
    }
    return loop;
}

// A piece of a made-up recording: `frames` frames of the loop from its frame `from`, round
// and round, or of silence (from < 0) or of another sound (from == Other). `timeline` is
// where the piece begins on the sink's timeline, in frames; -1 for where it lies in the
// recording.
constexpr int Other = -2;
struct Piece {
    int from;
    int frames;
    int timeline = -1;
};

struct Made {
    Bytes rec;
    std::vector<std::size_t> timeline; // one entry a sample
};

Made made(const Bytes& loop, const std::vector<Piece>& pieces)
{
    Made m;
    for (const Piece& p : pieces) {
        const std::size_t start = p.timeline < 0 ? m.rec.size() : std::size_t(p.timeline) * 2;
        for (int f = 0; f < p.frames; ++f) {
            for (int c = 0; c < 2; ++c) {
                if (p.from == Other)
                    m.rec.push_back(7);
                else if (p.from < 0)
                    m.rec.push_back(SilenceSample);
                else
                    m.rec.push_back(loop[(std::size_t(p.from + f) * 2 + c) % loop.size()]);
                m.timeline.push_back(start + std::size_t(f) * 2 + std::size_t(c));
            }
        }
    }
    return m;
}

} // namespace

Q_DECLARE_METATYPE(std::vector<Piece>)
Q_DECLARE_METATYPE(Bytes)

class RecordingTest : public QObject {
    Q_OBJECT

private slots:
    // The U8 stream reaches the sink unscaled: the high byte of each s16 sample, plus 128,
    // is the byte played, and a low byte other than 0 is sound that was scaled or converted.
    void playedSamples_data()
    {
        QTest::addColumn<Bytes>("s16le");
        QTest::addColumn<Bytes>("played");
        QTest::addColumn<int>("nonZeroLow");
        QTest::newRow("silence, both ends and the tones' zero line")
            << Bytes{0x00, 0x00, 0x00, 0x7F, 0x00, 0x80, 0x00, 0xFF} << Bytes{128, 255, 0, 127}
            << 0;
        QTest::newRow("scaled sound")
            << Bytes{0x01, 0x00, 0x00, 0x10, 0xFF, 0xFF} << Bytes{128, 144, 127} << 2;
        QTest::newRow("an odd byte at the end is no sample")
            << Bytes{0x00, 0x05, 0x00} << Bytes{133} << 0;
    }
    void playedSamples()
    {
        QFETCH(Bytes, s16le);
        QFETCH(Bytes, played);
        QFETCH(int, nonZeroLow);
        Bytes out{42}; // appended to what is there
        QCOMPARE(appendPlayedSamples(s16le, out), nonZeroLow);
        played.insert(played.begin(), 42);
        QCOMPARE(out, played);
    }

    // The two searches for a loop's first frame: the first start from a place on, and the
    // last start at or a little before a place (where a loop that follows another begins).
    void loopStarts()
    {
        const Bytes loop = distinctLoop();
        // Silence, the loop from its frame 300, then twice from its first frame; the second
        // start runs on for 500 frames only.
        const Made m = made(loop, {{-1, 50}, {300, 200}, {0, 1000}, {0, 500}});
        const std::size_t first = 2 * 250;
        const std::size_t second = 2 * 1250;
        QCOMPARE(firstLoopStartFrom(m.rec, 0, loop, 1000), first);
        QCOMPARE(firstLoopStartFrom(m.rec, first + 2, loop, 1000), second);
        QCOMPARE(firstLoopStartFrom(m.rec, first + 2, loop, 1001), m.rec.size());
        QVERIFY(playsFromFirstFrame(m.rec, 0, loop, 2000));
        QVERIFY(!playsFromFirstFrame(m.rec, first + 2, loop, 1001));
        QCOMPARE(lastLoopStartUpTo(m.rec, second + 40, loop, 1000), second);
        QCOMPARE(lastLoopStartUpTo(m.rec, second, loop, 1000), second);
        QCOMPARE(lastLoopStartUpTo(m.rec, second + 100, loop, 1000), m.rec.size());
        QCOMPARE(loopRunLength(m.rec, first, loop, 0), std::size_t(2 * 1500));
        QCOMPARE(loopRunLength(m.rec, 2 * 50, loop, 600), std::size_t(2 * 200));
        QCOMPARE(firstSound(m.rec), std::size_t(2 * 50));
    }

    void breaks_data()
    {
        QTest::addColumn<bool>("repeating");
        QTest::addColumn<std::vector<Piece>>("pieces");
        QTest::addColumn<bool>("onTimeline"); // the pieces' places on the sink's timeline
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("shifted");

        QTest::newRow("clean loop after silence")
            << false << std::vector<Piece>{{-1, 300}, {0, 3500}} << false << 0 << 0;
        QTest::newRow("clean loop caught mid-way")
            << false << std::vector<Piece>{{377, 2500}} << false << 0 << 0;
        QTest::newRow("a period skipped, the recording on the sink's timeline")
            << false << std::vector<Piece>{{0, 1500}, {1756, 1500, 1756}} << true << 1 << 0;
        QTest::newRow("a period skipped, a recording without the timeline")
            << false << std::vector<Piece>{{0, 1500}, {1756, 1500}} << false << 1 << 1;
        QTest::newRow("a period played again: shifted late")
            << false << std::vector<Piece>{{0, 1500}, {1244, 1500}} << false << 1 << 1;
        QTest::newRow("a hole of silence where frames were")
            << false << std::vector<Piece>{{0, 1500}, {-1, 256}, {1756, 1500}} << false << 1 << 0;
        QTest::newRow("silence pushing the loop later")
            << false << std::vector<Piece>{{0, 1500}, {-1, 256}, {1500, 1500}} << false << 1 << 1;
        QTest::newRow("other sound for a while, each break counted once")
            << false << std::vector<Piece>{{0, 1500}, {Other, 300}, {1800, 1000}} << false << 1
            << 0;
        QTest::newRow("a hole and a shift")
            << false << std::vector<Piece>{{0, 1500}, {-1, 100}, {1600, 800}, {2000, 1000}} << false
            << 2 << 1;
        QTest::newRow("repeating loop, on by a whole repeat after a hole")
            << true << std::vector<Piece>{{0, 900}, {-1, 50}, {1050, 900}} << false << 1 << 0;
        QTest::newRow("repeating loop, on by part of a repeat after a hole")
            << true << std::vector<Piece>{{0, 900}, {-1, 50}, {990, 900}} << false << 1 << 1;
    }
    void breaks()
    {
        QFETCH(bool, repeating);
        QFETCH(std::vector<Piece>, pieces);
        QFETCH(bool, onTimeline);
        QFETCH(int, count);
        QFETCH(int, shifted);
        const Bytes loop = repeating ? repeatingLoop() : distinctLoop();
        QCOMPARE(BreakCounter::repeatOf(loop), repeating ? std::size_t(200) : loop.size());
        const Made m = made(loop, pieces);
        const BreakCounter counter(loop);
        const auto found =
            onTimeline ? counter.breaks(m.rec, 0, m.rec.size(),
                                        [&](std::size_t index) { return m.timeline[index]; })
                       : counter.breaks(m.rec, 0, m.rec.size());
        QCOMPARE(found.count, count);
        QCOMPARE(found.shifted, shifted);
    }
};

QTEST_APPLESS_MAIN(RecordingTest)
#include "tst_recording.moc"
