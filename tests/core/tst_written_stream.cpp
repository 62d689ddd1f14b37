// SPDX-License-Identifier: MIT
// What a stream written ahead plays and announces (the PulseAudio client's policy), step by
// step against a fake stream that keeps its bytes by their index, as the server does.

#include <QTest>

#include <map>
#include <vector>

#include "core/tone_builder.h"
#include "core/wave_reader.h"
#include "core/written_stream.h"

using namespace tonvara;

namespace {

// A server's stream: bytes by index, a read and a write index, corked or not, and what
// the policy asked of it.
class FakeStream final : public WrittenStreamPort {
public:
    bool isCorked() const override { return corked; }
    void setCorked(bool c) override
    {
        if (corked && !c) {
            runningSince = now;
            readBase = readIndex;
        }
        corked = c;
    }
    void flush() override
    {
        bytes.erase(bytes.lower_bound(readIndex), bytes.end());
        writeIndex = readIndex;
        ++flushes;
    }
    std::size_t write(std::size_t length, bool atRead,
                      const std::function<void(std::span<std::uint8_t>)>& fill) override
    {
        if (atRead)
            writeIndex = readIndex;
        const std::size_t n = put(length, fill);
        // What lay beyond the new end is never read: the next writes overwrite it.
        bytes.erase(bytes.lower_bound(writeIndex), bytes.end());
        return n;
    }
    // As the server does: what lies beyond stays queued; what it has read already is
    // dropped.
    std::size_t writeAt(std::int64_t index, std::size_t length,
                        const std::function<void(std::span<std::uint8_t>)>& fill) override
    {
        writesAt.push_back({index, std::int64_t(length)});
        writeIndex = index;
        const std::size_t n = put(length, fill);
        // Queued beyond the new end, from before: the sink would play it, were it to get
        // there before the next write.
        if (bytes.lower_bound(writeIndex) != bytes.end())
            ++staleLeft;
        return n;
    }
    void askTiming(bool afterHandOver) override { (afterHandOver ? handOverAsks : heardAsks)++; }
    void withdrawHandOverTiming() override {}
    void wakeAt(std::int64_t usec) override
    {
        wakes.push_back(usec);
        wakeDue = usec;
    }
    std::int64_t nowUsec() const override { return now; }

    // The sink takes `frames` frames; what it got, one byte per sample.
    std::vector<std::uint8_t> read(std::size_t frames)
    {
        std::vector<std::uint8_t> out;
        for (std::size_t i = 0; i < frames * BlockAlign; ++i, ++readIndex) {
            const auto at = bytes.find(readIndex);
            out.push_back(at == bytes.end() ? SilenceSample : at->second);
            heard[readIndex] = out.back();
        }
        return out;
    }
    StreamTiming timing(std::int64_t usec, std::uint64_t sinkUsec = 0) const
    {
        return {usec, sinkUsec, readIndex, writeIndex};
    }

    std::map<std::int64_t, std::uint8_t> bytes;
    std::map<std::int64_t, std::uint8_t> heard; // what the sink took, by index
    std::int64_t readIndex = 0, writeIndex = 0;
    std::size_t room = 1'000'000; // what one write may take
    bool corked = true;
    int flushes = 0, handOverAsks = 0, heardAsks = 0, staleLeft = 0;
    std::vector<std::int64_t> wakes;
    std::optional<std::int64_t> wakeDue;
    std::vector<std::pair<std::int64_t, std::int64_t>> writesAt; // index, length
    std::int64_t now = 0;
    // When it last started running, and its read index then.
    std::int64_t runningSince = 0, readBase = 0;

private:
    std::size_t put(std::size_t length, const std::function<void(std::span<std::uint8_t>)>& fill)
    {
        std::vector<std::uint8_t> piece(std::min(length, room));
        fill(piece);
        for (std::uint8_t b : piece) {
            if (writeIndex >= readIndex)
                bytes[writeIndex] = b;
            ++writeIndex;
        }
        return piece.size();
    }
};

std::shared_ptr<const ToneImage> image(double frequency)
{
    return buildToneImage({frequency, frequency, 0, 90, 100, 100});
}

std::vector<std::uint8_t> loopFrom(const std::shared_ptr<const ToneImage>& tone, std::size_t frame,
                                   std::size_t frames)
{
    const auto samples = *playableSamples(std::span<const std::uint8_t>(tone->bytes));
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < frames * BlockAlign; ++i)
        out.push_back(samples[(frame * BlockAlign + i) % samples.size()]);
    return out;
}

std::vector<std::uint8_t> silence(std::size_t frames)
{
    return std::vector<std::uint8_t>(frames * BlockAlign, SilenceSample);
}

using Cue = SoundService::Cue;
using Heard = SoundService::Heard;

// The fake stream run as a server runs it: in steps of 10 ms (441 frames, so that every
// reading is exact) the sink takes what is due, timing requests are answered, the wake-up
// asked for comes, and the server asks for more once less than half a second is queued
// (a second at most). Whatever the sink takes is heard 10 ms later.
struct Rig {
    static constexpr std::int64_t StepUsec = 10'000;
    static constexpr std::uint64_t SinkUsec = 10'000;
    static constexpr std::int64_t Target = 88'200, Request = 44'100;
    static constexpr std::int64_t SafetyUsec = 30'000;

    FakeStream stream;
    WrittenStreamPlayback playback{stream};
    std::vector<Heard> heard;
    int handOversAnswered = 0, checksAnswered = 0;
    // How long the sink holds what it took; readings tell it.
    std::uint64_t sinkUsec = SinkUsec;

    explicit Rig(std::uint64_t sink = SinkUsec) : sinkUsec(sink)
    {
        playback.setAnnounce([this](const Heard& h) { heard.push_back(h); });
        playback.setSafetyUsec(SafetyUsec);
        playback.streamReady(0);
    }
    void answer()
    {
        while (handOversAnswered < stream.handOverAsks) {
            ++handOversAnswered;
            playback.handedOver(stream.timing(stream.now, sinkUsec));
        }
        while (checksAnswered < stream.heardAsks) {
            ++checksAnswered;
            playback.heardCheck(stream.timing(stream.now, sinkUsec));
        }
    }
    void runTo(std::int64_t usec)
    {
        answer();
        while (stream.now < usec) {
            stream.now += StepUsec;
            if (!stream.corked)
                stream.read(441);
            answer();
            if (stream.wakeDue && *stream.wakeDue <= stream.now) {
                stream.wakeDue.reset();
                playback.wake();
                answer();
            }
            const std::int64_t queued = stream.writeIndex - stream.readIndex;
            if (!stream.corked && queued < Target - Request) {
                playback.writable(std::size_t(Target - queued));
                answer();
            }
        }
    }
    // The byte heard at `usec`, the stream running on since it last started.
    std::int64_t indexAt(std::int64_t usec) const
    {
        const double frames =
            double(usec - std::int64_t(sinkUsec) - stream.runningSince) * SampleRate / 1e6;
        return stream.readBase + std::int64_t(std::llround(frames)) * BlockAlign;
    }
    // The server comes back at `usec` with a new stream: empty, corked.
    void newStream(std::int64_t usec)
    {
        stream.now = usec;
        stream.bytes.clear();
        stream.heard.clear();
        stream.readIndex = stream.writeIndex = 0;
        stream.corked = true;
        stream.wakeDue.reset();
        handOversAnswered = stream.handOverAsks;
        checksAnswered = stream.heardAsks;
        playback.streamReady(0);
    }
    // What the sink took from byte `index` on.
    std::vector<std::uint8_t> heardFrom(std::int64_t index, std::size_t frames) const
    {
        std::vector<std::uint8_t> out;
        for (std::int64_t i = index; i < index + std::int64_t(frames * BlockAlign); ++i) {
            const auto at = stream.heard.find(i);
            out.push_back(at == stream.heard.end() ? 0 : at->second);
        }
        return out;
    }
};

// Tones told apart by their pitch; 0 is a stop.
std::shared_ptr<const ToneImage> palette(int which)
{
    static const std::vector<std::shared_ptr<const ToneImage>> tones{
        nullptr, image(440), image(550), image(660), image(770), image(880)};
    return tones.at(std::size_t(which));
}

// What plays from `frame` frames into a change to `which`.
std::vector<std::uint8_t> content(int which, std::size_t frame, std::size_t frames)
{
    return which == 0 ? silence(frames) : loopFrom(palette(which), frame, frames);
}

QString describe(const std::vector<Heard>& heard)
{
    QStringList out;
    for (const Heard& h : heard)
        out << QStringLiteral("%1:%2@%3")
                   .arg(h.tag)
                   .arg(h.playing ? "on" : "off")
                   .arg(h.monotonicUsec);
    return out.join(QLatin1String(", "));
}

} // namespace

Q_DECLARE_METATYPE(std::vector<qint64>)

class WrittenStreamTest : public QObject {
    Q_OBJECT

private slots:
    // A start from the corked state: the lead-in of silence, then the loop from its first
    // frame, uncorked, with the hand-over's timing asked for; the write requests continue
    // the loop across its end.
    void startsAfterTheLeadInAndLoops()
    {
        FakeStream stream;
        WrittenStreamPlayback playback(stream);
        const auto a = image(440);
        QVERIFY(!playback.play(a)); // no stream yet: it waits
        QCOMPARE(stream.writeIndex, 0);
        playback.streamReady(100 * BlockAlign);
        QVERIFY(!stream.corked);
        QCOMPARE(stream.handOverAsks, 1);
        QCOMPARE(stream.read(100), silence(100));
        QCOMPARE(stream.read(44'000), loopFrom(a, 0, 44'000));
        playback.writable(500 * BlockAlign);
        QCOMPARE(stream.read(300), loopFrom(a, 44'000, 300)); // over the loop's end
    }

    // While the server has not answered the hand-over, newer images wait, only the newest;
    // the answer hands it over at the read position, from its first frame, with no lead-in
    // (the stream runs), right after what the sink took of the old one.
    void onlyTheNewestWaitsForTheAnswer()
    {
        FakeStream stream;
        WrittenStreamPlayback playback(stream);
        playback.streamReady(0);
        const auto a = image(440), b = image(550), c = image(660);
        playback.play(a);
        QCOMPARE(stream.read(1000), loopFrom(a, 0, 1000));
        playback.play(b);
        playback.play(c);
        QCOMPARE(stream.handOverAsks, 1);
        QCOMPARE(stream.read(10), loopFrom(a, 1000, 10));
        playback.handedOver(stream.timing(0));
        QCOMPARE(stream.handOverAsks, 2);
        QCOMPARE(stream.read(2000), loopFrom(c, 0, 2000));
    }

    // Stop corks and flushes; a later start begins with the lead-in again.
    void stopThenStart()
    {
        FakeStream stream;
        WrittenStreamPlayback playback(stream);
        playback.streamReady(50 * BlockAlign);
        const auto a = image(440);
        playback.play(a);
        playback.handedOver(stream.timing(0));
        stream.read(60);
        playback.stop();
        QVERIFY(stream.corked);
        QCOMPARE(stream.flushes, 1);
        QVERIFY(!playback.hasImage());
        playback.writable(1000 * BlockAlign); // nothing to write while stopped
        QCOMPARE(stream.writeIndex, stream.readIndex);
        playback.play(a);
        QCOMPARE(stream.read(50), silence(50));
        QCOMPARE(stream.read(10), loopFrom(a, 0, 10));
    }

    // A stream made anew while a hand-over was pending: the image plays from its first
    // frame on the new stream at once, nothing waiting for an answer that never comes.
    void aStreamMadeAnewPlaysAgain()
    {
        FakeStream stream;
        WrittenStreamPlayback playback(stream);
        playback.streamReady(0);
        const auto a = image(440), b = image(550);
        playback.play(a);
        playback.streamGone();
        QVERIFY(!playback.play(b)); // no stream: it waits
        QCOMPARE(stream.handOverAsks, 1);
        // The server's new stream: empty, corked.
        stream.bytes.clear();
        stream.readIndex = stream.writeIndex = 0;
        stream.corked = true;
        playback.streamReady(0);
        QCOMPARE(stream.handOverAsks, 2);
        QCOMPARE(stream.read(100), loopFrom(b, 0, 100));
    }

    // Announcements. Steps: "A"/"B" play that image; "h@T" the hand-over's answer, read at
    // T (monotonic µs); "rN" the sink reads N frames; "w" the heard time comes; "c@T" the
    // answer to that look, read at T. Expected: the times announced, in order.
    void announcements_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QList<qint64>>("announced");
        // 44.1 frames a millisecond: the first frame of a tone written at the read index
        // is heard at the reading's time plus the sink's latency (here none).
        QTest::newRow("read by its time: heard at the hand-over's estimate")
            << QStringList{"A", "h@1000", "r441", "w", "c@11000"} << QList<qint64>{1000};
        QTest::newRow("not read by its time (a stalled server): heard when read")
            << QStringList{"A", "h@1000", "w", "c@1000", "w", "c@5001000", "r441", "w", "c@5002000"}
            << QList<qint64>{5002000 - 10000};
        QTest::newRow("replaced before its first frame was read: never heard")
            << QStringList{"A", "h@1000", "B", "h@2000", "r441", "w", "c@12000"}
            << QList<qint64>{2000};
        QTest::newRow("replaced after its first frame was read: both heard")
            << QStringList{"A", "h@1000", "r441", "B", "h@11000", "r441", "w", "c@21000"}
            << QList<qint64>{1000, 11000};
    }

    void announcements()
    {
        QFETCH(QStringList, steps);
        QFETCH(QList<qint64>, announced);
        FakeStream stream;
        WrittenStreamPlayback playback(stream);
        QList<qint64> got;
        playback.setAnnounce([&](const SoundService::Heard& h) { got << qint64(h.monotonicUsec); });
        playback.streamReady(0);
        stream.corked = false;
        for (const QString& step : steps) {
            if (step == QLatin1String("A") || step == QLatin1String("B")) {
                playback.play(image(step == QLatin1String("A") ? 440 : 550));
            } else if (step.startsWith(QLatin1String("h@"))) {
                playback.handedOver(stream.timing(step.mid(2).toLongLong()));
            } else if (step.startsWith('r')) {
                stream.read(step.mid(1).toULong());
            } else if (step == QLatin1String("w")) {
                playback.wake();
            } else if (step.startsWith(QLatin1String("c@"))) {
                playback.heardCheck(stream.timing(step.mid(2).toLongLong()));
            }
        }
        QCOMPARE(got, announced);
    }

    // Cues land on their frames: from the byte the server's timing maps each time to, the
    // cue's image from its first frame (or silence) up to the next cue, exact to the byte,
    // wherever the cue falls: within what the stream holds (written at its index), beyond
    // the write index (written by the request that reaches it), two frames apart, a stop
    // and a start 50 ms apart, a start from the corked state. Each onset and each stop that
    // ends a tone is heard once, at its time (within half a frame), with its tag.
    // Times in ms after the list is given; images: 0 a stop, 1-5 tones; "playing": a tone
    // (image 5) plays before the list comes, otherwise the stream is corked.
    void cuesLandOnTheirFrames_data()
    {
        QTest::addColumn<QList<double>>("times");
        QTest::addColumn<QList<int>>("images");
        QTest::addColumn<bool>("playing");
        QTest::addColumn<bool>("byRequest"); // the first cue lies beyond the write index
        QTest::newRow("within the queued region")
            << QList<double>{300} << QList<int>{1} << true << false;
        QTest::newRow("beyond the write index: placed by the request that reaches it")
            << QList<double>{1700} << QList<int>{1} << true << true;
        QTest::newRow("two cues two frames apart")
            << QList<double>{300, 300.045} << QList<int>{1, 2} << true << false;
        QTest::newRow("a stop, then a start 50 ms later")
            << QList<double>{300, 400, 450} << QList<int>{1, 0, 2} << true << false;
        QTest::newRow("from the corked state, a 50 ms burst")
            << QList<double>{300, 350} << QList<int>{1, 0} << false << false;
        QTest::newRow("an uneven run, across the write index")
            << QList<double>{250, 437.3, 612.9, 800, 850, 1666.6} << QList<int>{1, 2, 3, 0, 4, 1}
            << true << false;
    }

    void cuesLandOnTheirFrames()
    {
        QFETCH(QList<double>, times);
        QFETCH(QList<int>, images);
        QFETCH(bool, playing);
        QFETCH(bool, byRequest);
        Rig rig;
        if (playing) {
            rig.playback.play(palette(5), 1);
            rig.runTo(200'000);
        }
        const std::int64_t given = rig.stream.now;
        std::vector<Cue> cues;
        std::vector<std::int64_t> at;
        for (qsizetype k = 0; k < times.size(); ++k) {
            at.push_back(given + std::llround(times[k] * 1000));
            cues.push_back({at.back(), palette(images[k]), std::uint64_t(100 + k)});
        }
        rig.playback.setCues(cues);
        rig.runTo(at.back() + 1'500'000);

        if (byRequest)
            QVERIFY(rig.stream.writesAt.empty());
        QCOMPARE(rig.stream.staleLeft, 0);
        std::vector<Heard> expected;
        if (playing)
            expected.push_back({rig.heard.empty() ? 0 : rig.heard.front().monotonicUsec, 1, true});
        bool audible = playing;
        for (std::size_t k = 0; k < at.size(); ++k) {
            const std::int64_t from = rig.indexAt(at[k]);
            const std::int64_t to = k + 1 < at.size() ? rig.indexAt(at[k + 1]) : from + 2000;
            auto frames = std::size_t(to - from) / BlockAlign;
            if (k + 1 == at.size() && images[int(k)] == 0) {
                // A stop at the end: the stream corks once the silence plays.
                QVERIFY(rig.stream.corked);
                frames = std::min<std::size_t>(frames, std::size_t(rig.stream.readIndex - from) /
                                                           BlockAlign);
                QVERIFY(frames >= 100);
            }
            QVERIFY2(rig.heardFrom(from, frames) == content(images[int(k)], 0, frames),
                     qPrintable(QStringLiteral("cue %1 at byte %2").arg(k).arg(from)));
            // Just before the first cue, what played before.
            if (k == 0)
                QVERIFY(rig.heardFrom(from - 2, 1) !=
                        content(images[0], 0, 1)); // not a frame early
            if (images[int(k)] != 0 || audible)
                expected.push_back({std::uint64_t(at[k]), 100 + k, images[int(k)] != 0});
            audible = images[int(k)] != 0;
        }
        QCOMPARE(rig.heard.size(), expected.size());
        for (std::size_t k = 0; k < expected.size(); ++k) {
            QCOMPARE(rig.heard[k].tag, expected[k].tag);
            QCOMPARE(rig.heard[k].playing, expected[k].playing);
            QVERIFY2(std::llabs(std::int64_t(rig.heard[k].monotonicUsec) -
                                std::int64_t(expected[k].monotonicUsec)) <= 12,
                     qPrintable(describe(rig.heard)));
        }
    }

    // A cue that can no longer be placed (its time has passed, or is nearer than the
    // safety) plays at once, at the read position, from its first frame, and is heard at
    // the time it really plays; of several, only the latest; later cues still land exactly.
    void passedCuesPlayAtOnce_data()
    {
        QTest::addColumn<QList<double>>("times"); // ms from now
        QTest::addColumn<int>("atOnce");          // which plays at once
        QTest::addColumn<int>("heardCount");
        QTest::newRow("one passed") << QList<double>{-5} << 0 << 2;
        QTest::newRow("nearer than the safety") << QList<double>{10} << 0 << 2;
        QTest::newRow("several passed, one ahead: the latest passed, then the one ahead")
            << QList<double>{-30, -20, -1, 500} << 2 << 3;
    }

    void passedCuesPlayAtOnce()
    {
        QFETCH(QList<double>, times);
        QFETCH(int, atOnce);
        QFETCH(int, heardCount);
        Rig rig;
        rig.playback.play(palette(5), 1);
        rig.runTo(300'000);
        const std::int64_t now = rig.stream.now;
        std::vector<Cue> cues;
        for (qsizetype k = 0; k < times.size(); ++k)
            cues.push_back({now + std::llround(times[k] * 1000), palette(int(k % 4) + 1),
                            std::uint64_t(100 + k)});
        const std::int64_t readAt = rig.stream.readIndex;
        rig.playback.setCues(cues);
        rig.runTo(now + 1'500'000);
        QVERIFY(rig.heardFrom(readAt, 500) == content(atOnce % 4 + 1, 0, 500));
        QCOMPARE(int(rig.heard.size()), heardCount);
        QCOMPARE(rig.heard[1].tag, std::uint64_t(100 + atOnce));
        QCOMPARE(rig.heard[1].monotonicUsec, std::uint64_t(now) + Rig::SinkUsec);
        if (heardCount == 3) {
            const std::int64_t last = cues.back().atUsec;
            QVERIFY(rig.heardFrom(rig.indexAt(last), 500) ==
                    content(int(cues.size() - 1) % 4 + 1, 0, 500));
            QCOMPARE(rig.heard[2].tag, cues.back().tag);
        }
    }

    // The window gives the whole list again: what is unchanged is neither written nor
    // announced again; a cue removed is rewritten with what plays there without it (the
    // cue before it going on at its own frame); a cue with a new image is rewritten.
    void listGivenAgain_data()
    {
        QTest::addColumn<bool>("keepSecond");
        QTest::addColumn<int>("secondImage"); // when kept
        QTest::addColumn<bool>("addThird");
        QTest::newRow("the same list and one more") << true << 2 << true;
        QTest::newRow("the second removed") << false << 0 << false;
        QTest::newRow("the second with a new image") << true << 3 << false;
    }

    void listGivenAgain()
    {
        QFETCH(bool, keepSecond);
        QFETCH(int, secondImage);
        QFETCH(bool, addThird);
        Rig rig;
        rig.playback.play(palette(5), 1);
        rig.runTo(200'000);
        const Cue first{500'000, palette(1), 10}, second{800'000, palette(2), 11};
        rig.playback.setCues({first, second});
        rig.runTo(600'000); // the first is heard
        const auto writes = rig.stream.writesAt.size();
        std::vector<Cue> again{first};
        if (keepSecond)
            again.push_back(secondImage == 2 ? second : Cue{800'000, palette(secondImage), 12});
        if (addThird)
            again.push_back({1'100'000, palette(4), 13});
        rig.playback.setCues(again);
        rig.playback.setCues(again); // and once more, unchanged
        rig.runTo(2'000'000);

        QCOMPARE(rig.stream.staleLeft, 0);
        // One write from the first difference on, none for what is unchanged.
        QCOMPARE(rig.stream.writesAt.size(), writes + 1);
        const std::int64_t changedAt =
            rig.indexAt(addThird && secondImage == 2 ? 1'100'000 : 800'000);
        QCOMPARE(rig.stream.writesAt.back().first, changedAt);
        std::vector<std::uint64_t> tags;
        for (const Heard& h : rig.heard)
            tags.push_back(h.tag);
        std::vector<std::uint64_t> expected{1, 10};
        if (keepSecond)
            expected.push_back(secondImage == 2 ? 11 : 12);
        if (addThird)
            expected.push_back(13);
        QCOMPARE(tags, expected);
        // From the first cue on: its loop, then each later cue from its own frame.
        const std::int64_t a = rig.indexAt(500'000), b = rig.indexAt(800'000);
        const auto untilB = std::size_t(b - a) / BlockAlign;
        QVERIFY(rig.heardFrom(a, untilB) == content(1, 0, untilB));
        QVERIFY(rig.heardFrom(b, 2000) ==
                (keepSecond ? content(secondImage, 0, 2000) : content(1, untilB, 2000)));
    }

    // An immediate change while cues wait plays at once; the cues after it are written again
    // after it and land exactly. Likewise an immediate stop: silence, then the cues.
    void immediateChangeWithCuesPending_data()
    {
        QTest::addColumn<int>("now"); // 0: a stop
        QTest::newRow("a change") << 3;
        QTest::newRow("a stop") << 0;
    }

    void immediateChangeWithCuesPending()
    {
        QFETCH(int, now);
        Rig rig;
        rig.playback.play(palette(5), 1);
        rig.runTo(200'000);
        rig.playback.setCues({{500'000, palette(1), 10}, {800'000, palette(2), 11}});
        rig.runTo(300'000);
        const std::int64_t readAt = rig.stream.readIndex;
        if (now == 0)
            rig.playback.stop(7);
        else
            rig.playback.play(palette(now), 7);
        rig.runTo(2'000'000);
        const std::int64_t a = rig.indexAt(500'000), b = rig.indexAt(800'000);
        const auto before = std::size_t(a - readAt) / BlockAlign;
        QVERIFY(rig.heardFrom(readAt, before) == content(now, 0, before));
        QVERIFY(rig.heardFrom(a, std::size_t(b - a) / BlockAlign) ==
                content(1, 0, std::size_t(b - a) / BlockAlign));
        QVERIFY(rig.heardFrom(b, 2000) == content(2, 0, 2000));
        QCOMPARE(rig.heard.size(), std::size_t(4));
        QCOMPARE(rig.heard[1].tag, std::uint64_t(7));
        QCOMPARE(rig.heard[1].playing, now != 0);
        QCOMPARE(rig.heard[1].monotonicUsec, std::uint64_t(300'000) + Rig::SinkUsec);
        QCOMPARE(rig.heard[2].monotonicUsec, std::uint64_t(500'000));
        QCOMPARE(rig.heard[3].monotonicUsec, std::uint64_t(800'000));
    }

    // The stream goes (a server restart) with cues waiting and comes back: one heard before
    // stays heard, the latest of those whose time passed meanwhile plays at once, those
    // still ahead land exactly on the new stream; none twice.
    void cuesWaitForTheStream()
    {
        Rig rig;
        rig.playback.play(palette(5), 1);
        rig.runTo(200'000);
        rig.playback.setCues({{500'000, palette(1), 10},
                              {900'000, palette(2), 11},
                              {1'000'000, palette(3), 12},
                              {1'800'000, palette(4), 13}});
        rig.runTo(700'000);
        rig.playback.streamGone();
        rig.stream.now = 1'200'000;
        // The server's new stream: empty, corked.
        rig.stream.bytes.clear();
        rig.stream.heard.clear();
        rig.stream.readIndex = rig.stream.writeIndex = 0;
        rig.stream.corked = true;
        rig.handOversAnswered = rig.stream.handOverAsks;
        rig.checksAnswered = rig.stream.heardAsks;
        rig.playback.streamReady(0);
        rig.runTo(3'000'000);
        QVERIFY(rig.heardFrom(0, 1000) == content(3, 0, 1000));
        QVERIFY(rig.heardFrom(rig.indexAt(1'800'000), 1000) == content(4, 0, 1000));
        QVERIFY(rig.heardFrom(rig.indexAt(1'800'000) - 2000, 1000) ==
                content(3, (std::size_t(rig.indexAt(1'800'000)) - 2000) / BlockAlign, 1000));
        std::vector<std::uint64_t> tags;
        for (const Heard& h : rig.heard)
            tags.push_back(h.tag);
        QCOMPARE(tags, (std::vector<std::uint64_t>{1, 10, 12, 13}));
        QCOMPARE(rig.heard[2].monotonicUsec, std::uint64_t(1'200'000) + Rig::SinkUsec);
        QCOMPARE(rig.heard[3].monotonicUsec, std::uint64_t(1'800'000));
    }

    // The stream goes while cues are written ahead (some within the safety, where they
    // count as played once written), and comes back: those heard before stay heard; of those
    // not heard whose time passed meanwhile the latest plays at once from its first frame
    // (with nothing passed, the tone heard last plays again); the rest land on their frames;
    // none is heard twice. A sink that holds more than the safety (as a server's sink does
    // right after it starts) must not let the cues write over the one played at once; and a
    // stream lost again before that one is heard plays it on the next.
    void cuesAcrossARestart_data()
    {
        QTest::addColumn<qint64>("sinkUsec");
        QTest::addColumn<QList<qint64>>("gone");  // ms: gone then, back at the next; in pairs
        QTest::addColumn<QList<qint64>>("tags");  // heard, in order
        QTest::addColumn<QList<qint64>>("times"); // ms, each heard at
        QTest::addColumn<int>("first");           // the image the last new stream starts with
        // Cues (set at 200 ms): 10 at 500 ms, 11 at 600, 12 at 1500, 13 at 1650.
        QTest::newRow("gone before the written ones, back before them")
            << qint64(10'000) << QList<qint64>{300, 450} << QList<qint64>{1, 1, 10, 11, 12, 13}
            << QList<qint64>{10, 460, 500, 600, 1500, 1650} << 5;
        QTest::newRow("gone before the written ones, back after them")
            << qint64(10'000) << QList<qint64>{300, 700} << QList<qint64>{1, 11, 12, 13}
            << QList<qint64>{10, 710, 1500, 1650} << 2;
        QTest::newRow("gone between them")
            << qint64(10'000) << QList<qint64>{550, 700} << QList<qint64>{1, 10, 11, 12, 13}
            << QList<qint64>{10, 500, 710, 1500, 1650} << 2;
        QTest::newRow("gone within the safety before one")
            << qint64(10'000) << QList<qint64>{590, 700} << QList<qint64>{1, 10, 11, 12, 13}
            << QList<qint64>{10, 500, 710, 1500, 1650} << 2;
        QTest::newRow("gone after both, back before the next")
            << qint64(10'000) << QList<qint64>{650, 800} << QList<qint64>{1, 10, 11, 11, 12, 13}
            << QList<qint64>{10, 500, 600, 810, 1500, 1650} << 2;
        // The server reads 200 ms ahead: a cue read is told as heard, and not placed again.
        QTest::newRow("a sink holding 200 ms: the passed cue at once")
            << qint64(200'000) << QList<qint64>{250, 700} << QList<qint64>{1, 11, 12, 13}
            << QList<qint64>{200, 900, 1500, 1650} << 2;
        QTest::newRow("a sink holding 200 ms: gone once both were read, the last plays again")
            << qint64(200'000) << QList<qint64>{550, 700} << QList<qint64>{1, 10, 11, 11, 12, 13}
            << QList<qint64>{200, 500, 600, 900, 1500, 1650} << 2;
        QTest::newRow("gone again before the one played at once is heard")
            << qint64(200'000) << QList<qint64>{250, 700, 800, 1000} << QList<qint64>{1, 11, 12, 13}
            << QList<qint64>{200, 1200, 1500, 1650} << 2;
    }

    void cuesAcrossARestart()
    {
        QFETCH(qint64, sinkUsec);
        QFETCH(QList<qint64>, gone);
        QFETCH(QList<qint64>, tags);
        QFETCH(QList<qint64>, times);
        QFETCH(int, first);
        Rig rig{std::uint64_t(sinkUsec)};
        rig.playback.play(palette(5), 1);
        rig.runTo(200'000);
        const std::vector<Cue> cues{{500'000, palette(1), 10},
                                    {600'000, palette(2), 11},
                                    {1'500'000, palette(3), 12},
                                    {1'650'000, palette(4), 13}};
        rig.playback.setCues(cues);
        for (qsizetype k = 0; k + 1 < gone.size(); k += 2) {
            rig.runTo(gone[k] * 1000);
            rig.playback.setCues(cues); // given again: nothing changes
            rig.playback.streamGone();
            rig.newStream(gone[k + 1] * 1000);
        }
        rig.runTo(3'000'000);

        QStringList expected;
        for (qsizetype k = 0; k < tags.size(); ++k)
            expected << QStringLiteral("%1:on@%2").arg(tags[k]).arg(times[k] * 1000);
        QCOMPARE(describe(rig.heard), expected.join(QLatin1String(", ")));
        // The new stream from its first byte, then each cue ahead from its own frame.
        const std::int64_t a = rig.indexAt(1'500'000), b = rig.indexAt(1'650'000);
        const std::int64_t c = rig.indexAt(500'000);
        if (first == 5) { // the tone heard last again, then the first cue on its frame
            QVERIFY(rig.heardFrom(0, 1000) == content(5, 0, 1000));
            QVERIFY(rig.heardFrom(c, 1000) == content(1, 0, 1000));
        } else {
            const auto until = std::size_t(a) / BlockAlign;
            QVERIFY(rig.heardFrom(0, until) == content(first, 0, until));
        }
        QVERIFY(rig.heardFrom(a, std::size_t(b - a) / BlockAlign) ==
                content(3, 0, std::size_t(b - a) / BlockAlign));
        QVERIFY(rig.heardFrom(b, 2000) == content(4, 0, 2000));
    }

    // Each hand-over asks to be woken at its tone's time; a look that finds it unread asks
    // again shortly after.
    void wakesAtTheToneTimeThenLooksAgain()
    {
        FakeStream stream;
        WrittenStreamPlayback playback(stream);
        playback.setAnnounce([](const SoundService::Heard&) {});
        playback.streamReady(0);
        playback.play(image(440));
        playback.handedOver(stream.timing(1000, 25'000));
        QCOMPARE(stream.wakes, (std::vector<std::int64_t>{26'000}));
        playback.wake();
        QCOMPARE(stream.heardAsks, 1);
        playback.heardCheck(stream.timing(26'000, 25'000));
        QCOMPARE(stream.wakes.back(), 26'000 + WrittenStreamPlayback::RecheckUsec);
    }
};

QTEST_APPLESS_MAIN(WrittenStreamTest)
#include "tst_written_stream.moc"
