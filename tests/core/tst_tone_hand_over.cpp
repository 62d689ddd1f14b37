// SPDX-License-Identifier: MIT
// The hand-over of images and of cues with their times to the real-time thread that fills a
// graph's buffers, and of what was heard back from it; no sound server needed.

#include <QTest>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "core/play_time.h"
#include "core/tone_hand_over.h"
#include "core/wave_reader.h"

using namespace tonvara;

namespace {

std::shared_ptr<const ToneImage> tone(double freq, double phase)
{
    ToneParameters p;
    p.LFreq = freq;
    p.RFreq = freq * 1.5;
    p.LPhase = phase;
    p.RPhase = 180 - phase;
    p.LAmp = 100;
    p.RAmp = 90;
    return buildToneImage(p);
}

const std::shared_ptr<const ToneImage>& image(char name)
{
    static const std::shared_ptr<const ToneImage> a = tone(440, 0), b = tone(1000, 90),
                                                  c = tone(300, 45);
    return name == 'A' ? a : name == 'B' ? b : c;
}

std::shared_ptr<const ToneImage> unreadable()
{
    auto cut = std::make_shared<ToneImage>(*image('A'));
    cut->bytes.resize(HeaderSize + 3);
    return cut;
}

// "A".."C" that image, "S" a stop (none), "X" an image that cannot be read.
std::shared_ptr<const ToneImage> imageOf(char name)
{
    return name == 'S' ? nullptr : name == 'X' ? unreadable() : image(name);
}

std::span<const std::uint8_t> samplesOf(char name)
{
    return image(name)->data();
}

// The bytes of `frames` frames of a loop from `frame` on, wrapping round.
std::vector<std::uint8_t> loopFrom(char name, std::size_t frame, std::size_t frames)
{
    const auto samples = samplesOf(name);
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < frames * BlockAlign; ++i)
        out.push_back(samples[(frame * BlockAlign + i) % samples.size()]);
    return out;
}

// The tag after '#' in a step ("A#7"), 0 without one.
std::uint64_t tagIn(const QString& step)
{
    const qsizetype at = step.indexOf('#');
    return at < 0 ? 0 : step.mid(at + 1).toULongLong();
}

// The frames of the monotonic clock's microseconds, rounded, as a graph's buffers advance.
std::uint64_t usecOfFrames(std::size_t frames)
{
    return (std::uint64_t(frames) * 1'000'000 + SampleRate / 2) / SampleRate;
}

// An expected buffer, "A441 B0@100 -@225": from buffer frame 0 image A from its frame
// 441, from frame 100 image B from its frame 0, from frame 225 silence.
struct Segment {
    char name; // '-': silence
    std::size_t loopFrame;
    std::size_t at;
};

std::vector<Segment> segmentsOf(const QString& text)
{
    std::vector<Segment> segments;
    for (const QString& part : text.split(' ', Qt::SkipEmptyParts)) {
        const qsizetype at = part.indexOf('@');
        const QString head = at < 0 ? part : part.left(at);
        segments.push_back({head.at(0).toLatin1(), std::size_t(head.mid(1).toULong()),
                            at < 0 ? 0 : std::size_t(part.mid(at + 1).toULong())});
    }
    return segments;
}

std::vector<std::uint8_t> bytesOf(const std::vector<Segment>& segments, std::size_t frames)
{
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const std::size_t end = i + 1 < segments.size() ? segments[i + 1].at : frames;
        const std::size_t length = end - segments[i].at;
        if (segments[i].name == '-') {
            out.insert(out.end(), length * BlockAlign, SilenceSample);
        } else {
            const auto part = loopFrom(segments[i].name, segments[i].loopFrame, length);
            out.insert(out.end(), part.begin(), part.end());
        }
    }
    return out;
}

} // namespace

class ToneHandOverTest : public QObject {
    Q_OBJECT

private slots:
    // Steps: "A".."C" offer that image, "S" stop, "X" an unreadable image, each with an
    // optional tag ("A#3"); "c" a list of cues ("c B@1012268#2 S@1020000#3": image or stop,
    // time in µs, tag; "c" alone: none); "R" rewind (a stream made anew); "mN" the next
    // buffer follows N frames the sink played without the stream; "fN" fill a buffer of N
    // frames, "fN@T" one whose first frame is heard at T µs; "hN" fill one while the output
    // catches up after a stall (what was offered waits); "nN" one without the graph's
    // timing. The graph's clock starts at 1 s and moves on with each buffer and each missed
    // frame. Each buffer is expected as segments: "A441 B0@100 -@225" is image A from its
    // frame 441, from the buffer's frame 100 image B from frame 0, from frame 225 silence.
    // `heard` lists the changes reported, all buffers in turn: tag, "+" an onset or "-" a
    // stop, and the time.
    void buffers_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QStringList>("heard");

        QTest::newRow("nothing offered: silence")
            << QStringList{"f64", "f64"} << QStringList{"-", "-"} << QStringList{};
        QTest::newRow("start plays frame 0 in the first buffer, then continues")
            << QStringList{"A#1", "f256", "f256"} << QStringList{"A0", "A256"}
            << QStringList{"1+1000000"};
        QTest::newRow("replacement from frame 0 in the very next buffer")
            << QStringList{"A#1", "f300", "B#2", "f100", "f100"} << QStringList{"A0", "B0", "B100"}
            << QStringList{"1+1000000", "2+1006803"};
        QTest::newRow("the loop wraps round without a gap across buffers")
            << QStringList{"A", "f44000", "f200"} << QStringList{"A0", "A44000"}
            << QStringList{"0+1000000"};
        QTest::newRow("stop: silence from the next buffer on, reported with its tag")
            << QStringList{"A#1", "f128", "S#2", "f128", "f128"} << QStringList{"A0", "-", "-"}
            << QStringList{"1+1000000", "2-1002902"};
        QTest::newRow("start after a stop: from frame 0, reported again")
            << QStringList{"A#1", "f128", "S#2", "f128", "A#3", "f128"}
            << QStringList{"A0", "-", "A0"} << QStringList{"1+1000000", "2-1002902", "3+1005804"};
        QTest::newRow("only the newest of several offers plays; the others are not heard")
            << QStringList{"A#1", "f64", "B#2", "C#3", "A#4", "B#5", "f64"}
            << QStringList{"A0", "B0"} << QStringList{"1+1000000", "5+1001451"};
        QTest::newRow("offered and stopped before any buffer: nothing heard, nothing reported")
            << QStringList{"A#1", "S#2", "f64"} << QStringList{"-"} << QStringList{};
        QTest::newRow("an unreadable image stops")
            << QStringList{"A#1", "f64", "X#2", "f64"} << QStringList{"A0", "-"}
            << QStringList{"1+1000000", "2-1001451"};
        QTest::newRow("a stream made anew plays the tone again from frame 0, reported")
            << QStringList{"A#1", "f500", "R", "f64", "f64"} << QStringList{"A0", "A0", "A64"}
            << QStringList{"1+1000000", "1+1011338"};
        QTest::newRow("a stream made anew with a newer tone waiting plays that one")
            << QStringList{"A#1", "f500", "B#2", "R", "f64"} << QStringList{"A0", "B0"}
            << QStringList{"1+1000000", "2+1011338"};
        QTest::newRow("frames missed by the stream are skipped, not shifted")
            << QStringList{"A", "f100", "m50", "f100", "f100"} << QStringList{"A0", "A150", "A250"}
            << QStringList{"0+1000000"};
        QTest::newRow("missed frames wrap round the loop's end")
            << QStringList{"A", "f44000", "m200", "f10"} << QStringList{"A0", "A100"}
            << QStringList{"0+1000000"};
        QTest::newRow("a new tone after missed frames starts from frame 0")
            << QStringList{"A#1", "f100", "m50", "B#2", "f100"} << QStringList{"A0", "B0"}
            << QStringList{"1+1000000", "2+1003402"};
        QTest::newRow("catching up after a stall: the offered tone waits, then starts at 0")
            << QStringList{"A#1", "f100", "B#2", "C#3", "h100", "h100", "f100", "f100"}
            << QStringList{"A0", "A100", "A200", "C0", "C100"}
            << QStringList{"1+1000000", "3+1006804"};
        QTest::newRow("catching up: missed frames still skip the playing loop")
            << QStringList{"A", "f100", "B", "m50", "h100", "f100"}
            << QStringList{"A0", "A150", "B0"} << QStringList{"0+1000000", "0+1005670"};
        QTest::newRow("stopped during a stall: the loop goes on until the output is on time")
            << QStringList{"A#1", "f100", "S#2", "h100", "f100"} << QStringList{"A0", "A100", "-"}
            << QStringList{"1+1000000", "2-1004536"};
        QTest::newRow("a stream made anew after a stop stays silent")
            << QStringList{"A#1", "f64", "S#2", "f64", "R", "f64"} << QStringList{"A0", "-", "-"}
            << QStringList{"1+1000000", "2-1001451"};

        // Cues. Buffers of 441 frames: 10 ms each, from 1 s on.
        QTest::newRow("a cue inside a buffer starts at its frame")
            << QStringList{"A#1", "c B@1012268#2", "f441", "f441", "f441"}
            << QStringList{"A0", "A441 B0@100", "B341"} << QStringList{"1+1000000", "2+1012268"};
        QTest::newRow("a cue off the frame grid: the nearest frame, reported by its time")
            << QStringList{"A#1", "c B@1012280#2", "f441", "f441"}
            << QStringList{"A0", "A441 B0@101"} << QStringList{"1+1000000", "2+1012290"};
        QTest::newRow("a cue at a buffer's first frame")
            << QStringList{"A#1", "c B@1010000#2", "f441", "f441", "f441"}
            << QStringList{"A0", "B0", "B441"} << QStringList{"1+1000000", "2+1010000"};
        QTest::newRow("a cue nearer the next buffer's first frame than the last one's: there")
            << QStringList{"A#1", "c B@1009995#2", "f441", "f441"} << QStringList{"A0", "B0"}
            << QStringList{"1+1000000", "2+1010000"};
        QTest::newRow("a cue at a buffer's last frame")
            << QStringList{"A#1", "c B@1019977#2", "f441", "f441", "f441"}
            << QStringList{"A0", "A441 B0@440", "B1"} << QStringList{"1+1000000", "2+1019977"};
        QTest::newRow("two cues in one buffer")
            << QStringList{"A#1", "c B@1012268#2 C@1015100#3", "f441", "f441", "f441"}
            << QStringList{"A0", "A441 B0@100 C0@225", "C216"}
            << QStringList{"1+1000000", "2+1012268", "3+1015102"};
        QTest::newRow("two cues at one frame: the later only")
            << QStringList{"A#1", "c B@1012268#2 C@1012270#3", "f441", "f441"}
            << QStringList{"A0", "A441 C0@100"} << QStringList{"1+1000000", "3+1012268"};
        QTest::newRow("a cue given after its time: at the next buffer's first frame")
            << QStringList{"A#1", "f441", "c B@1003000#2", "f441", "f441"}
            << QStringList{"A0", "B0", "B441"} << QStringList{"1+1000000", "2+1010000"};
        QTest::newRow("several passed: only the latest plays")
            << QStringList{"A#1",  "f441", "c B@1001000#2 S@1002000#3 C@1004000#4 A@1030000#5",
                           "f441", "f441", "f441"}
            << QStringList{"A0", "C0", "C441", "A0"}
            << QStringList{"1+1000000", "4+1010000", "5+1030000"};
        QTest::newRow("a list given again with new cues: none played twice, none before the last")
            << QStringList{"A#1",
                           "c B@1012268#2 C@1025100#3",
                           "f441",
                           "f441",
                           "c A@1011000#9 B@1012268#2 C@1025100#7",
                           "f441",
                           "f441"}
            << QStringList{"A0", "A441 B0@100", "B341 C0@225", "C216"}
            << QStringList{"1+1000000", "2+1012268", "7+1025102"};
        QTest::newRow("an empty list drops the cues")
            << QStringList{"A#1", "c B@1012268#2", "f441", "c", "f441", "f441"}
            << QStringList{"A0", "A441", "A882"} << QStringList{"1+1000000"};
        QTest::newRow("an offer with a cue waiting: the offer now, the cue at its frame")
            << QStringList{"A#1", "c C@1012268#3", "f441", "B#2", "f441", "f441"}
            << QStringList{"A0", "B0 C0@100", "C341"}
            << QStringList{"1+1000000", "2+1010000", "3+1012268"};
        QTest::newRow("an offer and a passed cue in one buffer: the offer, the cue is gone")
            << QStringList{"A#1", "f441", "c C@1003000#3", "B#2", "f441", "f441"}
            << QStringList{"A0", "B0", "B441"} << QStringList{"1+1000000", "2+1010000"};
        QTest::newRow("from silence a start cue, a stop cue, a start cue")
            << QStringList{"c A@1002268#1 S@1012268#2 B@1015102#3", "f441", "f441", "f441"}
            << QStringList{"- A0@100", "A341 -@100 B0@225", "B216"}
            << QStringList{"1+1002268", "2-1012268", "3+1015102"};
        QTest::newRow("a stop cue while silent: not reported")
            << QStringList{"c S@1002268#1 A@1012268#2", "f441", "f441"}
            << QStringList{"-", "- A0@100"} << QStringList{"2+1012268"};
        QTest::newRow("an unreadable image cued: a stop")
            << QStringList{"A#1", "c X@1012268#2", "f441", "f441"}
            << QStringList{"A0", "A441 -@100"} << QStringList{"1+1000000", "2-1012268"};
        QTest::newRow("a stream made anew: the tone again, the cue at its frame")
            << QStringList{"A#1", "c B@1025100#2", "f441", "R", "f441", "f441", "f441"}
            << QStringList{"A0", "A0", "A441 B0@225", "B216"}
            << QStringList{"1+1000000", "1+1010000", "2+1025102"};
        QTest::newRow("a stream made anew after the cue's time: the cue at once, not the tone")
            << QStringList{"A#1", "c B@1025100#2 C@1105000#3", "f441", "R", "f441@1100000", "f441"}
            << QStringList{"A0", "B0 C0@221", "C220"}
            << QStringList{"1+1000000", "2+1100000", "3+1105011"};
        QTest::newRow("without the graph's timing cues wait")
            << QStringList{"A#1", "c B@1003000#2", "n441", "f441"} << QStringList{"A0", "B0"}
            << QStringList{"1+0", "2+1010000"};
        QTest::newRow("catching up after a stall: cues wait, then the latest passed at once")
            << QStringList{"A#1", "c B@1012268#2 C@1014000#3", "f441", "h441", "f441"}
            << QStringList{"A0", "A441", "C0"} << QStringList{"1+1000000", "3+1020000"};
    }

    void buffers()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, heard);
        ToneHandOver handOver;
        QStringList reported;
        std::vector<std::vector<std::uint8_t>> played;
        std::vector<std::vector<ToneHandOver::Change>> changes;
        std::size_t missed = 0;
        std::uint64_t clock = 1'000'000;
        for (const QString& step : steps) {
            const char name = step.at(0).toLatin1();
            if (name == 'm') {
                missed = step.mid(1).toULong();
                clock += usecOfFrames(missed);
            } else if (name == 'R') {
                handOver.rewind();
            } else if (name == 'c') {
                std::vector<SoundService::Cue> cues;
                for (const QString& cue : step.mid(1).split(' ', Qt::SkipEmptyParts)) {
                    const qsizetype at = cue.indexOf('@'), hash = cue.indexOf('#');
                    cues.push_back({cue.mid(at + 1, hash - at - 1).toLongLong(),
                                    imageOf(cue.at(0).toLatin1()), tagIn(cue)});
                }
                handOver.setCues(std::move(cues));
            } else if (name == 'f' || name == 'h' || name == 'n') {
                const qsizetype at = step.indexOf('@');
                if (at > 0)
                    clock = step.mid(at + 1).toULongLong();
                const std::size_t frames = step.mid(1, at > 0 ? at - 1 : -1).toULong();
                std::vector<std::uint8_t> out(frames * BlockAlign, 0);
                const auto filled =
                    handOver.fill(out, std::exchange(missed, 0), name == 'h',
                                  name == 'n' ? std::nullopt : std::optional(clock));
                changes.emplace_back(filled.heard().begin(), filled.heard().end());
                for (const auto& change : filled.heard())
                    reported << QStringLiteral("%1%2%3")
                                    .arg(change.tag)
                                    .arg(change.playing ? '+' : '-')
                                    .arg(change.heardAtUsec);
                played.push_back(std::move(out));
                handOver.reclaim();
                clock += usecOfFrames(frames);
            } else {
                handOver.offer(imageOf(name), tagIn(step));
            }
        }
        QCOMPARE(qsizetype(played.size()), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i) {
            const auto& out = played[std::size_t(i)];
            const auto segments = segmentsOf(expected[i]);
            QVERIFY2(out == bytesOf(segments, out.size() / BlockAlign),
                     qPrintable(QStringLiteral("buffer %1 is not %2").arg(i).arg(expected[i])));
            // Each change reported lies where a segment of its kind starts from frame 0.
            for (const auto& change : changes[std::size_t(i)])
                QVERIFY2(std::any_of(segments.begin(), segments.end(),
                                     [&](const Segment& s) {
                                         return s.at == change.frame &&
                                                (change.playing ? s.name != '-' && s.loopFrame == 0
                                                                : s.name == '-');
                                     }),
                         qPrintable(QStringLiteral("buffer %1: a change reported at frame %2")
                                        .arg(i)
                                        .arg(change.frame)));
        }
        QCOMPARE(reported, heard);
    }

    // Stopped, for the stream to go idle: only once the real-time side has taken the stop,
    // nothing newer is offered and no cue waits.
    void stoppedOnceTheStopIsTaken()
    {
        ToneHandOver handOver;
        std::vector<std::uint8_t> out(441 * BlockAlign);
        QVERIFY(handOver.isStopped()); // nothing ever played
        handOver.offer(image('A'));
        QVERIFY(!handOver.isStopped());
        handOver.fill(out, 0, false, 1'000'000);
        QVERIFY(!handOver.isStopped());
        handOver.offer(nullptr);
        QVERIFY(!handOver.isStopped()); // the stop is not yet out
        handOver.fill(out, 0, false, 1'010'000);
        QVERIFY(handOver.isStopped());
        // A start and a stop cued: waiting from the moment they are given until the last
        // is taken, while silent in between.
        handOver.setCues({{1'030'000, image('B'), 1}, {1'050'000, nullptr, 2}});
        QVERIFY(!handOver.isStopped());
        handOver.fill(out, 0, false, 1'020'000);
        QVERIFY(!handOver.isStopped());
        handOver.fill(out, 0, false, 1'030'000);
        QVERIFY(!handOver.isStopped());
        handOver.fill(out, 0, false, 1'040'000);
        QVERIFY(!handOver.isStopped());
        handOver.fill(out, 0, false, 1'050'000);
        QVERIFY(handOver.isStopped());
        // A stop cued far ahead while silent still waits; dropping it leaves nothing.
        handOver.setCues({{9'000'000, nullptr, 3}});
        handOver.fill(out, 0, false, 1'060'000);
        QVERIFY(!handOver.isStopped());
        handOver.setCues({});
        QVERIFY(!handOver.isStopped()); // not yet taken
        handOver.fill(out, 0, false, 1'070'000);
        QVERIFY(handOver.isStopped());
        handOver.offer(image('B'));
        handOver.fill(out);
        handOver.rewind(); // a stream made anew: the tone waits to play again
        QVERIFY(!handOver.isStopped());
    }

    // A server that stops reading while the window hands over thousands of tones and
    // lists keeps one of each waiting, not one per change; what the real-time side took
    // comes back.
    void onlyTheNewestWaits()
    {
        ToneHandOver handOver;
        for (int i = 0; i < 3000; ++i) {
            handOver.offer(image("ABC"[i % 3]));
            handOver.setCues({{2'000'000 + i, image('A'), std::uint64_t(i + 1)},
                              {3'000'000 + i, image('B'), std::uint64_t(i + 2)}});
        }
        QCOMPARE(handOver.liveSlots(), std::size_t{2});
        std::vector<std::uint8_t> out(256 * BlockAlign);
        handOver.fill(out, 0, false, 1'000'000);
        QVERIFY(out == loopFrom('C', 0, 256)); // the 3000th: C
        handOver.offer(image('A'));
        handOver.setCues({});
        QVERIFY(handOver.fill(out, 0, false, 1'010'000).somethingToReclaim);
        // A playing and an empty list held, C and the last list handed back.
        QCOMPARE(handOver.liveSlots(), std::size_t{4});
        handOver.reclaim();
        QCOMPARE(handOver.liveSlots(), std::size_t{2});
        QCOMPARE(image('C').use_count(), 1L); // released: only this test's table holds it
        QCOMPARE(image('B').use_count(), 1L);
    }

    // A cue's image is held while it plays even once a newer list replaced the one it came
    // in, and released once something else plays.
    void aPlayingCueOutlivesItsList()
    {
        ToneHandOver handOver;
        std::vector<std::uint8_t> out(441 * BlockAlign);
        auto b = tone(700, 10);
        handOver.setCues({{1'000'000, b, 1}});
        handOver.fill(out, 0, false, 1'000'000);
        handOver.setCues({{1'100'000, image('A'), 2}});
        handOver.fill(out, 0, false, 1'010'000);
        handOver.reclaim();
        QCOMPARE(b.use_count(), 2L); // still playing
        QVERIFY(out == std::vector<std::uint8_t>(b->data().begin() + 441 * BlockAlign,
                                                 b->data().begin() + 882 * BlockAlign));
        handOver.offer(image('C'));
        handOver.fill(out, 0, false, 1'020'000);
        handOver.reclaim();
        QCOMPARE(b.use_count(), 1L);
        QCOMPARE(handOver.liveSlots(), std::size_t{2}); // C and the list waiting with A
    }

    // The three threads at once, as in the program, the window's thread offering tones and
    // giving lists of cues just ahead of the graph's clock: every buffer goes on with what
    // played up to its first change and plays each change's tone from its frame 0 from the
    // frame reported, each cue is reported once at most, and nothing is kept once the
    // threads are done.
    void threadsAtOnce()
    {
        ToneHandOver handOver;
        std::atomic<bool> done{false};
        std::atomic<std::uint64_t> clock{1'000'000};
        std::atomic<int> badBuffers{0}, changes{0}, repeated{0}, placed{0};
        // The tag tells the image: 0 stop, 1..3 A..C.
        const auto nameOf = [](std::uint64_t tag) {
            return tag % 4 == 0 ? '-' : "ABC"[tag % 4 - 1];
        };
        std::thread filler([&] {
            constexpr std::size_t Frames = 97;
            std::vector<std::uint8_t> out(Frames * BlockAlign);
            std::vector<std::uint64_t> heardTags;
            char playing = '-';
            std::size_t frame = 0, position = 0;
            while (!done) {
                const std::uint64_t at = 1'000'000 + usecOfFrames(position);
                clock = at;
                const auto filled = handOver.fill(out, 0, false, at);
                std::size_t from = 0;
                const auto check = [&](std::size_t to) {
                    const std::vector<std::uint8_t> part(out.begin() + from * BlockAlign,
                                                         out.begin() + to * BlockAlign);
                    if (playing == '-'
                            ? part != std::vector<std::uint8_t>(part.size(), SilenceSample)
                            : part != loopFrom(playing, frame, to - from))
                        ++badBuffers;
                    frame = (frame + to - from) % SampleRate;
                    from = to;
                };
                for (const auto& change : filled.heard()) {
                    check(change.frame);
                    ++changes;
                    placed += change.frame > 0;
                    if (change.tag >= 4 && std::find(heardTags.begin(), heardTags.end(),
                                                     change.tag) != heardTags.end())
                        ++repeated;
                    heardTags.push_back(change.tag);
                    playing = change.playing ? nameOf(change.tag) : '-';
                    frame = 0;
                }
                check(Frames);
                position += Frames;
            }
        });
        std::thread reclaimer([&] {
            while (!done)
                handOver.reclaim();
        });
        // Offers with tags 1..3 (repeated); cues with tags from 4 on, each at a time fixed
        // when it is first given, a little ahead of the graph's clock, and given again in
        // the two lists after.
        std::vector<std::int64_t> times(4, 0);
        for (int i = 0; i < 20'000; ++i) {
            if (i % 4 == 0) {
                handOver.offer(image("ABC"[i % 3]), std::uint64_t(1 + i % 3));
                continue;
            }
            const std::size_t first = times.size() - 2;
            times.push_back(std::max(times.back() + 50 + std::int64_t(i * 37 % 900),
                                     std::int64_t(clock.load()) + 500));
            std::vector<SoundService::Cue> cues;
            for (std::size_t t = std::max<std::size_t>(first, 4); t < times.size(); ++t)
                cues.push_back({times[t], imageOf(nameOf(t) == '-' ? 'S' : nameOf(t)), t});
            handOver.setCues(std::move(cues));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        done = true;
        filler.join();
        reclaimer.join();
        handOver.reclaim();
        QCOMPARE(badBuffers.load(), 0);
        QCOMPARE(repeated.load(), 0);
        QVERIFY(changes.load() > 0);
        QVERIFY(placed.load() > 0); // cues did land inside buffers
        qInfo("%d changes, %d inside a buffer", changes.load(), placed.load());
        QVERIFY(handOver.liveSlots() <= 3);
    }

    void heardTimes()
    {
        HeardTimes times;
        const auto heard = [](std::uint64_t t) {
            return SoundService::Heard{t, t / 100, t % 200 == 0};
        };
        for (std::uint64_t t : {100, 200, 150, 200, 300})
            QVERIFY(times.push(heard(t)));
        std::vector<std::uint64_t> passed;
        const auto take = [&](const SoundService::Heard& h) {
            QCOMPARE(h.tag, h.monotonicUsec / 100);
            QCOMPARE(h.playing, h.monotonicUsec % 200 == 0);
            passed.push_back(h.monotonicUsec);
        };
        times.drain(take);
        // Every report, in order: a fall in latency gives a time earlier than the last.
        QCOMPARE(passed, (std::vector<std::uint64_t>{100, 200, 150, 200, 300}));
        passed.clear();
        times.drain(take);
        QVERIFY(passed.empty());

        // A consumer that does not keep up loses the newest, never corrupts the oldest.
        int accepted = 0;
        for (std::uint64_t t = 1000; t < 1100; ++t)
            accepted += times.push(heard(t));
        QCOMPARE(accepted, 64);
        times.drain(take);
        QCOMPARE(passed.size(), std::size_t{64});
        QCOMPARE(passed.front(), std::uint64_t{1000});
        QCOMPARE(passed.back(), std::uint64_t{1063});
    }

    void graphHeardAt_data()
    {
        QTest::addColumn<qint64>("nowNsec");
        QTest::addColumn<qint64>("delayTicks");
        QTest::addColumn<uint>("tickRate");
        QTest::addColumn<quint64>("aheadFrames");
        QTest::addColumn<quint64>("heard");
        QTest::newRow("the delay alone, in the graph's own rate")
            << qint64(2'000'000'000) << qint64(1024) << 48000u << quint64(0) << quint64(2'021'333);
        QTest::newRow("frames queued ahead, in the stream's rate")
            << qint64(2'000'000'000) << qint64(0) << 44100u << quint64(441) << quint64(2'010'000);
        QTest::newRow("both, rounded once to the nearest microsecond")
            << qint64(1'000'000'400) << qint64(2048) << 44100u << quint64(1) << quint64(1'046'463);
        QTest::newRow("no rate yet: nothing")
            << qint64(5) << qint64(5) << 0u << quint64(0) << quint64(0);
    }

    void graphHeardAt()
    {
        QFETCH(qint64, nowNsec);
        QFETCH(qint64, delayTicks);
        QFETCH(uint, tickRate);
        QFETCH(quint64, aheadFrames);
        QFETCH(quint64, heard);
        QCOMPARE(quint64(graphHeardAtUsec(nowNsec, delayTicks, tickRate, aheadFrames, SampleRate)),
                 heard);
    }
};

QTEST_APPLESS_MAIN(ToneHandOverTest)
#include "tst_tone_hand_over.moc"
