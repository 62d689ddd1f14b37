// SPDX-License-Identifier: MIT
// The hand-over of images to the real-time thread that fills a graph's buffers, and of
// the times their first frames are heard back from it; no sound server needed.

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

} // namespace

class ToneHandOverTest : public QObject {
    Q_OBJECT

private slots:
    // Steps: "A".."C" offer that image, "S" stop, "X" an unreadable image, "R" rewind (a
    // stream made anew), "mN" the next buffer follows N frames the sink played without
    // the stream, "fN" fill a buffer of N frames, "hN" fill one while the output catches
    // up after a stall (what was offered waits). Each buffer is expected as
    // "-" (silence) or image and first frame, with "*" when it announces a new tone.
    void buffers_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("nothing offered: silence")
            << QStringList{"f64", "f64"} << QStringList{"-", "-"};
        QTest::newRow("start plays frame 0 in the first buffer, then continues")
            << QStringList{"A", "f256", "f256"} << QStringList{"A0*", "A256"};
        QTest::newRow("replacement from frame 0 in the very next buffer")
            << QStringList{"A", "f300", "B", "f100", "f100"} << QStringList{"A0*", "B0*", "B100"};
        QTest::newRow("the loop wraps round without a gap across buffers")
            << QStringList{"A", "f44000", "f200"} << QStringList{"A0*", "A44000"};
        QTest::newRow("stop: silence from the next buffer on")
            << QStringList{"A", "f128", "S", "f128", "f128"} << QStringList{"A0*", "-", "-"};
        QTest::newRow("start after a stop: from frame 0, announced again")
            << QStringList{"A", "f128", "S", "f128", "A", "f128"} << QStringList{"A0*", "-", "A0*"};
        QTest::newRow("only the newest of several offers plays; the others are not heard")
            << QStringList{"A", "f64", "B", "C", "A", "B", "f64"} << QStringList{"A0*", "B0*"};
        QTest::newRow("offered and stopped before any buffer: never heard")
            << QStringList{"A", "S", "f64"} << QStringList{"-"};
        QTest::newRow("an unreadable image stops")
            << QStringList{"A", "f64", "X", "f64"} << QStringList{"A0*", "-"};
        QTest::newRow("a stream made anew plays the tone again from frame 0, announced")
            << QStringList{"A", "f500", "R", "f64", "f64"} << QStringList{"A0*", "A0*", "A64"};
        QTest::newRow("a stream made anew with a newer tone waiting plays that one")
            << QStringList{"A", "f500", "B", "R", "f64"} << QStringList{"A0*", "B0*"};
        QTest::newRow("frames missed by the stream are skipped, not shifted")
            << QStringList{"A", "f100", "m50", "f100", "f100"}
            << QStringList{"A0*", "A150", "A250"};
        QTest::newRow("missed frames wrap round the loop's end")
            << QStringList{"A", "f44000", "m200", "f10"} << QStringList{"A0*", "A100"};
        QTest::newRow("a new tone after missed frames starts from frame 0")
            << QStringList{"A", "f100", "m50", "B", "f100"} << QStringList{"A0*", "B0*"};
        QTest::newRow("catching up after a stall: the offered tone waits, then starts at 0")
            << QStringList{"A", "f100", "B", "C", "h100", "h100", "f100", "f100"}
            << QStringList{"A0*", "A100", "A200", "C0*", "C100"};
        QTest::newRow("catching up: missed frames still skip the playing loop")
            << QStringList{"A", "f100", "B", "m50", "h100", "f100"}
            << QStringList{"A0*", "A150", "B0*"};
        QTest::newRow("stopped during a stall: the loop goes on until the output is on time")
            << QStringList{"A", "f100", "S", "h100", "f100"} << QStringList{"A0*", "A100", "-"};
        QTest::newRow("a stream made anew after a stop stays silent")
            << QStringList{"A", "f64", "S", "f64", "R", "f64"} << QStringList{"A0*", "-", "-"};
    }

    void buffers()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, expected);
        ToneHandOver handOver;
        QStringList got;
        std::vector<std::vector<std::uint8_t>> played;
        std::size_t missed = 0;
        for (const QString& step : steps) {
            const char name = step.at(0).toLatin1();
            if (name == 'm') {
                missed = step.mid(1).toULong();
            } else if (name == 'S') {
                handOver.offer(nullptr);
            } else if (name == 'X') {
                auto cut = std::make_shared<ToneImage>(*image('A'));
                cut->bytes.resize(HeaderSize + 3);
                handOver.offer(cut);
            } else if (name == 'R') {
                handOver.rewind();
            } else if (name == 'f' || name == 'h') {
                std::vector<std::uint8_t> out(step.mid(1).toULong() * BlockAlign, 0);
                const auto filled = handOver.fill(out, std::exchange(missed, 0), name == 'h');
                got << (filled.newToneStarted ? QStringLiteral("*") : QString());
                played.push_back(std::move(out));
                handOver.reclaim();
            } else {
                handOver.offer(image(name));
            }
        }
        QCOMPARE(got.size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i) {
            const QString& want = expected[i];
            const auto& out = played[std::size_t(i)];
            if (want == QLatin1String("-")) {
                QVERIFY2(std::all_of(out.begin(), out.end(),
                                     [](std::uint8_t b) { return b == SilenceSample; }),
                         qPrintable(QStringLiteral("buffer %1 is not silence").arg(i)));
                QCOMPARE(got[i], QString());
                continue;
            }
            const bool announced = want.endsWith('*');
            const std::size_t frame = want.mid(1, want.size() - 1 - (announced ? 1 : 0)).toULong();
            QVERIFY2(out == loopFrom(want.at(0).toLatin1(), frame, out.size() / BlockAlign),
                     qPrintable(QStringLiteral("buffer %1 is not %2").arg(i).arg(want)));
            QCOMPARE(got[i], announced ? QStringLiteral("*") : QString());
        }
    }

    // Stopped, for the stream to go idle: only once the real-time side has taken the stop
    // and nothing newer waits.
    void stoppedOnceTheStopIsTaken()
    {
        ToneHandOver handOver;
        std::vector<std::uint8_t> out(64 * BlockAlign);
        QVERIFY(handOver.isStopped()); // nothing ever played
        handOver.offer(image('A'));
        QVERIFY(!handOver.isStopped());
        handOver.fill(out);
        QVERIFY(!handOver.isStopped());
        handOver.offer(nullptr);
        QVERIFY(!handOver.isStopped()); // the stop is not yet out
        handOver.fill(out);
        QVERIFY(handOver.isStopped());
        handOver.offer(image('B'));
        QVERIFY(!handOver.isStopped());
        handOver.fill(out);
        handOver.rewind(); // a stream made anew: the tone waits to play again
        QVERIFY(!handOver.isStopped());
    }

    // A server that stops reading while the window hands over thousands of tones keeps
    // one waiting, not one per change; what the real-time side took comes back.
    void onlyTheNewestWaits()
    {
        ToneHandOver handOver;
        for (int i = 0; i < 3000; ++i)
            handOver.offer(image("ABC"[i % 3]));
        QCOMPARE(handOver.liveSlots(), std::size_t{1});
        std::vector<std::uint8_t> out(256 * BlockAlign);
        handOver.fill(out);
        QVERIFY(out == loopFrom('C', 0, 256)); // the 3000th: C
        handOver.offer(image('A'));
        QVERIFY(handOver.fill(out).somethingToReclaim);
        QCOMPARE(handOver.liveSlots(), std::size_t{2}); // A playing, C handed back
        handOver.reclaim();
        QCOMPARE(handOver.liveSlots(), std::size_t{1});
        QCOMPARE(image('C').use_count(), 1L); // released: only this test's table holds it
    }

    // The three threads at once, as in the program: every buffer either continues the
    // loop where the last one ended or starts the newest tone at frame 0, and nothing is
    // kept once the threads are done.
    void threadsAtOnce()
    {
        ToneHandOver handOver;
        std::atomic<bool> done{false};
        std::atomic<int> badBuffers{0}, starts{0};
        std::thread filler([&] {
            std::vector<std::uint8_t> out(97 * BlockAlign);
            char playing = 0;
            std::size_t frame = 0;
            while (!done) {
                const auto filled = handOver.fill(out);
                if (filled.newToneStarted) {
                    ++starts;
                    playing = 0;
                    for (char name : {'A', 'B', 'C'})
                        if (out == loopFrom(name, 0, 97))
                            playing = name;
                    frame = 0;
                    if (!playing)
                        ++badBuffers;
                } else if (playing && out != loopFrom(playing, frame, 97)) {
                    ++badBuffers;
                }
                frame = (frame + 97) % SampleRate;
            }
        });
        std::thread reclaimer([&] {
            while (!done)
                handOver.reclaim();
        });
        for (int i = 0; i < 20'000; ++i)
            handOver.offer(image("ABC"[i % 3]));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        done = true;
        filler.join();
        reclaimer.join();
        handOver.reclaim();
        QCOMPARE(badBuffers.load(), 0);
        QVERIFY(starts.load() > 0);
        QVERIFY(handOver.liveSlots() <= 2);
    }

    void heardTimes()
    {
        HeardTimes times;
        for (std::uint64_t t : {100, 200, 150, 200, 300})
            QVERIFY(times.push(t));
        std::vector<std::uint64_t> passed;
        times.drain([&](std::uint64_t t) { passed.push_back(t); });
        // Every time, in order: a fall in latency gives a time earlier than the last.
        QCOMPARE(passed, (std::vector<std::uint64_t>{100, 200, 150, 200, 300}));
        passed.clear();
        times.drain([&](std::uint64_t t) { passed.push_back(t); });
        QVERIFY(passed.empty());

        // A consumer that does not keep up loses the newest, never corrupts the oldest.
        int accepted = 0;
        for (std::uint64_t t = 1000; t < 1100; ++t)
            accepted += times.push(t);
        QCOMPARE(accepted, 64);
        times.drain([&](std::uint64_t t) { passed.push_back(t); });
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
