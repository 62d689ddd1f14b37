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
        return put(length, fill);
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
    int flushes = 0, handOverAsks = 0, heardAsks = 0;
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

} // namespace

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
