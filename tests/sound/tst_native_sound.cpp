// SPDX-License-Identifier: MIT
// The native PipeWire back end against a private PipeWire of its own (PipeWire, WirePlumber
// and pipewire-pulse, scripts/lib/pipewire-daemon), through the factory and the probe as the
// program and the per-route tests use it: what only this route promises. Every replacement
// of a run of changes starts from its first frame right after the last frame of the tone
// before it; ToneHeard's intervals are the sink's; stop and start; the stream moved by its
// target in the settings metadata (what sound settings do) and its sink removed; what the
// graph runs at. The null sink's monitor is recorded through pipewire-pulse as s16le: the
// U8 stream reaches the sink unscaled, so (s >> 8) + 128 gives back the image's bytes.
//
// CTest registers it for every route, like every sound test; it runs on the native one.

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/play_time.h"
#include "core/tone_image.h"
#include "sound/socket_watch.h"
#include "sound/sound_probe.h"
#include "support/sound_support.h"

using namespace tonvara;
using namespace tonvara::test;

namespace {

std::shared_ptr<const ToneImage> tone(double frequency, double phase)
{
    return buildToneImage({frequency, frequency * 1.5, phase, 180 - phase, 100, 90});
}

QString nativeSocket(const QString& dir)
{
    return dir + QStringLiteral("/runtime/pipewire-0");
}

std::unique_ptr<ProbedSoundService> nativeService(const QString& dir,
                                                  const SoundServiceOptions& options = {})
{
    return makeProbedSoundService(SoundServerChoice::PipeWire, nativeSocket(dir).toStdString(),
                                  options);
}

// Runs a PipeWire tool against the test's server.
bool pwTool(const QString& dir, const QString& program, const QStringList& arguments,
            QString* output = nullptr)
{
    QProcess p;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PIPEWIRE_REMOTE"), nativeSocket(dir));
    p.setProcessEnvironment(env);
    p.start(program, arguments);
    const bool ok =
        p.waitForFinished(30'000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (output)
        *output = QString::fromUtf8(p.readAllStandardOutput());
    return ok;
}

// The id of the stream's node in the graph, as pw-cli lists it; empty while there is none.
QString streamNode(const QString& dir)
{
    QString nodes;
    if (!pwTool(dir, QStringLiteral("pw-cli"), {QStringLiteral("ls"), QStringLiteral("Node")},
                &nodes))
        return {};
    for (const QString& block : nodes.split(QStringLiteral("\tid ")))
        if (block.contains(QLatin1String("node.name = \"Tonvara\"")))
            return block.section(',', 0, 0).trimmed();
    return {};
}

// Frames between two times, as the output places them.
std::int64_t framesBetween(std::int64_t fromUsec, std::int64_t toUsec)
{
    return std::llround(double(toUsec - fromUsec) * SampleRate / 1e6);
}

// A scheduled run as the monitor recorded it: where each cue's first frame (an onset: the
// tone's frame 0; a stop: the first silent frame after the tone before) lies, in frames of
// the recording's graph timeline; empty where it is not found.
std::vector<std::optional<std::int64_t>>
cueFrames(NativeRecording& rec, const std::vector<SoundService::Cue>& cues, std::size_t from = 0)
{
    constexpr std::size_t Check = 400; // bytes of each tone that tell it apart
    const auto& r = rec.bytes();
    std::vector<std::optional<std::int64_t>> frames;
    std::size_t at = from;
    std::shared_ptr<const ToneImage> playing;
    for (const auto& cue : cues) {
        std::size_t found = r.size();
        if (cue.image) {
            found = firstLoopStartFrom(r, at, samplesOf(*cue.image), Check);
        } else if (playing && at < r.size()) {
            found = (at + loopRunLength(r, at, samplesOf(*playing), 0)) & ~std::size_t{1};
            if (found < r.size() && r[found] != SilenceSample)
                found = r.size();
        }
        frames.push_back(found < r.size() ? std::optional<std::int64_t>(
                                                std::int64_t(rec.timelineIndex(found) / 2))
                                          : std::nullopt);
        if (found < r.size())
            at = found;
        playing = cue.image;
    }
    return frames;
}

} // namespace

class NativeSoundTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Daemon> m_daemon;

    bool startDaemon()
    {
        m_daemon.reset();
        m_dir = std::make_unique<QTemporaryDir>();
        m_daemon = std::make_unique<Daemon>(m_dir->path());
        return m_dir->isValid() && m_daemon->start();
    }

    // One run of the holds at `periods` periods each; what went wrong, or nothing.
    QString holdAndCheck(double periods)
    {
        const QString dir = m_dir->path();
        auto sound = nativeService(dir);
        // No silent byte at its first frame, and no shorter repeat within its second.
        const auto image = tone(443.7, 45);
        const auto samples = samplesOf(*image);
        Recording rec(m_daemon->server(), dir + QStringLiteral("/monitor.raw"));
        if (!rec.started())
            return QStringLiteral("parec did not start");
        sound->playLooping(image);
        if (!waitFor([&] { return holdsLoop(rec.bytes(), 0, samples, 1); }) || !sound->output() ||
            sound->output()->periodFrames == 0)
            return QStringLiteral("the loop did not play");
        const auto period = sound->output()->periodFrames;
        const int holdMs = int(periods * period * 1000 / sound->output()->rate);
        const std::uint64_t lostBefore = sound->underruns();
        constexpr int Holds = 4;
        for (int i = 0; i < Holds; ++i) {
            if (!QProcess::startDetached(
                    QStringLiteral("sh"),
                    {QStringLiteral("-c"),
                     QStringLiteral("kill -STOP $0; sleep %1; kill -CONT $0").arg(holdMs / 1000.0),
                     QString::number(getpid())}))
                return QStringLiteral("sh did not start");
            QTest::qWait(700);
        }
        QTest::qWait(500);
        const std::uint64_t lost = sound->underruns() - lostBefore;

        // Along the loop's own timeline from its first frame: runs of the loop, and
        // silence between them.
        const auto& r = rec.bytes();
        const std::size_t start = firstSound(r);
        if (start + 1 >= r.size() || r[start] != samples[0] || r[start + 1] != samples[1])
            return QStringLiteral("the loop did not start from its first frame");
        std::size_t at = start, gaps = 0, silentFrames = 0, latePeriods = 0;
        while (at + 1 < r.size()) {
            at += loopRunLength(r, at, samples, (at - start) % samples.size());
            if (at + 1 >= r.size())
                break;
            std::size_t next = firstSound(r, at) & ~std::size_t{1};
            if (next > at) {
                ++gaps;
                silentFrames += (next - at) / 2;
            }
            if (next + 1 >= r.size())
                break;
            if (loopRunLength(r, next, samples, (next - start) % samples.size()) > 0) {
                at = next;
                continue;
            }
            // Not the timeline's frame. The one buffer the stream had queued before it was
            // held can reach the sink after the gap, a period late; after it the timeline
            // must be back. Anything else is the loop shifted.
            const std::size_t timeline = (next - start) % samples.size();
            const auto [phase, run] = longestRunAndPhase(r, next, samples);
            const std::size_t after = next + run;
            const std::size_t back =
                after < r.size()
                    ? loopRunLength(r, after, samples, (after - start) % samples.size())
                    : 0;
            if (run > 2 * period || after >= r.size() || back == 0)
                return QStringLiteral("%1 s into the loop, after %2 silent frames, the sink "
                                      "played %3 frames of the loop %4 frames off the timeline, "
                                      "then %5 frames on the timeline (%6 breaks before, %7 "
                                      "cycles lost by the stream's count)")
                    .arg(double(next - start) / (2 * SampleRate))
                    .arg((next - at) / 2)
                    .arg(run / 2)
                    .arg((qint64(phase) - qint64(timeline)) / 2)
                    .arg(back / 2)
                    .arg(gaps)
                    .arg(lost);
            ++latePeriods;
            at = after;
        }
        qInfo("periods of %u frames, held %d times for %d ms: %zu breaks at the sink, %zu silent "
              "frames, %zu late periods, %llu cycles lost by the stream's count",
              period, Holds, holdMs, gaps, silentFrames, latePeriods,
              static_cast<unsigned long long>(lost));
        // The holds did break the sound, or the check says nothing.
        if (gaps == 0 || lost == 0)
            return QStringLiteral("no cycle was lost while the program was held");
        return {};
    }

private slots:
    void init()
    {
        if (route() != Route::PipeWireNative)
            QSKIP("the native back end's own promises: tested on its route");
        QVERIFY2(startDaemon(), "PipeWire did not start");
    }

    void cleanup()
    {
        m_daemon.reset();
        m_dir.reset();
    }

    // A run of twelve changes, each at its own moment: every new tone starts from its
    // first frame right after the last frame the tone before it played (no silent frame,
    // no frame of the old tone repeated or cut short other than at a buffer's end), each
    // is announced once, and the announced times lie as far apart as the tones' first
    // frames at the sink's monitor, within a millisecond.
    void everyReplacementFromItsFirstFrame()
    {
        const QString dir = m_dir->path();
        auto sound = nativeService(dir);
        HeardLog heard;
        sound->setToneHeardHandler(heard.handler());
        Recording rec(m_daemon->server(), dir + QStringLiteral("/monitor.raw"));
        QVERIFY(rec.started());
        QVERIFY(waitFor([&] { return sound->isConnected(); }));

        constexpr int Steps = 13;
        std::vector<std::shared_ptr<const ToneImage>> tones;
        for (int i = 0; i < Steps; ++i)
            tones.push_back(tone(300 + 37 * i, (i * 29) % 180));
        for (int i = 0; i < Steps; ++i) {
            sound->playLooping(tones[std::size_t(i)]);
            QTest::qWait(170 + 61 * (i % 5)); // not a multiple of any period
        }
        QTest::qWait(500);
        const auto& r = rec.bytes();

        constexpr std::size_t Check = 400; // bytes of each tone that tell it apart
        std::vector<std::size_t> starts;
        std::size_t from = 0;
        for (int i = 0; i < Steps; ++i) {
            const auto samples = samplesOf(*tones[std::size_t(i)]);
            const std::size_t at = firstLoopStartFrom(r, from, samples, Check);
            QVERIFY2(at < r.size(), qPrintable(QStringLiteral("tone %1 never starts at its first "
                                                              "frame after byte %2")
                                                   .arg(i)
                                                   .arg(from)));
            if (i > 0) {
                // The tone before runs unbroken up to this one's first frame.
                const std::size_t before = starts.back();
                const auto previous = samplesOf(*tones[std::size_t(i - 1)]);
                QVERIFY2(loopRunLength(r, before, previous, 0) >= at - before,
                         qPrintable(QStringLiteral("tone %1 breaks %2 bytes after its start, "
                                                   "%3 bytes before tone %4 starts")
                                        .arg(i - 1)
                                        .arg(loopRunLength(r, before, previous, 0))
                                        .arg(at - before)
                                        .arg(i)));
            } else {
                QCOMPARE(firstSound(r), at); // silence, then the first tone's frame 0
            }
            starts.push_back(at);
            from = at + Check;
        }
        QCOMPARE(rec.nonZeroLowBytes(), 0);

        const auto times = heard.times();
        QCOMPARE(times.size(), std::size_t(Steps));
        double worst = 0;
        QString table;
        for (int i = 1; i < Steps; ++i) {
            const double atSink = double(starts[std::size_t(i)] - starts[std::size_t(i - 1)]) /
                                  BlockAlign / SampleRate * 1e3;
            QVERIFY(times[std::size_t(i)] > times[std::size_t(i - 1)]);
            const double announced =
                double(times[std::size_t(i)] - times[std::size_t(i - 1)]) / 1e3;
            worst = std::max(worst, std::abs(announced - atSink));
            table += QStringLiteral("\n  %1: sink %2 ms, announced %3 ms")
                         .arg(i)
                         .arg(atSink, 0, 'f', 3)
                         .arg(announced, 0, 'f', 3);
        }
        qInfo("intervals between tones, worst difference %.3f ms:%s", worst, qPrintable(table));
        QVERIFY2(worst <= 1.0, qPrintable(table));
        QCOMPARE(sound->underruns(), std::uint64_t(0));
    }

    // Changes at named times, from an idle stream: a burst of three 50 ms tones with 50 ms
    // gaps asked for as soon as the lead allows, then eight changes at uneven spacings, all
    // a few microseconds off the frame grid, the list given again (overlapping what was
    // heard) in between. At the monitor every cue's first frame lies as many frames from
    // the one before as their times, within a frame; each is reported once, in order, at
    // the time asked for within half a millisecond.
    void scheduledChangesLandOnTheirFrames()
    {
        const QString dir = m_dir->path();
        auto sound = nativeService(dir);
        HeardLog heard;
        sound->setHeardHandler(heard.heardHandler());
        NativeRecording rec(nativeSocket(dir).toStdString(), "tonvara_null", 10);
        QVERIFY(rec.started());
        QVERIFY(waitFor([&] { return sound->cueLeadUsec().has_value(); }));
        QVERIFY(!sound->isRunning());

        std::vector<SoundService::Cue> cues;
        std::uint64_t tag = 0;
        const auto add = [&](std::int64_t at, std::shared_ptr<const ToneImage> image) {
            cues.push_back({at, std::move(image), ++tag});
        };
        const std::int64_t idleLead = *sound->cueLeadUsec();
        const std::int64_t first = monotonicUsec() + idleLead + 1'000;
        for (int i = 0; i < 3; ++i) {
            add(first + 100'000 * i, tone(500 + 70 * i, 20));
            add(first + 100'000 * i + 50'000, nullptr);
        }
        const std::int64_t gaps[] = {150'003, 40'017, 173'309, 61'111,
                                     298'765, 45'003, 120'407, 250'123};
        std::int64_t at = first + 250'000;
        for (int i = 0; i < 8; ++i) {
            at += gaps[i];
            add(at, tone(300 + 53 * i, (i * 29) % 180));
        }
        sound->setCues(cues);
        QVERIFY(waitFor([&] { return sound->isRunning(); }, 1000));
        // Given again once the burst is over, as a window re-gives its list.
        QTest::qWait(int((first + 300'000 - monotonicUsec()) / 1000) + 50);
        sound->setCues(cues);
        const std::int64_t activeLead = *sound->cueLeadUsec();
        QTest::qWait(int((cues.back().atUsec - monotonicUsec()) / 1000) + 300);

        const auto frames = cueFrames(rec, cues);
        QString table;
        std::int64_t worstFrames = 0, worstUsec = 0;
        for (std::size_t i = 0; i < cues.size(); ++i) {
            const auto reports = heard.of(cues[i].tag);
            QVERIFY2(frames[i],
                     qPrintable(QStringLiteral("cue %1 not found at the monitor").arg(i)));
            QVERIFY2(
                reports.size() == 1,
                qPrintable(QStringLiteral("cue %1 reported %2 times").arg(i).arg(reports.size())));
            QCOMPARE(reports[0].playing, cues[i].image != nullptr);
            const std::int64_t off = std::int64_t(reports[0].monotonicUsec) - cues[i].atUsec;
            worstUsec = std::max(worstUsec, std::abs(off));
            table += QStringLiteral("\n  %1 %2: reported %3 us off")
                         .arg(i)
                         .arg(cues[i].image ? "start" : "stop")
                         .arg(off);
            if (i > 0) {
                const std::int64_t asked = framesBetween(cues[i - 1].atUsec, cues[i].atUsec);
                const std::int64_t atMonitor = *frames[i] - *frames[i - 1];
                worstFrames = std::max(worstFrames, std::abs(atMonitor - asked));
                table += QStringLiteral(", %1 frames after the one before (asked %2)")
                             .arg(atMonitor)
                             .arg(asked);
            }
        }
        qInfo("lead %.1f ms idle, %.1f ms running; worst: %lld frames apart from the times asked, "
              "reported %lld us off:%s",
              double(idleLead) / 1e3, double(activeLead) / 1e3, static_cast<long long>(worstFrames),
              static_cast<long long>(worstUsec), qPrintable(table));
        QVERIFY2(worstFrames <= 1, qPrintable(table));
        QVERIFY2(worstUsec <= 500, qPrintable(table));
        // In the order they were heard, nothing else.
        const auto all = heard.heard();
        QCOMPARE(all.size(), cues.size());
        for (std::size_t i = 0; i < cues.size(); ++i)
            QCOMPARE(all[i].tag, cues[i].tag);
        QCOMPARE(rec.chunksOutOfStep(), 0);
    }

    // Cues wait across a move to another output and across a restart of the server. Those
    // still ahead when the stream runs again land on their frames, reported at their times;
    // of those whose time passed while the server was away the latest plays at once,
    // reported when it is heard, and the others never; none is reported twice.
    void cuesPendingAcrossAMoveAndARestart()
    {
        const QString dir = m_dir->path();
        QVERIFY(m_daemon->pactl({"load-module", "module-null-sink", "sink_name=tonvara_other",
                                 "format=s16le", "rate=44100", "channels=2",
                                 "channel_map=front-left,front-right"}));
        auto sound = nativeService(dir);
        HeardLog heard;
        sound->setHeardHandler(heard.heardHandler());
        auto other =
            std::make_unique<NativeRecording>(nativeSocket(dir).toStdString(), "tonvara_other", 10);
        QVERIFY(other->started());
        sound->playLooping(tone(300, 0), 100);
        QVERIFY(waitFor([&] { return heard.of(100).size() == 1; }));
        QString id;
        QVERIFY(waitFor([&] { return !(id = streamNode(dir)).isEmpty(); }));

        const auto cuesFrom = [](std::int64_t start, std::uint64_t firstTag,
                                 std::initializer_list<std::int64_t> offsets, double frequency) {
            std::vector<SoundService::Cue> cues;
            for (const std::int64_t offset : offsets) {
                cues.push_back({start + offset, tone(frequency, 10), firstTag++});
                frequency += 41.3;
            }
            return cues;
        };
        // Checks cues [from, to) at the monitor and in the reports: as many frames apart
        // as their times, reported once each at the time asked.
        const auto landed = [&](NativeRecording& rec, const std::vector<SoundService::Cue>& cues,
                                std::size_t from, const char* when) {
            const auto frames = cueFrames(rec, cues);
            QString table;
            bool exact = true;
            for (std::size_t i = from; i < cues.size(); ++i) {
                const auto reports = heard.of(cues[i].tag);
                const std::int64_t off =
                    reports.size() == 1 ? std::int64_t(reports[0].monotonicUsec) - cues[i].atUsec
                                        : 0;
                table += QStringLiteral("\n  %1: %2 reports, %3 us off")
                             .arg(i)
                             .arg(reports.size())
                             .arg(off);
                exact = exact && frames[i] && reports.size() == 1 && std::abs(off) <= 500;
                if (i > from && frames[i] && frames[i - 1]) {
                    const std::int64_t asked = framesBetween(cues[i - 1].atUsec, cues[i].atUsec);
                    table += QStringLiteral(", %1 frames after the one before (asked %2)")
                                 .arg(*frames[i] - *frames[i - 1])
                                 .arg(asked);
                    exact = exact && std::abs(*frames[i] - *frames[i - 1] - asked) <= 1;
                }
            }
            qInfo("%s:%s", when, qPrintable(table));
            return exact ? QString() : table;
        };

        // Moved while five cues wait, the first of them 300 ms ahead.
        const auto moved =
            cuesFrom(monotonicUsec() + 300'000, 1, {0, 150'007, 301'013, 450'000, 640'311}, 400);
        sound->setCues(moved);
        QVERIFY(pwTool(dir, QStringLiteral("pw-metadata"), {id, "target.object", "tonvara_other"}));
        QTest::qWait(int((moved.back().atUsec - monotonicUsec()) / 1000) + 200);
        QString failure = landed(*other, moved, 0, "moved while cues waited");
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        other.reset();

        // The server killed while five cues wait: two due while it is away (it takes a
        // quarter of a second or more to come back), three after.
        const std::int64_t start = monotonicUsec();
        const auto restarted =
            cuesFrom(start, 11, {60'003, 120'011, 2'000'000, 2'150'123, 2'333'333}, 700);
        sound->setCues(restarted);
        m_daemon->kill();
        QVERIFY(waitFor([&] { return !sound->isConnected(); }));
        const std::int64_t restartAt = monotonicUsec();
        if (restartAt >= restarted[0].atUsec)
            QSKIP("the loss of the server was noticed only after the first cue's time");
        Daemon again(dir);
        QVERIFY(again.start());
        NativeRecording rec(nativeSocket(dir).toStdString(), "tonvara_null", 10);
        QVERIFY(rec.started());
        QVERIFY(waitFor([&] { return sound->isConnected(); }));
        QTest::qWait(int((restarted.back().atUsec - monotonicUsec()) / 1000) + 200);
        // What the stream played first when it ran again: the latest cue that had passed.
        const auto all = heard.heard();
        const auto back = std::find_if(all.begin(), all.end(), [&](const auto& h) {
            return std::int64_t(h.monotonicUsec) >= restartAt;
        });
        QVERIFY(back != all.end());
        const std::int64_t backAt = std::int64_t(back->monotonicUsec);
        qInfo("the server was away from %.0f ms before the first cue to %.0f ms after it",
              double(restarted[0].atUsec - restartAt) / 1e3,
              double(backAt - restarted[0].atUsec) / 1e3);
        if (backAt < restarted[1].atUsec || backAt + 100'000 > restarted[2].atUsec)
            QSKIP("the server came back too soon or too late for this test's cues");
        QCOMPARE(back->tag, restarted[1].tag);
        QVERIFY(back->playing);
        QCOMPARE(heard.of(restarted[0].tag).size(), std::size_t{0});
        QCOMPARE(heard.of(restarted[1].tag).size(), std::size_t{1});
        const std::vector<SoundService::Cue> afterwards(restarted.begin() + 1, restarted.end());
        failure = landed(rec, afterwards, 1, "after a restart");
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QVERIFY(cueFrames(rec, afterwards)[0].has_value()); // the late one played
        // Nothing reported twice, nor the tone that played when the server went: the late
        // cue took its place.
        for (std::size_t i = 0; i < all.size(); ++i)
            for (std::size_t j = i + 1; j < all.size(); ++j)
                QVERIFY2(all[i].tag != all[j].tag || all[i].playing != all[j].playing,
                         qPrintable(QStringLiteral("tag %1 reported twice").arg(all[i].tag)));
        QCOMPARE(all.size(), std::size_t(1 + 5 + 4));
    }

    // Stop is silence from the next buffer on, with nothing of the tone after it; Start
    // plays the next tone from its first frame.
    void stopsAndStartsFromTheFirstFrame()
    {
        const QString dir = m_dir->path();
        auto sound = nativeService(dir);
        const auto a = tone(440, 0);
        const auto b = tone(610, 30);
        Recording rec(m_daemon->server(), dir + QStringLiteral("/monitor.raw"));
        QVERIFY(rec.started());
        sound->playLooping(a);
        QVERIFY(waitFor([&] { return holdsLoop(rec.bytes(), 0, samplesOf(*a), 1); }));
        sound->stop();
        QTest::qWait(400);
        const std::size_t stoppedBy = rec.bytes().size();
        sound->playLooping(b);
        QVERIFY(waitFor([&] {
            return firstLoopStartFrom(rec.bytes(), stoppedBy, samplesOf(*b), samplesOf(*b).size()) <
                   rec.bytes().size();
        }));
        const auto& r = rec.bytes();
        const std::size_t aStart = firstLoopStartFrom(r, 0, samplesOf(*a), 400);
        const std::size_t aEnd = aStart + loopRunLength(r, aStart, samplesOf(*a), 0);
        const std::size_t bStart = firstLoopStartFrom(r, aEnd, samplesOf(*b), samplesOf(*b).size());
        QVERIFY(aEnd < stoppedBy);
        QVERIFY2(firstSound(r, aEnd) == bStart,
                 qPrintable(QStringLiteral("after the stop at byte %1, sound at %2 before the "
                                           "start at %3")
                                .arg(aEnd)
                                .arg(firstSound(r, aEnd))
                                .arg(bStart)));
    }

    // The whole program is held up for a few periods at a time (kill -STOP, what a loaded
    // machine can do to it): the graph plays those cycles without the stream, and when the
    // stream runs again the loop goes on where the graph's timeline has got to. So every
    // frame at the sink from the loop's first on is the loop's frame of that moment, or
    // silence in a lost cycle: a break skips the lost periods and never shifts the loop.
    void aBreakSkipsAndNeverShifts_data()
    {
        QTest::addColumn<double>("periods"); // how long each hold lasts
        QTest::newRow("held 1.5 periods") << 1.5;
        QTest::newRow("held 3 periods") << 3.0;
        QTest::newRow("held 6 periods") << 6.0;
    }

    void aBreakSkipsAndNeverShifts()
    {
        QFETCH(double, periods);
        // Now and then the recording through the PulseAudio service shows the loop moved
        // on after a hold while the stream counted no lost cycle, and no such run repeats
        // (13 in 15 runs were clean). Such a run is repeated; a stream that shifts the
        // loop does it on every hold of every run.
        constexpr int Attempts = 3;
        for (int attempt = 1;; ++attempt) {
            const QString failure = holdAndCheck(periods);
            if (failure.isEmpty())
                return;
            if (attempt == Attempts)
                QFAIL(qPrintable(failure));
            qWarning("attempt %d: %s; trying again", attempt, qPrintable(failure));
            cleanup();
            QVERIFY2(startDaemon(), "PipeWire did not start");
        }
    }

    // The settings metadata points the stream at another sink (what sound settings do):
    // the tone goes on there at the frame it had reached. That sink is removed: the
    // program runs on and the tone plays on the default sink.
    void followsItsTargetAndOutlivesItsSink()
    {
        const QString dir = m_dir->path();
        QString module;
        QVERIFY(m_daemon->pactl({"load-module", "module-null-sink", "sink_name=tonvara_other",
                                 "format=s16le", "rate=44100", "channels=2",
                                 "channel_map=front-left,front-right"},
                                &module));
        auto sound = nativeService(dir);
        const auto image =
            tone(443.7, 0); // no shorter repeat in its second: one frame for each phase
        const auto samples = samplesOf(*image);
        Recording first(m_daemon->server(), dir + QStringLiteral("/first.raw"));
        Recording other(m_daemon->server(), dir + QStringLiteral("/other.raw"),
                        QStringLiteral("tonvara_other.monitor"));
        QVERIFY(first.started());
        QVERIFY(other.started());
        sound->playLooping(image);
        QVERIFY(waitFor([&] { return holdsLoop(first.bytes(), 0, samples, 1); }));

        QString id;
        QVERIFY(waitFor([&] { return !(id = streamNode(dir)).isEmpty(); }));
        const std::size_t silentBefore = other.bytes().size();
        QVERIFY(pwTool(dir, QStringLiteral("pw-metadata"), {id, "target.object", "tonvara_other"}));
        std::size_t from = 0, run = 0;
        QVERIFY2(waitFor([&] {
                     const auto& r = other.bytes();
                     from = firstSound(r, silentBefore);
                     from -= from % 2;
                     run = longestRunAnyPhase(r, from, samples);
                     return run >= 2 * samples.size();
                 }),
                 qPrintable(QStringLiteral("on the sink it was moved to: sound from byte %1, "
                                           "longest run %2 of a %3-byte loop")
                                .arg(from)
                                .arg(run)
                                .arg(samples.size())));
        QCOMPARE(other.nonZeroLowBytes(), 0);
        // From where it was: the first frame on the new sink is the one after the last
        // frame the first sink played (the loop started at its first frame there). A
        // frame or two either side can be the loop's own silent samples at a zero
        // crossing; a period is 512 frames or more. Now and then the period handed over as
        // the stream was moved plays on neither sink, or on the sink it left with one
        // channel only, and the new sink goes on one period later (bench_moves: a few moves
        // in 60; PipeWire's own player loses that period in nearly every move). Anything
        // else is a fault.
        const auto& r = first.bytes();
        const std::size_t start = firstSound(r);
        // The bytes the first sink played of the loop unbroken, in whole frames.
        const std::size_t played = loopRunLength(r, start, samples, 0) & ~std::size_t{1};
        const std::size_t lastPhase = played % samples.size();
        const std::size_t nextPhase = longestRunAndPhase(other.bytes(), from, samples).phase;
        const auto apart = [&](std::size_t a, std::size_t b) {
            const std::size_t d = a > b ? a - b : b - a;
            return std::min(d, samples.size() - d) / 2; // frames, round the loop
        };
        const QString where = QStringLiteral("the first sink played up to frame %1 of the "
                                             "loop, the new one went on at frame %2")
                                  .arg(lastPhase / 2)
                                  .arg(nextPhase / 2);
        const std::size_t period = sound->output() ? sound->output()->periodFrames : 0;
        const bool periodLost =
            period > 0 && apart((lastPhase + 2 * period) % samples.size(), nextPhase) <= 4;
        // That period went nowhere, or only one channel of it reached the sink it left
        // (the other channel's link went a cycle earlier).
        const std::size_t runEnd = start + played;
        const auto oneChannelOnly = [&] {
            for (std::size_t k = 0; k < 2 * period; k += 2) {
                const std::size_t at = (lastPhase + k) % samples.size();
                if (runEnd + k + 1 >= r.size())
                    return false;
                const std::uint8_t left = r[runEnd + k], right = r[runEnd + k + 1];
                if (!(left == samples[at] && right == 128) &&
                    !(left == 128 && right == samples[at + 1]))
                    return false;
            }
            return true;
        };
        if (periodLost)
            qWarning("%s: one period (%zu frames) %s", qPrintable(where), period,
                     oneChannelOnly() ? "reached the sink it left with one channel only"
                                      : "lost in the move");
        QVERIFY2(apart(lastPhase, nextPhase) <= 4 || periodLost, qPrintable(where));

        QVERIFY(m_daemon->pactl({"unload-module", module.trimmed()}));
        const std::size_t unloadedAt = first.bytes().size();
        QVERIFY2(waitFor([&] { return holdsLoop(first.bytes(), unloadedAt, samples, 2); }),
                 "the tone plays on the default sink");
        QVERIFY(sound->isConnected());
    }

    // PipeWire is killed while a tone plays and started again after the back-off has grown
    // to its longest: the service is connected within half a second of the server
    // accepting connections on its socket, and the tone plays again.
    void backSoonAfterTheServerAccepts()
    {
        const QString dir = m_dir->path();
        auto sound = nativeService(dir);
        HeardLog heard;
        sound->setToneHeardHandler(heard.handler());
        const auto image = tone(523, 0);
        sound->playLooping(image);
        QVERIFY(waitFor([&] { return heard.times().size() == 1; }));
        m_daemon->kill();
        QVERIFY(waitFor([&] { return !sound->isConnected(); }));
        QVERIFY(!sound->output());
        QTest::qWait(4000);

        // Watched from threads of their own while start() waits for the whole server.
        std::atomic<std::int64_t> acceptedAt{0}, connectedAt{0};
        std::atomic<bool> watching{true};
        std::thread watcher([&] {
            while (watching && (acceptedAt == 0 || connectedAt == 0)) {
                if (acceptedAt == 0 && socketAnswers(nativeSocket(dir).toStdString()))
                    acceptedAt = monotonicUsec();
                if (connectedAt == 0 && sound->isConnected())
                    connectedAt = monotonicUsec();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        Daemon again(dir);
        const bool started = again.start();
        QVERIFY(waitFor([&] { return connectedAt != 0; }, 5'000));
        watching = false;
        watcher.join();
        QVERIFY(started);
        const double ms = double(connectedAt - acceptedAt) / 1e3;
        qInfo("connected %.1f ms after PipeWire accepted connections", ms);
        QVERIFY2(ms <= 500, qPrintable(QString::number(ms)));
        Recording rec(again.server(), dir + QStringLiteral("/after.raw"));
        QVERIFY(rec.started());
        QVERIFY2(waitFor([&] { return holdsLoop(rec.bytes(), 0, samplesOf(*image), 1); }),
                 "the tone plays on the new server");
        // The restart from frame 0 was heard, and said, like a change.
        QVERIFY2(waitFor([&] { return heard.times().size() == 2; }, 5000),
                 qPrintable(QStringLiteral("%1 ToneHeard").arg(heard.times().size())));
        QVERIFY(std::int64_t(heard.times()[1]) >= acceptedAt);
    }

    // The tone's objects in the graph as pw-cli lists them: how many nodes and clients
    // are Tonvara's.
    static int countOf(const QString& dir, const QString& type, const QString& mark)
    {
        QString listing;
        if (!pwTool(dir, QStringLiteral("pw-cli"), {QStringLiteral("ls"), type}, &listing))
            return -1;
        int count = 0;
        for (const QString& block : listing.split(QStringLiteral("\tid ")))
            count += block.contains(mark);
        return count;
    }

    // The output goes away while the tone plays (the only sink is removed): the session
    // manager tells the stream there is no node for it, which passes. The stream waits,
    // one client and one node, and plays on the output that appears next.
    void waitsForAnOutputWithoutRebuilding()
    {
        const QString dir = m_dir->path();
        auto sound = nativeService(dir);
        const auto image = tone(443.7, 30);
        const auto samples = samplesOf(*image);
        {
            Recording rec(m_daemon->server(), dir + QStringLiteral("/before.raw"));
            QVERIFY(rec.started());
            sound->playLooping(image);
            QVERIFY(waitFor([&] { return holdsLoop(rec.bytes(), 0, samples, 1); }));
        }
        const QString ours = QStringLiteral("application.name = \"Tonvara\"");
        QCOMPARE(countOf(dir, QStringLiteral("Node"), ours), 1);
        QString modules;
        QVERIFY(m_daemon->pactl({"list", "short", "modules"}, &modules));
        QString module;
        for (const QString& line : modules.split('\n'))
            if (line.contains(QLatin1String("sink_name=tonvara_null")))
                module = line.section('\t', 0, 0);
        QVERIFY2(!module.isEmpty(), qPrintable(modules));
        QVERIFY(m_daemon->pactl({"unload-module", module}));
        // Long enough for the old back end's retries (0.25 s doubling) to have made several
        // clients and nodes.
        QTest::qWait(3000);
        QCOMPARE(countOf(dir, QStringLiteral("Node"), ours), 1);
        QCOMPARE(countOf(dir, QStringLiteral("Client"), ours), 1);

        QVERIFY(m_daemon->pactl({"load-module", "module-null-sink", "sink_name=tonvara_null",
                                 "format=s16le", "rate=44100", "channels=2",
                                 "channel_map=front-left,front-right"}));
        QVERIFY(waitFor([&] { return m_daemon->pactl({"set-default-sink", "tonvara_null"}); }));
        Recording rec(m_daemon->server(), dir + QStringLiteral("/after.raw"));
        QVERIFY(rec.started());
        QVERIFY2(waitFor([&] { return holdsLoop(rec.bytes(), 0, samples, 1); }),
                 "the tone plays on the output that appeared");
        QCOMPARE(countOf(dir, QStringLiteral("Node"), ours), 1);
        QVERIFY(sound->isConnected());
    }

    // The stream moves between two outputs again and again while changes run: each move
    // gives the stream's data thread the new driver's position area (the old one is
    // unmapped at once), so a read of the old one would crash here, or under the
    // sanitizers. The tone plays on at the end, and every change is announced once.
    void movesWhileChangesRun()
    {
        const QString dir = m_dir->path();
        QString module;
        QVERIFY(m_daemon->pactl({"load-module", "module-null-sink", "sink_name=tonvara_other",
                                 "format=s16le", "rate=44100", "channels=2",
                                 "channel_map=front-left,front-right"},
                                &module));
        auto sound = nativeService(dir);
        HeardLog heard;
        sound->setToneHeardHandler(heard.handler());
        sound->playLooping(tone(300, 0));
        QVERIFY(waitFor([&] { return heard.times().size() == 1; }));
        QString id;
        QVERIFY(waitFor([&] { return !(id = streamNode(dir)).isEmpty(); }));
        constexpr int Moves = 12;
        int changes = 0;
        for (int move = 0; move < Moves; ++move) {
            QVERIFY(pwTool(dir, QStringLiteral("pw-metadata"),
                           {id, "target.object", move % 2 ? "tonvara_null" : "tonvara_other"}));
            for (int i = 0; i < 4; ++i, ++changes) {
                sound->playLooping(tone(400 + 3.1 * changes, 0));
                QTest::qWait(120);
            }
        }
        const auto last = tone(997, 0);
        sound->playLooping(last);
        ++changes;
        // The last move (an odd one) went to the default sink.
        Recording rec(m_daemon->server(), dir + QStringLiteral("/monitor.raw"));
        QVERIFY(rec.started());
        QVERIFY2(waitFor([&] { return holdsLoop(rec.bytes(), 0, samplesOf(*last), 1); }),
                 "the last tone plays on the sink of the last move");
        QVERIFY(waitFor([&] { return heard.times().size() >= std::size_t(1 + changes); }, 5000));
        QTest::qWait(300);
        QCOMPARE(heard.times().size(), std::size_t(1 + changes));
        QVERIFY(sound->isConnected());
    }

    // The server stops (SIGSTOP) for 5 s while 50 changes arrive, then runs on. The tones
    // in between were never heard: none of them plays, the newest starts from its frame 0
    // when the output runs again, and it alone is announced, at a time after the stall.
    void aStallPlaysTheNewestFromItsStart()
    {
        const QString dir = m_dir->path();
        auto sound = nativeService(dir);
        HeardLog heard;
        sound->setToneHeardHandler(heard.handler());
        Recording rec(m_daemon->server(), dir + QStringLiteral("/monitor.raw"));
        QVERIFY(rec.started());
        sound->playLooping(tone(300, 0));
        QVERIFY(waitFor([&] { return holdsLoop(rec.bytes(), 0, samplesOf(*tone(300, 0)), 1); }));
        QVERIFY(waitFor([&] { return heard.times().size() == 1; }));

        m_daemon->pause();
        std::vector<std::shared_ptr<const ToneImage>> changes;
        for (int i = 0; i < 50; ++i) {
            changes.push_back(tone(400 + 7.3 * i, 10));
            sound->playLooping(changes.back());
            QTest::qWait(100);
        }
        const std::int64_t resumedAt = monotonicUsec();
        m_daemon->resume();
        const auto newest = samplesOf(*changes.back());
        std::size_t start = 0;
        QVERIFY2(waitFor([&] {
                     const auto& r = rec.bytes();
                     start = firstLoopStartFrom(r, 0, newest, 4096);
                     return start < r.size();
                 }),
                 "the newest tone plays from its first frame");
        QTest::qWait(500);
        // Nothing of the tones in between: from the old tone (or silence) straight to the
        // newest's frame 0.
        const auto& r = rec.bytes();
        for (std::size_t i = 0; i + 1 < changes.size(); ++i) {
            const auto between = samplesOf(*changes[i]);
            QVERIFY2(longestRunAnyPhase(r, 0, between) < 64,
                     qPrintable(QStringLiteral("change %1 of 50 was heard").arg(i + 1)));
        }
        QVERIFY2(waitFor([&] { return heard.times().size() == 2; }, 3000),
                 qPrintable(QStringLiteral("%1 ToneHeard").arg(heard.times().size())));
        QTest::qWait(500);
        const auto times = heard.times();
        QCOMPARE(times.size(), std::size_t{2});
        // The server's clock may put it up to a period before it ran again (the cycle
        // that catches up last); never the stall's seconds.
        QVERIFY(sound->output());
        const std::int64_t period = std::int64_t(sound->output()->periodFrames) * 1'000'000 /
                                    std::int64_t(sound->output()->rate);
        QVERIFY2(std::int64_t(times[1]) >= resumedAt - period - 2'000,
                 qPrintable(QStringLiteral("announced %1 ms before the server ran again")
                                .arg(double(resumedAt - std::int64_t(times[1])) / 1e3)));
    }

    // The period falls while changes run (a smaller one forced mid-run): a later tone may
    // then be heard at a time before the last one announced, and every tone heard is
    // announced all the same.
    void everyHeardToneAnnouncedWhenTheLatencyFalls()
    {
        const QString dir = m_dir->path();
        auto sound = nativeService(dir);
        HeardLog heard;
        sound->setToneHeardHandler(heard.handler());
        sound->playLooping(tone(300, 0));
        QVERIFY(waitFor([&] { return heard.times().size() == 1; }));
        QVERIFY(pwTool(dir, QStringLiteral("pw-metadata"),
                       {"-n", "settings", "0", "clock.force-quantum", "2048"}));
        QVERIFY(waitFor([&] { return sound->output() && sound->output()->periodFrames == 2048; }));
        // Changes 60 ms apart, more than a period even at 2048 frames: every one is heard.
        constexpr int Changes = 30;
        for (int i = 0; i < Changes; ++i) {
            if (i == Changes / 2)
                QVERIFY(pwTool(dir, QStringLiteral("pw-metadata"),
                               {"-n", "settings", "0", "clock.force-quantum", "256"}));
            sound->playLooping(tone(400 + 11.1 * i, 0));
            QTest::qWait(60);
        }
        QVERIFY(waitFor([&] { return heard.times().size() >= 1 + Changes; }, 5000));
        QTest::qWait(300);
        const auto times = heard.times();
        QCOMPARE(times.size(), std::size_t{1 + Changes});
        pwTool(dir, QStringLiteral("pw-metadata"),
               {"-n", "settings", "0", "clock.force-quantum", "0"});
    }

    // The stream says who plays it, asks the graph for the tone's rate (the test's graph
    // is held at 44100 Hz), and the probe and output() give the graph's period.
    void identityRateAndPeriod_data()
    {
        QTest::addColumn<int>("latencyMs");
        QTest::addColumn<int>("quantum"); // expected graph period, 0: the graph's own
        QTest::newRow("the graph's own period") << 0 << 0;
        // 6 ms are 265 frames; the graph runs in periods of a power of two at most that.
        QTest::newRow("--latency=6: 256 frames") << 6 << 256;
    }

    void identityRateAndPeriod()
    {
        QFETCH(int, latencyMs);
        QFETCH(int, quantum);
        SoundServiceOptions options;
        if (latencyMs > 0)
            options.latencyMs = std::uint32_t(latencyMs);
        auto sound = nativeService(m_dir->path(), options);
        sound->playLooping(tone(440, 0));
        QVERIFY(waitFor([&] { return sound->output().has_value() && sound->buffer(); }));
        // As a PulseAudio mixer sees it: the same as the PulseAudio client's stream.
        QString list;
        QVERIFY(m_daemon->pactl({"list", "sink-inputs"}, &list));
        for (const char* property :
             {"application.name = \"Tonvara\"", "application.id = \"org.example.Tonvara\"",
              "application.icon_name = \"org.example.Tonvara\"", "media.role = \"test\"",
              "node.rate = \"1/44100\""})
            QVERIFY2(list.contains(QLatin1String(property)),
                     qPrintable(QStringLiteral("%1 not in:\n%2").arg(property, list)));
        const auto output = *sound->output();
        QCOMPARE(output.rate, SampleRate);
        if (quantum > 0)
            QCOMPARE(int(output.periodFrames), quantum);
        else
            QVERIFY(output.periodFrames >= 256);
        QCOMPARE(sound->buffer()->requestFrames, output.periodFrames);
        const auto timing = sound->timing();
        QVERIFY(timing.has_value());
        qInfo("graph at %u Hz, period %u frames; delay %llu us, queued %lld frames", output.rate,
              output.periodFrames, static_cast<unsigned long long>(timing->delayUsec),
              static_cast<long long>(timing->queuedFrames));
        QVERIFY(timing->delayUsec < 200'000);
    }
};

QTEST_GUILESS_MAIN(NativeSoundTest)
#include "tst_native_sound.moc"
