// SPDX-License-Identifier: MIT
// The sound service against a real server of its own: what the null sink's monitor
// records while the service plays, replaces, stops, loses its server and finds it again,
// is moved to another sink, shares the processor with busy loops, or meets a server that
// stops reading. CTest runs it once per route: the PulseAudio client on PulseAudio and on
// PipeWire, and PipeWire's own client on PipeWire (makeService, sound_support.h).
//
// Each test starts a private server (scripts/lib/pulse-daemon or pipewire-daemon) in a
// temporary folder, so no other test plays into the sink it records. The monitor is recorded as
// s16le; the U8 stream reaches the sink unscaled, so every low byte is 0 and (s >> 8) + 128 gives
// back the bytes of the image. Silence records as 128, the tones' zero line is 127.

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <pulse/pulseaudio.h>
#include <sys/prctl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/play_time.h"
#include "core/sound_log.h"
#include "core/tone_image.h"
#include "core/wave_reader.h"
#include "support/monitor_recording.h"
#include "support/sound_support.h"

using namespace tonvara;
using namespace tonvara::test;

namespace {

std::shared_ptr<const ToneImage> tone(double frequency, double phase)
{
    return buildToneImage({frequency, frequency * 1.5, phase, phase, 100, 90});
}

// A WAVE image around `data`, laid out as the builder's.
std::shared_ptr<const ToneImage> waveImage(const std::vector<std::uint8_t>& data)
{
    auto image = std::make_shared<ToneImage>();
    const auto header = waveHeader();
    image->bytes.assign(header.begin(), header.end());
    const auto size = static_cast<std::uint32_t>(data.size());
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            image->bytes[at + static_cast<std::size_t>(i)] =
                static_cast<std::uint8_t>(v >> (8 * i));
    };
    put32(4, size + 38);
    put32(42, size);
    image->bytes.insert(image->bytes.end(), data.begin(), data.end());
    return image;
}

// 1001 frames of two ramps: far shorter than what the server keeps queued, and not a
// divisor of the server's requests.
std::shared_ptr<const ToneImage> shortLoop()
{
    std::vector<std::uint8_t> data;
    for (int k = 0; k < 1001; ++k) {
        data.push_back(static_cast<std::uint8_t>(10 + (k * 7) % 230));
        data.push_back(static_cast<std::uint8_t>(240 - (k * 3) % 200));
    }
    return waveImage(data);
}

// The process's resident memory in bytes.
long long residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : -1;
}

// Busy loops at normal priority, stopped by their process ids when the object goes.
class BusyLoops {
public:
    explicit BusyLoops(int count)
    {
        for (int i = 0; i < count; ++i) {
            auto& p = m_loops.emplace_back(std::make_unique<QProcess>());
            dieWithTest(*p);
            p->start(QStringLiteral("python3"),
                     {QStringLiteral("-c"), QStringLiteral("while 1: pass")});
        }
    }
    ~BusyLoops()
    {
        for (auto& p : m_loops) {
            p->kill();
            p->waitForFinished(30'000);
        }
    }
    bool running() const
    {
        return std::all_of(m_loops.begin(), m_loops.end(), [](const auto& p) {
            return p->waitForStarted(30'000) && p->state() == QProcess::Running;
        });
    }

private:
    std::vector<std::unique_ptr<QProcess>> m_loops;
};

// A client that stays connected while it moves a stream, as a mixer does. pactl hangs up as
// soon as the server acknowledges a move; pipewire-pulse 0.3.65 then now and then drops the
// request it had still to pass on to the session manager, and the stream stays where it was
// (more often the busier the machine).
class Mixer {
public:
    explicit Mixer(const QString& server)
        : m_loop(pa_mainloop_new()),
          m_context(pa_context_new(pa_mainloop_get_api(m_loop), "tonvara-test-mixer"))
    {
        pa_context_connect(m_context, server.toUtf8().constData(), PA_CONTEXT_NOFLAGS, nullptr);
    }
    ~Mixer()
    {
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        pa_mainloop_free(m_loop);
    }
    Mixer(const Mixer&) = delete;
    Mixer& operator=(const Mixer&) = delete;

    // Handles whatever the server has sent, without waiting.
    void pump()
    {
        while (pa_mainloop_iterate(m_loop, 0, nullptr) > 0) {
        }
    }
    bool connected()
    {
        return waitFor([&] {
                   pump();
                   const pa_context_state_t state = pa_context_get_state(m_context);
                   return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
               }) &&
               pa_context_get_state(m_context) == PA_CONTEXT_READY;
    }
    // Asks the server to move sink input `input` to `sink`; true once it has said yes.
    bool move(std::uint32_t input, const QString& sink)
    {
        int answer = -1;
        pa_operation* op = pa_context_move_sink_input_by_name(
            m_context, input, sink.toUtf8().constData(),
            [](pa_context*, int success, void* to) { *static_cast<int*>(to) = success; }, &answer);
        if (!op)
            return false;
        const bool answered = waitFor([&] {
            pump();
            return pa_operation_get_state(op) != PA_OPERATION_RUNNING;
        });
        pa_operation_unref(op);
        return answered && answer == 1;
    }

private:
    pa_mainloop* m_loop;
    pa_context* m_context;
};

std::shared_ptr<const ToneImage> unreadable(const std::shared_ptr<const ToneImage>& image)
{
    auto broken = std::make_shared<ToneImage>(*image);
    broken->bytes[8] = 'X'; // "WAVE" -> "XAVE"
    return broken;
}

} // namespace

Q_DECLARE_METATYPE(std::shared_ptr<const tonvara::ToneImage>)

class SoundTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The sound layer's own account, for a run that fails: TONVARA_TEST_SOUND_LOG=1.
        if (qEnvironmentVariableIsSet("TONVARA_TEST_SOUND_LOG"))
            setSoundLogSink(
                [](std::string_view line) { qInfo("sound: %.*s", int(line.size()), line.data()); });
        QVERIFY2(!sourceDir().isEmpty(), "TONVARA_SOURCE_DIR is not set");
        QVERIFY(QFile::exists(sourceDir() + QStringLiteral("/scripts/lib/pulse-daemon")));
    }

    void replacesThenStops_data()
    {
        QTest::addColumn<std::shared_ptr<const ToneImage>>("next");
        QTest::addColumn<bool>("stopByUnreadable");
        QTest::newRow("one-second tone, then stop") << tone(660, 90) << false;
        QTest::newRow("loop shorter than the queue, then stop") << shortLoop() << false;
        QTest::newRow("one-second tone, then an unreadable image") << tone(660, 90) << true;
    }

    // A loops gaplessly from its first frame; the replacement starts at its own first
    // frame with nothing of A after it; after the stop only silence.
    void replacesThenStops()
    {
        QFETCH(std::shared_ptr<const ToneImage>, next);
        QFETCH(bool, stopByUnreadable);
        // A stream that ran dry (the machine did not run the sound thread in time) records
        // a gap that says nothing about the service: such a run is repeated. So is one
        // where the recording shows what only the server can have done (see
        // replaceThenStop). A fault of the service's would fail every attempt.
        constexpr int Attempts = 3;
        for (int attempt = 1;; ++attempt) {
            std::uint64_t underruns = 0;
            bool serverSide = false;
            const QString failure = replaceThenStop(next, stopByUnreadable, underruns, serverSide);
            if (failure.isEmpty())
                return;
            if ((underruns == 0 && !serverSide) || attempt == Attempts)
                QFAIL(qPrintable(QStringLiteral("%1 (underruns: %2)").arg(failure).arg(underruns)));
            qWarning("attempt %d: %s after %llu underruns; trying again", attempt,
                     qPrintable(failure), static_cast<unsigned long long>(underruns));
        }
    }

    // The daemon dies while a tone plays and a new one takes its socket: the same service
    // object plays the tone again.
    void playsAgainAfterServerRestart()
    {
        const auto image = tone(523, 0);
        const auto samples = samplesOf(*image);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        auto daemon = std::make_unique<Daemon>(dir.path());
        QVERIFY(daemon->start());
        const auto sound = makeService(*daemon);
        {
            Recording rec(daemon->server(), dir.filePath(QStringLiteral("before.raw")));
            QVERIFY(rec.started());
            sound->playLooping(image);
            QVERIFY2(waitFor([&] { return holdsLoop(rec.bytes(), 0, samples, 1); }),
                     "the tone plays before the daemon dies");
            QVERIFY(sound->isConnected());
            daemon->kill();
        }
        QVERIFY2(waitFor([&] { return !sound->isConnected(); }), "the loss is noticed");

        daemon = std::make_unique<Daemon>(dir.path());
        QVERIFY(daemon->start());
        Recording rec(daemon->server(), dir.filePath(QStringLiteral("after.raw")));
        QVERIFY(rec.started());
        QVERIFY2(waitFor([&] { return holdsLoop(rec.bytes(), 0, samples, 1); }),
                 "the tone plays on the new daemon");
        QVERIFY(sound->isConnected());
        QCOMPARE(rec.nonZeroLowBytes(), 0);
        QCOMPARE(daemon->sinkInputs().size(), qsizetype{1});
    }

    // Nothing listens at first: the calls return without a server and nothing plays;
    // once a daemon appears the tone that is on plays. So also for the automatic choice
    // of back end, as the program makes it, when the program starts before the session's
    // sound server: the first server to answer decides for the run, PipeWire's own
    // protocol for a PipeWire server (also when its PulseAudio service comes with it),
    // the PulseAudio client for PulseAudio.
    void playsOnceServerAppears_data()
    {
        QTest::addColumn<bool>("automatic");
        QTest::newRow("the route's back end") << false;
        QTest::newRow("the automatic choice") << true;
    }

    void playsOnceServerAppears()
    {
        QFETCH(bool, automatic);
        const auto image = tone(880, 45);
        const auto samples = samplesOf(*image);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        Daemon daemon(dir.path());
        // Where the session's servers are, as the automatic choice finds them.
        std::optional<EnvironmentGuard> pipeWire, pulse;
        if (automatic) {
            pipeWire.emplace("PIPEWIRE_REMOTE", daemon.nativeSocket());
            pulse.emplace("PULSE_SERVER", daemon.server());
        }

        const auto sound = automatic ? makeProbedSoundService(SoundServerChoice::Automatic, {})
                                     : makeService(daemon);
        sound->playLooping(tone(300, 0));
        sound->stop();
        sound->playLooping(image);
        QTest::qWait(300);
        QVERIFY(!sound->isConnected());
        QVERIFY(!sound->timing());
        QVERIFY(!sound->output());

        QVERIFY(daemon.start());
        Recording rec(daemon.server(), dir.filePath(QStringLiteral("monitor.raw")));
        QVERIFY(rec.started());
        QVERIFY2(waitFor([&] { return holdsLoop(rec.bytes(), 0, samples, 1); }),
                 "the tone plays once the daemon is there");
        QVERIFY(sound->isConnected());
        QCOMPARE(rec.nonZeroLowBytes(), 0);
        if (!automatic)
            return;
        QString streams;
        QVERIFY(daemon.pactl({QStringLiteral("list"), QStringLiteral("sink-inputs")}, &streams));
        QVERIFY2(streams.contains(QLatin1String("application.name = \"Tonvara\"")),
                 qPrintable(streams));
        // PipeWire marks the streams that its PulseAudio service made for a client.
        QVERIFY2(!streams.contains(QLatin1String("client.api = \"pipewire-pulse\"")),
                 qPrintable(routeName() + QStringLiteral(": played through pipewire-pulse:\n") +
                            streams));
    }

    // The stream as the server sees it: it tells mixers and the desktop's sound settings
    // whose it is, and it has the buffer or period meant for that route.
    //   PulseAudio client: under PipeWire a 25 ms sink (the graph then runs in 1024-frame
    //   periods), under PulseAudio 10 ms, or the latency asked for; always with almost a
    //   second queued beyond the sink. With latency adjusted, the sink gets
    //   (target - 2 * request) / 2 of the target asked for.
    //   PipeWire client: no period shorter than the graph's own (512 frames in the test's
    //   server at 44100 Hz while no stream asks for less), unless one is asked for: 6 ms
    //   gives 256 frames, the largest power of two within it.
    // Either way the output runs at the tone's 44100 Hz, and says so where it knows.
    void streamAsTheServerSeesIt_data()
    {
        QTest::addColumn<int>("latencyMs"); // 0: none asked for
        QTest::newRow("the server's own period") << 0;
        QTest::newRow("6 ms asked for") << 6;
    }

    void streamAsTheServerSeesIt()
    {
        QFETCH(int, latencyMs);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        Daemon daemon(dir.path());
        QVERIFY(daemon.start());
        SoundServiceOptions options;
        if (latencyMs != 0)
            options.latencyMs = std::uint32_t(latencyMs);
        const auto sound = makeService(daemon, options);
        sound->playLooping(tone(440, 0));
        QVERIFY(waitFor([&] { return daemon.sinkInputs().size() == 1; }));
        QString list;
        QVERIFY(daemon.pactl({"list", "sink-inputs"}, &list));
        for (const char* property :
             {"application.name = \"Tonvara\"", "application.id = \"org.example.Tonvara\"",
              "application.icon_name = \"org.example.Tonvara\"", "media.role = \"test\""})
            QVERIFY2(list.contains(QLatin1String(property)),
                     qPrintable(QStringLiteral("%1 not in:\n%2").arg(property, list)));
        // PipeWire marks the streams that its PulseAudio service made for a client.
        if (onPipeWire()) {
            const bool throughPulse =
                list.contains(QLatin1String("client.api = \"pipewire-pulse\""));
            QVERIFY2(throughPulse == (route() == Route::PipeWirePulse),
                     qPrintable(routeName() + QStringLiteral(", the stream:\n") + list));
        }

        // Through PipeWire's PulseAudio service the output's rate is not known (it shows
        // only the sink's own).
        const bool rateTold = route() != Route::PipeWirePulse;
        QVERIFY(
            waitFor([&] { return sound->buffer().has_value() && (sound->output() || !rateTold); }));
        const auto buffer = *sound->buffer();
        QCOMPARE(sound->output().has_value(), rateTold);
        if (rateTold)
            QCOMPARE(sound->output()->rate, std::uint32_t(SampleRate));
        if (route() == Route::PipeWireNative) {
            const auto output = *sound->output();
            const auto period = buffer.requestFrames;
            if (latencyMs != 0)
                QVERIFY2(period == 256, qPrintable(QString::number(period)));
            else
                QVERIFY2(period >= 512, qPrintable(QString::number(period)));
            QCOMPARE(output.periodFrames, period);
            return;
        }
        const long requested = SampleRate; // one second
        const long sinkFrames = (requested - 2 * long(buffer.requestFrames)) / 2;
        // 25 ms, 10 ms; or what was asked for.
        const long expected = latencyMs != 0 ? long(SampleRate) * latencyMs / 1000
                              : onPipeWire() ? 1'102
                                             : 441;
        QVERIFY2(std::abs(sinkFrames - expected) <= 1,
                 qPrintable(QStringLiteral("request %1 frames: a sink of %2 frames")
                                .arg(buffer.requestFrames)
                                .arg(sinkFrames)));
        QVERIFY2(buffer.targetFrames >= requested - 2 * expected,
                 qPrintable(QString::number(buffer.targetFrames)));
    }

    // PipeWire as a desktop runs it: the graph at 48000 Hz by default, 44100 Hz allowed;
    // it changes its rate only while its sink rests (suspended when idle). While another
    // stream holds the graph at 48000 Hz, the tone is resampled, and the output says
    // 48000 Hz (through PipeWire's PulseAudio service it claims no rate). Played alone, the tone's
    // own 44100 Hz wins: the graph follows, the sink gets the image's bytes unchanged, and the
    // output says 44100 Hz.
    void playsAtItsOwnRate()
    {
        if (!onPipeWire())
            QSKIP("PulseAudio's sink runs at the one rate it was made with");
        const auto image = tone(1000, 0);
        const auto samples = samplesOf(*image);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        Daemon daemon(dir.path(), Daemon::Clock::Free);
        QVERIFY(daemon.start());
        const auto outputRate = [](const ProbedSoundService& sound) {
            const auto output = sound.output();
            return output ? output->rate : 0;
        };
        {
            // Another program plays at 48000 Hz first (silence, for as long as it runs).
            QProcess other;
            dieWithTest(other);
            other.start(QStringLiteral("pacat"),
                        {QStringLiteral("-s"), daemon.server(), QStringLiteral("--raw"),
                         QStringLiteral("--format=s16le"), QStringLiteral("--rate=48000"),
                         QStringLiteral("--channels=2"), QStringLiteral("/dev/zero")});
            QVERIFY(other.waitForStarted());
            QVERIFY(waitFor([&] { return daemon.sinkInputs().size() == 1; }));
            QTest::qWait(500);
            const auto sound = makeService(daemon);
            sound->playLooping(image);
            QVERIFY(waitFor([&] { return daemon.sinkInputs().size() == 2; }));
            Recording rec(daemon.server(), dir.filePath(QStringLiteral("shared.raw")));
            QVERIFY(rec.started());
            // The tone reaches the sink resampled...
            QVERIFY2(waitFor([&] {
                         const auto& r = rec.bytes(); // reads on, counting changed samples
                         return firstSound(r) < r.size() && rec.nonZeroLowBytes() > 0;
                     }),
                     qPrintable(QStringLiteral("%1 bytes recorded, sound from %2, samples "
                                               "changed: %3")
                                    .arg(rec.bytes().size())
                                    .arg(firstSound(rec.bytes()))
                                    .arg(rec.nonZeroLowBytes())));
            QVERIFY(!holdsLoop(rec.bytes(), 0, samples, 1));
            // ...and the output says so, or, through PipeWire's PulseAudio service, which
            // shows only the sink's own 44100 Hz, claims no rate.
            const std::uint32_t told = route() == Route::PipeWirePulse ? 0 : 48'000;
            QVERIFY2(
                waitFor([&] { return outputRate(*sound) == told; }, 5000),
                qPrintable(QStringLiteral("the output runs at %1 Hz").arg(outputRate(*sound))));
            other.kill();
            other.waitForFinished();
        }
        // Until the idle sink is suspended (WirePlumber: after 5 s), the graph keeps its rate.
        QVERIFY(waitFor([&] {
            QString sinks;
            daemon.pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")},
                         &sinks);
            return daemon.sinkInputs().isEmpty() && sinks.contains(QLatin1String("SUSPENDED"));
        }));

        const auto sound = makeService(daemon);
        sound->playLooping(image);
        if (route() == Route::PipeWirePulse)
            QVERIFY(waitFor([&] { return sound->isConnected(); }));
        else
            QVERIFY2(
                waitFor([&] { return outputRate(*sound) == SampleRate; }),
                qPrintable(QStringLiteral("the output runs at %1 Hz").arg(outputRate(*sound))));
        // Recorded once the graph follows the tone (the recorder asks for the same rate).
        Recording rec(daemon.server(), dir.filePath(QStringLiteral("alone.raw")));
        QVERIFY(rec.started());
        QVERIFY2(waitFor([&] { return holdsLoop(rec.bytes(), 0, samples, 2); }),
                 "the tone's own bytes at the sink");
        QCOMPARE(rec.nonZeroLowBytes(), 0);
        if (route() == Route::PipeWirePulse)
            QCOMPARE(outputRate(*sound), 0u);
    }

    // The level is the window's. A person turns the stream down and mutes it in a mixer
    // while it plays: that is kept, and the service reports it. The session manager
    // remembers it (on PipeWire, WirePlumber keys it by the media role), yet the next
    // stream plays at full volume, unmuted, and the samples at the sink are the tone's own.
    void playsAtTheWindowsLevel()
    {
        const auto image = tone(523, 0);
        const auto samples = samplesOf(*image);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        Daemon daemon(dir.path());
        QVERIFY(daemon.start());
        using Level = SoundService::StreamLevel;
        {
            const auto sound = makeService(daemon);
            std::atomic<int> news{0};
            sound->setStreamLevelHandler([&] { ++news; });
            sound->playLooping(image);
            QVERIFY(waitFor([&] { return daemon.sinkInputs().size() == 1; }));
            QVERIFY(waitFor([&] { return sound->streamLevel() == Level{1.0, false}; }));
            // The news follows the new level from the sound thread.
            QVERIFY(waitFor([&] { return news > 0; }, 2000));
            // A person's change, once the stream has settled.
            QTest::qWait(2500);
            const QString input = daemon.sinkInputs().first().section('\t', 0, 0);
            QVERIFY(daemon.pactl({"set-sink-input-volume", input, "0.5"}));
            QVERIFY(daemon.pactl({"set-sink-input-mute", input, "1"}));
            QVERIFY2(
                waitFor([&] {
                    const auto level = sound->streamLevel();
                    return level && level->muted && std::abs(level->volume - 0.5) < 0.01;
                }),
                qPrintable(QStringLiteral("reported %1")
                               .arg(sound->streamLevel() ? sound->streamLevel()->volume : -1)));
            QTest::qWait(1000);
            const auto level = sound->streamLevel();
            QVERIFY2(level && level->muted, "the person's change is kept");
            // The session manager stores it a second after the change.
            QTest::qWait(1500);
        }
        QVERIFY(waitFor([&] { return daemon.sinkInputs().isEmpty(); }));
        const auto sound = makeService(daemon);
        Recording rec(daemon.server(), dir.filePath(QStringLiteral("monitor.raw")));
        QVERIFY(rec.started());
        sound->playLooping(image);
        QVERIFY2(waitFor([&] {
                     return holdsLoop(rec.bytes(), 0, samples, 2) &&
                            sound->streamLevel() == Level{1.0, false};
                 }),
                 qPrintable(QStringLiteral("level %1%2; the tone's own samples at the sink: %3")
                                .arg(sound->streamLevel() ? sound->streamLevel()->volume : -1)
                                .arg(sound->streamLevel() && sound->streamLevel()->muted
                                         ? QStringLiteral(", muted")
                                         : QString())
                                .arg(holdsLoop(rec.bytes(), 0, samples, 2))));
        // Still so once the session manager has had its say.
        QTest::qWait(2500);
        const std::size_t later = rec.bytes().size();
        QVERIFY(waitFor([&] { return holdsLoop(rec.bytes(), later, samples, 1); }));
        QCOMPARE(rec.nonZeroLowBytes(), 0);
        QVERIFY(sound->streamLevel() == (Level{1.0, false}));
    }

    // After Stop the stream goes idle (on PipeWire once the stop has lasted a second), so the
    // output may idle or suspend (and PipeWire's graph may change its rate for others);
    // Start plays the tone from its first frame again.
    void idleAfterStop()
    {
        const auto image = tone(523, 0);
        const auto samples = samplesOf(*image);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        Daemon daemon(dir.path());
        QVERIFY(daemon.start());
        const auto sound = makeService(daemon);
        QVERIFY(waitFor([&] { return sound->isConnected(); }));
        QVERIFY2(!sound->isRunning(), "nothing played yet: idle");
        const auto sinkState = [&] {
            QString sinks;
            daemon.pactl({"list", "short", "sinks"}, &sinks);
            for (const QString& line : sinks.split('\n'))
                if (line.section('\t', 1, 1) == QLatin1String("tonvara_null"))
                    return line.section('\t', 4, 4).trimmed();
            return QString();
        };
        for (int round = 0; round < 2; ++round) {
            Recording rec(daemon.server(),
                          dir.filePath(QStringLiteral("monitor%1.raw").arg(round)));
            QVERIFY(rec.started());
            sound->playLooping(image);
            QVERIFY(waitFor([&] { return holdsLoop(rec.bytes(), 0, samples, 1); }));
            QVERIFY(sound->isRunning());
            const std::size_t start = firstSound(rec.bytes());
            QVERIFY(start + 1 < rec.bytes().size());
            QCOMPARE(rec.bytes()[start], samples[0]);
            QCOMPARE(rec.bytes()[start + 1], samples[1]);
            sound->stop();
            QVERIFY2(waitFor([&] { return !sound->isRunning(); }, 2000),
                     "the stream goes idle once the stop is out");
        }
        // With no recorder left on its monitor, nothing keeps the sink running.
        const auto idleSink = [&] { return sinkState() != QLatin1String("RUNNING"); };
        QVERIFY2(waitFor(idleSink, 10'000),
                 qPrintable(QStringLiteral("the sink is %1 after Stop").arg(sinkState())));
    }

    // The server stops (SIGSTOP, the whole server) for 5 s while 50 changes arrive, then
    // runs on: the newest tone plays from its first frame, nothing of the tones in between
    // but the first (handed over as the stall began, before anything could tell), and the
    // announcements after the stall are the newest's, at a time after it ran again.
    void aStallEndsInTheNewestTone()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        Daemon daemon(dir.path());
        QVERIFY(daemon.start());
        const auto sound = makeService(daemon);
        std::mutex mutex;
        std::vector<std::uint64_t> heard;
        sound->setToneHeardHandler([&](std::uint64_t usec) {
            std::lock_guard lock(mutex);
            heard.push_back(usec);
        });
        const auto heardCount = [&] {
            std::lock_guard lock(mutex);
            return heard.size();
        };
        Recording rec(daemon.server(), dir.filePath(QStringLiteral("monitor.raw")));
        QVERIFY(rec.started());
        const auto first = tone(300, 0);
        sound->playLooping(first);
        QVERIFY(waitFor([&] { return holdsLoop(rec.bytes(), 0, samplesOf(*first), 1); }));
        QVERIFY(waitFor([&] { return heardCount() == 1; }));
        QTest::qWait(300);

        daemon.pause();
        QTest::qWait(200); // the stall has begun before the first change
        std::vector<std::shared_ptr<const ToneImage>> changes;
        for (int i = 0; i < 50; ++i) {
            changes.push_back(tone(400 + 7.3 * i, 10));
            sound->playLooping(changes.back());
            QTest::qWait(100);
        }
        const std::int64_t resumedAt = monotonicUsec();
        daemon.resume();
        const auto newest = samplesOf(*changes.back());
        QVERIFY2(waitFor([&] {
                     const auto& r = rec.bytes();
                     for (std::size_t at = firstSound(r); at + 8820 <= r.size(); at += 2)
                         if (r[at] == newest[0] && r[at + 1] == newest[1] &&
                             loopRunLength(r, at, newest, 0) >= 8820)
                             return true;
                     return false;
                 }),
                 "the newest tone plays from its first frame");
        QTest::qWait(1000);
        const auto& r = rec.bytes();
        for (std::size_t i = 1; i + 1 < changes.size(); ++i)
            QVERIFY2(longestRunAnyPhase(r, 0, samplesOf(*changes[i])) < 64,
                     qPrintable(QStringLiteral("change %1 of 50 was heard").arg(i + 1)));
        std::vector<std::uint64_t> after;
        {
            std::lock_guard lock(mutex);
            after.assign(heard.begin() + 1, heard.end());
        }
        QVERIFY2(!after.empty() && after.size() <= 2,
                 qPrintable(QStringLiteral("%1 ToneHeard after the stall").arg(after.size())));
        for (std::uint64_t t : after)
            QVERIFY2(std::int64_t(t) >= resumedAt - 50'000,
                     qPrintable(QStringLiteral("announced %1 ms before the server ran again")
                                    .arg(double(resumedAt - std::int64_t(t)) / 1e3)));
    }

    // Changes at named times, from the corked state: a run of cues at uneven spacings, then
    // a 50 ms gap and a 50 ms burst. In one recording of the monitor, each change's first
    // frame (and each stop's first silent frame) lies as many frames after the first cue's as
    // their times say, within one frame; each is announced once, in order, with its tag, at
    // the time asked for (within 0.5 ms).
    void cuesLandOnTheirFrames()
    {
        const std::vector<std::shared_ptr<const ToneImage>> tones{tone(300, 0), tone(500, 0),
                                                                  tone(700, 0), tone(900, 0)};
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        Daemon daemon(dir.path());
        QVERIFY(daemon.start());
        const auto sound = makeService(daemon);
        HeardLog log;
        sound->setHeardHandler(log.heardHandler());
        QVERIFY2(waitFor([&] { return sound->isConnected() && sound->cueLeadUsec(); }),
                 "the service tells the lead a cue needs");
        const std::int64_t lead = *sound->cueLeadUsec();
        Recording rec(daemon.server(), dir.filePath(QStringLiteral("monitor.raw")));
        QVERIFY(rec.started());

        // Offsets in µs from the first cue; image -1 is a stop.
        const std::vector<std::pair<std::int64_t, int>> plan{
            {0, 0}, {137'400, 1}, {389'100, 2}, {600'000, -1}, {650'000, 3}, {700'000, -1}};
        const std::int64_t t0 = monotonicUsec() + lead + 300'000;
        std::vector<SoundService::Cue> cues;
        for (std::size_t k = 0; k < plan.size(); ++k)
            cues.push_back({t0 + plan[k].first,
                            plan[k].second < 0 ? nullptr : tones[std::size_t(plan[k].second)],
                            101 + k});
        sound->setCues(cues);
        const std::int64_t end = t0 + plan.back().first;
        QVERIFY(waitFor(
            [&] { return monotonicUsec() > end + 500'000 && log.heard().size() >= plan.size(); }));

        // Where each change begins in the recording.
        const auto& r = rec.bytes();
        std::vector<std::size_t> at;
        std::size_t from = firstSound(r);
        QVERIFY2(from < r.size() && from % 2 == 0, "the first cue is heard from a left sample");
        for (std::size_t k = 0; k < plan.size(); ++k) {
            if (k > 0 && plan[k].second >= 0) {
                from = firstLoopStartFrom(r, from, samplesOf(*tones[std::size_t(plan[k].second)]),
                                          2000);
            } else if (k > 0) {
                // The tone before runs up to the stop.
                const auto& before = *tones[std::size_t(plan[k - 1].second)];
                from += loopRunLength(r, from, samplesOf(before), 0);
                from -= from % 2;
            }
            QVERIFY2(from < r.size(), qPrintable(QStringLiteral("change %1 not found").arg(k)));
            at.push_back(from);
        }
        QStringList errors;
        int worst = 0;
        for (std::size_t k = 1; k < plan.size(); ++k) {
            const auto expected =
                std::int64_t(std::llround(double(plan[k].first) * SampleRate / 1e6));
            const auto frames = std::int64_t(at[k] - at[0]) / 2;
            worst = std::max(worst, int(std::llabs(frames - expected)));
            errors << QString::number(frames - expected);
        }
        std::vector<std::int64_t> late;
        {
            const auto heard = log.heard();
            QCOMPARE(heard.size(), plan.size());
            for (std::size_t k = 0; k < plan.size(); ++k) {
                QCOMPARE(heard[k].tag, 101 + k);
                QCOMPARE(heard[k].playing, plan[k].second >= 0);
                late.push_back(std::int64_t(heard[k].monotonicUsec) - cues[k].atUsec);
            }
        }
        std::vector<std::int64_t> sorted = late;
        std::sort(sorted.begin(), sorted.end(),
                  [](auto a, auto b) { return std::llabs(a) < std::llabs(b); });
        qInfo("%s: lead %lld ms; first frames off by %s frames; heard - asked: median %lld us, "
              "largest %lld us",
              qPrintable(Daemon::name()), static_cast<long long>(lead / 1000),
              qPrintable(errors.join(' ')), static_cast<long long>(sorted[sorted.size() / 2]),
              static_cast<long long>(sorted.back()));
        QVERIFY2(worst <= 1,
                 qPrintable(QStringLiteral("first frames off by %1 frames").arg(errors.join(' '))));
        QVERIFY2(std::llabs(sorted.back()) <= 500, "announced within 0.5 ms of the time asked");
        QCOMPARE(rec.nonZeroLowBytes(), 0);
    }

    // The server dies while cues wait and a new one takes its socket: of the cues whose time
    // passed meanwhile only the latest plays, at once, from its first frame, announced with
    // the time it is heard; those still ahead land on their frames and are announced at
    // their times; none is heard twice. (The native client's own test does the same with a
    // move: tst_native_sound.)
    void cuesPendingAcrossARestart()
    {
        if (route() == Route::PipeWireNative)
            QSKIP("the native client's is in tst_native_sound");
        const std::vector<std::shared_ptr<const ToneImage>> tones{
            tone(310, 0), tone(520, 0), tone(730, 0), tone(940, 0), tone(1150, 0)};
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        auto daemon = std::make_unique<Daemon>(dir.path());
        QVERIFY(daemon->start());
        const auto sound = makeService(*daemon);
        HeardLog log;
        sound->setHeardHandler(log.heardHandler());
        QVERIFY(waitFor([&] { return sound->isConnected() && sound->cueLeadUsec(); }));
        sound->playLooping(tone(200, 0), 1);
        QVERIFY(waitFor([&] { return !log.heard().empty(); }));

        // Two cues due while the server is away, three once it is back.
        const std::int64_t start = monotonicUsec();
        const std::int64_t offsets[] = {150'000, 250'000, 3'000'000, 3'150'123, 3'333'333};
        std::vector<SoundService::Cue> cues;
        for (std::size_t k = 0; k < tones.size(); ++k)
            cues.push_back({start + offsets[k], tones[k], 11 + k});
        sound->setCues(cues);
        daemon->kill();
        QVERIFY(waitFor([&] { return !sound->isConnected(); }));
        daemon.reset();
        QTest::qWait(int((cues[1].atUsec - monotonicUsec()) / 1000) + 50);
        const std::int64_t restartAt = monotonicUsec();
        daemon = std::make_unique<Daemon>(dir.path());
        QVERIFY(daemon->start());
        Recording rec(daemon->server(), dir.filePath(QStringLiteral("after.raw")));
        QVERIFY(rec.started());
        QVERIFY(waitFor([&] { return sound->isConnected(); }));
        if (monotonicUsec() + 500'000 > cues[2].atUsec)
            QSKIP("the server came back too late for this test's cues");
        QVERIFY(waitFor([&] { return monotonicUsec() > cues.back().atUsec + 600'000; }));

        std::vector<SoundService::Heard> after;
        {
            for (const auto& h : log.heard())
                if (std::int64_t(h.monotonicUsec) >= restartAt)
                    after.push_back(h);
        }
        QString told;
        {
            for (const auto& h : log.heard())
                told += QStringLiteral(" [%1@%2ms %3]")
                            .arg(h.tag)
                            .arg(double(std::int64_t(h.monotonicUsec) - start) / 1e3)
                            .arg(h.playing);
        }
        told += QStringLiteral(" restart at %1 ms;").arg(double(restartAt - start) / 1e3);
        for (const auto& h : after)
            told += QStringLiteral(" %1@%2ms")
                        .arg(h.tag)
                        .arg(double(std::int64_t(h.monotonicUsec) - start) / 1e3);
        QVERIFY2(after.size() == 4, qPrintable(told));
        QCOMPARE(after[0].tag, cues[1].tag); // the latest that had passed, at once
        for (std::size_t k = 2; k < cues.size(); ++k) {
            QCOMPARE(after[k - 1].tag, cues[k].tag);
            QVERIFY2(std::llabs(std::int64_t(after[k - 1].monotonicUsec) - cues[k].atUsec) <= 500,
                     qPrintable(told));
        }

        const auto& r = rec.bytes();
        std::vector<std::size_t> at;
        for (std::size_t k = 1; k < cues.size(); ++k) {
            at.push_back(
                firstLoopStartFrom(r, at.empty() ? 0 : at.back(), samplesOf(*tones[k]), 2000));
            QVERIFY2(at.back() < r.size(),
                     qPrintable(QStringLiteral("cue %1 not played from its first frame").arg(k)));
        }
        QVERIFY2(longestRunAnyPhase(r, 0, samplesOf(*tones[0])) < 64, "the passed cue was heard");
        for (std::size_t k = 2; k < at.size(); ++k) {
            const auto expected = std::int64_t(
                std::llround(double(cues[k + 1].atUsec - cues[k].atUsec) * SampleRate / 1e6));
            const auto frames = std::int64_t(at[k] - at[k - 1]) / 2;
            QVERIFY2(std::llabs(frames - expected) <= 1,
                     qPrintable(QStringLiteral("cue %1 %2 frames after the one before (asked %3)")
                                    .arg(k + 1)
                                    .arg(frames)
                                    .arg(expected)));
        }
    }

    // Destroying the service ends its stream, with the server there or gone.
    void destructionEndsTheStream()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        Daemon daemon(dir.path());
        QVERIFY(daemon.start());
        auto sound = makeService(daemon);
        sound->playLooping(tone(440, 0));
        QVERIFY(waitFor([&] { return daemon.sinkInputs().size() == 1; }));
        sound.reset();
        QVERIFY(waitFor([&] { return daemon.sinkInputs().isEmpty(); }));

        // Lost server: the service is between retries when it goes.
        sound = makeService(daemon);
        sound->playLooping(tone(440, 0));
        QVERIFY(waitFor([&] { return sound->isConnected(); }));
        daemon.kill();
        QVERIFY(waitFor([&] { return !sound->isConnected(); }));
        sound.reset(); // must neither hang nor touch the released connection
    }

    // The server comes back while a tone is on: the service connects as soon as the
    // server's socket appears, not at its next back-off retry (by then 2 s apart), and
    // the tone plays again.
    void reconnectsWhenTheServerReturns()
    {
        const auto image = tone(523, 0);
        const auto samples = samplesOf(*image);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        auto daemon = std::make_unique<Daemon>(dir.path());
        QVERIFY(daemon->start());
        const auto sound = makeService(*daemon);
        sound->playLooping(image);
        QVERIFY(waitFor([&] { return sound->isConnected(); }));
        daemon->kill();
        QVERIFY(waitFor([&] { return !sound->isConnected(); }));
        QTest::qWait(4000); // the back-off has grown to its longest

        daemon = std::make_unique<Daemon>(dir.path());
        QVERIFY(daemon->start());
        QElapsedTimer sinceAccepting;
        sinceAccepting.start();
        // The back-off's next retry is at least 1.75 s away; the bound leaves room for a
        // loaded machine (the benchmark measures the time itself).
        QVERIFY2(waitFor([&] { return sound->isConnected(); }, 1000),
                 "connected within 1 s of the server accepting connections");
        qInfo("%s: connected %lld ms after the server accepted connections",
              qPrintable(Daemon::name()), static_cast<long long>(sinceAccepting.elapsed()));
        Recording rec(daemon->server(), dir.filePath(QStringLiteral("after.raw")));
        QVERIFY(rec.started());
        QVERIFY2(waitFor([&] { return holdsLoop(rec.bytes(), 0, samples, 1); }),
                 "the tone plays on the new server");
    }

    // The desktop's sound settings move the playing stream to another output: the tone
    // goes on there without a break. Then that output is removed: the program goes on,
    // and the tone plays on the remaining sink.
    void followsTheStreamToAnotherSink()
    {
        const auto image = tone(440, 0);
        const auto samples = samplesOf(*image);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        Daemon daemon(dir.path());
        QVERIFY(daemon.start());
        QString module;
        QVERIFY(daemon.pactl({"load-module", "module-null-sink", "sink_name=tonvara_other",
                              "format=s16le", "rate=44100", "channels=2",
                              "channel_map=front-left,front-right"},
                             &module));
        const auto sound = makeService(daemon);
        Recording first(daemon.server(), dir.filePath(QStringLiteral("first.raw")));
        Recording other(daemon.server(), dir.filePath(QStringLiteral("other.raw")),
                        QStringLiteral("tonvara_other.monitor"));
        QVERIFY(first.started());
        QVERIFY(other.started());
        sound->playLooping(image);
        QVERIFY(waitFor([&] { return holdsLoop(first.bytes(), 0, samples, 1); }));
        QVERIFY(waitFor([&] { return daemon.sinkInputs().size() == 1; }));

        const QString input = daemon.sinkInputs().first().section('\t', 0, 0);
        const std::size_t silentBefore = other.bytes().size();
        const std::size_t movedAt = first.bytes().size();
        QString sinks;
        QVERIFY(daemon.pactl({"list", "short", "sinks"}, &sinks));
        QString otherIndex;
        for (const QString& line : sinks.split('\n'))
            if (line.section('\t', 1, 1) == QLatin1String("tonvara_other"))
                otherIndex = line.section('\t', 0, 0);
        QVERIFY(!otherIndex.isEmpty());
        Mixer mixer(daemon.server());
        QVERIFY(mixer.connected());
        QVERIFY(mixer.move(input.toUInt(), QStringLiteral("tonvara_other")));
        QVERIFY2(waitFor([&] {
                     mixer.pump();
                     const QStringList inputs = daemon.sinkInputs();
                     return inputs.size() == 1 && inputs.first().section('\t', 1, 1) == otherIndex;
                 }),
                 "the server moved the stream");
        // From its first sound on the new sink the tone runs on, at whatever frame it
        // had reached, for two whole loops.
        std::size_t from = 0;
        std::size_t run = 0;
        const bool playsOn = waitFor([&] {
            const auto& r = other.bytes();
            from = firstSound(r, silentBefore);
            from -= from % 2;
            run = longestRunAnyPhase(r, from, samples);
            return run >= 2 * samples.size();
        });
        QVERIFY2(playsOn,
                 qPrintable(QStringLiteral("the tone plays on without a break on the sink it was "
                                           "moved to (there: %1 bytes recorded, sound from %2, "
                                           "longest run %3 of a %4-byte loop; the first sink "
                                           "after the move: %5)")
                                .arg(other.bytes().size())
                                .arg(from)
                                .arg(run)
                                .arg(samples.size())
                                .arg(holdsLoop(first.bytes(), movedAt, samples, 1)
                                         ? QStringLiteral("a whole loop")
                                         : QStringLiteral("no whole loop"))));
        QCOMPARE(other.nonZeroLowBytes(), 0);

        QVERIFY(daemon.pactl({"unload-module", module.trimmed()}));
        const std::size_t unloadedAt = first.bytes().size();
        QVERIFY2(waitFor([&] { return holdsLoop(first.bytes(), unloadedAt, samples, 2); }),
                 "the tone plays on the remaining sink");
        QVERIFY(sound->isConnected());
        // And a new Start plays there from the first frame.
        sound->stop();
        sound->playLooping(image);
        const std::size_t restartedAt = first.bytes().size();
        QVERIFY(waitFor([&] {
            return playsFromFirstFrame(first.bytes(), restartedAt, samples, samples.size());
        }));
    }

    // Four busy loops share the two cores with the sound thread for twenty seconds: the
    // tone plays on with no frame out of place. (The minute-long run with the other
    // players beside it is the breaks benchmark's.)
    void holdsOnABusyMachine()
    {
        // A claim about real time, which holds for the program as it ships; a build that
        // runs several times slower under the sanitizers says nothing about it.
        if (qEnvironmentVariableIsSet("TONVARA_SANITIZED"))
            QSKIP("real-time behaviour under load is tested in the normal build");
        const auto image = tone(440, 0);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        Daemon daemon(dir.path());
        QVERIFY(daemon.start());
        // A break at the sink shows in every recording of its monitor; a frame lost by a
        // recorder shows only in its own. parec's way through the PulseAudio service runs
        // on ordinary threads that the busy loops can hold up; on PipeWire the monitor is
        // also recorded on a real-time thread of this process, and the loop has held if
        // either recording holds it unbroken.
        Recording parec(daemon.server(), dir.filePath(QStringLiteral("monitor.raw")));
        QVERIFY(parec.started());
        std::unique_ptr<NativeRecording> native;
        if (onPipeWire()) {
            native = std::make_unique<NativeRecording>(daemon.nativeSocket().toStdString(),
                                                       "tonvara_null", 50);
            QVERIFY(native->started());
        }
        const auto samples = samplesOf(*image);
        const auto sound = makeService(daemon);
        BusyLoops busy(4);
        QVERIFY(busy.running());
        sound->playLooping(image);

        // From the loop's first sound: how far it ran unbroken, and whether it broke.
        struct Held {
            std::size_t start = 0, run = 0;
            bool broke = false;
        };
        constexpr std::size_t Enough = 20 * 2 * SampleRate;
        const auto held = [&](const std::vector<std::uint8_t>& r) {
            Held h;
            h.start = firstSound(r);
            h.run = h.start < r.size() ? loopRunLength(r, h.start, samples, 0) : 0;
            h.broke = h.run < Enough && h.start < r.size() && h.start + h.run + 4096 < r.size();
            return h;
        };
        Held byParec, byNative;
        waitFor(
            [&] {
                byParec = held(parec.bytes());
                if (native)
                    byNative = held(native->bytes());
                const bool parecDone = byParec.run >= Enough || byParec.broke;
                const bool nativeDone = !native || byNative.run >= Enough || byNative.broke;
                return byParec.run >= Enough || (native && byNative.run >= Enough) ||
                       (parecDone && nativeDone);
            },
            60'000);
        if (byParec.run >= Enough || (native && byNative.run >= Enough))
            return;
        // Say what each recording saw at the break: silence, or the loop at another frame.
        const auto told = [&](const std::vector<std::uint8_t>& r, const Held& h) {
            std::size_t silent = 0;
            for (std::size_t i = h.start + h.run; i < r.size() && r[i] == SilenceSample; ++i)
                ++silent;
            return QStringLiteral("broke after %1 s: %2 silent frames, then %3 bytes of the loop")
                .arg(double(h.run) / (2 * SampleRate))
                .arg(silent / 2)
                .arg(longestRunAnyPhase(r, h.start + h.run + silent, samples));
        };
        QString what = QStringLiteral("%1: recorded by parec, the loop %2")
                           .arg(Daemon::name(), told(parec.bytes(), byParec));
        if (native)
            what += QStringLiteral("; recorded on a real-time thread, %1")
                        .arg(told(native->bytes(), byNative));
        QFAIL(qPrintable(what + QStringLiteral(" (underruns: %1)").arg(sound->underruns())));
    }

    // The server stops reading (kill -STOP) while thousands of changes arrive: the program
    // holds only the newest image, its memory stays put, and once the server runs again
    // the newest tone plays from its first frame.
    void stalledServerCostsNoMemory()
    {
        const auto a = tone(440, 0);
        const auto b = tone(445, 0);
        const auto newest = tone(1234, 30);
        const auto samples = samplesOf(*newest);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        Daemon daemon(dir.path());
        QVERIFY(daemon.start());
        const auto sound = makeService(daemon);
        sound->playLooping(a);
        QVERIFY(waitFor([&] { return sound->isConnected(); }));
        QTest::qWait(1000);
        const long long before = residentBytes();

        daemon.pause();
        for (int i = 0; i < 3000; ++i)
            sound->playLooping(i % 2 ? a : b);
        sound->playLooping(newest);
        QTest::qWait(5000);
        const long long stalled = residentBytes();
        daemon.resume();

        Recording rec(daemon.server(), dir.filePath(QStringLiteral("monitor.raw")));
        QVERIFY(rec.started());
        QVERIFY2(waitFor([&] {
                     return playsFromFirstFrame(rec.bytes(), 0, samples, samples.size() + 2);
                 }),
                 "the newest tone plays from its first frame after the stall");
        const long long after = residentBytes();
        qInfo("%s: resident memory %lld MB before, %lld MB while stalled, %lld MB after",
              qPrintable(Daemon::name()), before >> 20, stalled >> 20, after >> 20);
        QVERIFY2(stalled - before < 10LL << 20, "memory grew while the server was stopped");
        QVERIFY2(after - before < 10LL << 20, "memory grew after the server was stopped");
    }

private:
    // One run of replacesThenStops; the reason it failed, or empty.
    static QString replaceThenStop(const std::shared_ptr<const ToneImage>& next,
                                   bool stopByUnreadable, std::uint64_t& underruns,
                                   bool& serverSide)
    {
        const auto first = tone(440, 0);
        const auto a = samplesOf(*first);
        const auto b = samplesOf(*next);

        QTemporaryDir dir;
        if (!dir.isValid())
            return QStringLiteral("no temporary folder");
        Daemon daemon(dir.path());
        if (!daemon.start())
            return QStringLiteral("the daemon did not start");
        Recording rec(daemon.server(), dir.filePath(QStringLiteral("monitor.raw")));
        if (!rec.started())
            return QStringLiteral("the recorder did not start");

        const auto sound = makeService(daemon);
        const auto result = [&](const char* failure) {
            underruns = sound->underruns();
            return failure ? QString::fromUtf8(failure) : QString();
        };
        sound->playLooping(first);

        // Frame 0 of A is (127, 127), so the first sound is where A starts.
        std::size_t aStart = 0;
        if (!waitFor([&] {
                const auto& r = rec.bytes();
                aStart = firstSound(r);
                return aStart < r.size() && loopRunLength(r, aStart, a, 0) >= 3 * a.size() + 2;
            }))
            return result("no three copies of A in a row from its first frame");
        if (aStart % 2 != 0)
            return result("A starts on a right sample");

        sound->playLooping(next);
        std::size_t bStart = 0;
        if (!waitFor([&] {
                const auto& r = rec.bytes();
                const std::size_t aEnd = aStart + loopRunLength(r, aStart, a, 0);
                if (aEnd == r.size())
                    return false; // A still playing
                bStart = lastLoopStartUpTo(r, aEnd, b, std::max<std::size_t>(b.size() + 2, 44100));
                return bStart < r.size();
            }))
            return result("the replacement does not follow A from its own first frame");
        if (bStart - aStart < 3 * a.size())
            return result("fewer than three copies of A before the replacement");

        if (stopByUnreadable)
            sound->playLooping(unreadable(first));
        else
            sound->stop();
        std::size_t bEnd = 0;
        if (!waitFor([&] {
                const auto& r = rec.bytes();
                bEnd = bStart + loopRunLength(r, bStart, b, 0);
                return r.size() - bEnd >= 88200;
            }))
            return result("the replacement does not end");
        const auto& r = rec.bytes();
        const std::size_t heard = firstSound(r, bEnd);
        if (heard < r.size()) {
            // Where, and whether it is the replacement going on after a hole (a break at
            // the sink) or something else.
            const std::size_t silent = (heard - bEnd) / 2;
            const std::size_t at = heard - heard % 2;
            const std::size_t again = longestRunAnyPhase(r, at, b);
            const bool replacementAgain = again >= 512;
            // How long the stray sound lasts before a tenth of a second of silence.
            constexpr std::size_t TenthOfASecond = 8820;
            std::size_t lastSound = at;
            for (std::size_t i = at; i < r.size() && i - lastSound <= TenthOfASecond; ++i)
                if (r[i] != SilenceSample)
                    lastSound = i;
            const bool strayEnds = r.size() - lastSound > TenthOfASecond;
            const std::size_t strayFrames = (lastSound - at) / 2 + 1;
            // After the stop the service writes nothing (its cursor is empty), and a stop
            // that failed would leave the rest of the queue, most of a second, playing.
            // Two things only the server does: the replacement going on after a hole of
            // silence (the service never writes silence inside a loop, so the sink missed
            // data the server held; PipeWire's graph does so without counting an
            // underrun), and, under PipeWire's PulseAudio service, at most one graph
            // period (1024 frames) of sound at the stop before silence.
            serverSide = (silent > 0 && replacementAgain) ||
                         (route() == Route::PipeWirePulse && strayEnds && strayFrames <= 1024);
            // Eight bytes from the end of the unbroken run: recorded, and as the
            // replacement would have gone on.
            const std::size_t runEnd = bEnd - bEnd % 2;
            const auto eightBytes = [](auto byteAt) {
                QStringList list;
                for (std::size_t i = 0; i < 8; ++i)
                    list << QString::number(byteAt(i));
                return list.join(' ');
            };
            return result(qPrintable(
                QStringLiteral("sound after the stop at recorded frame %1: the replacement ran "
                               "unbroken for %2 frames, then %3 silent frames; then %4 "
                               "(sound for %5 frames; there A runs %6 frames, the "
                               "replacement %7; recorded %8, the replacement would go on %9)")
                    .arg(heard / 2)
                    .arg((bEnd - bStart) / 2)
                    .arg(silent)
                    .arg(replacementAgain
                             ? QStringLiteral("the replacement again for %1 frames").arg(again / 2)
                             : QStringLiteral("not the replacement"))
                    .arg(strayEnds ? QString::number(strayFrames)
                                   : QStringLiteral("%1 or more").arg(strayFrames))
                    .arg(longestRunAnyPhase(r, at, a) / 2)
                    .arg(again / 2)
                    .arg(eightBytes([&](std::size_t i) { return r[runEnd + i]; }))
                    .arg(eightBytes(
                        [&](std::size_t i) { return b[(runEnd - bStart + i) % b.size()]; }))));
        }
        if (rec.nonZeroLowBytes() != 0)
            return result("the samples reached the sink changed");
        return result(nullptr);
    }
};

QTEST_GUILESS_MAIN(SoundTest)
#include "tst_sound.moc"
