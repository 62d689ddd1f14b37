// SPDX-License-Identifier: MIT
#pragma once

// Helpers for tests against a real sound server: a private server of the test's own, the
// program's sound service on it, and a recording of its null sink's monitor, read back as
// the unsigned bytes the program played. CTest runs every sound test once per route, which
// TONVARA_SOUND_ROUTE names: the PulseAudio client on PulseAudio (scripts/lib/pulse-daemon)
// or on PipeWire's PulseAudio service, or the native PipeWire client on PipeWire
// (scripts/lib/pipewire-daemon). The tests reach the service only through its probe.
// Where a loop plays in a recording: support/loop_match.h.

#include <QFile>
#include <QProcess>
#include <QTest>

#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "core/tone_image.h"
#include "core/wave_reader.h"
#include "sound/sound_probe.h"
#include "support/loop_match.h"
#include "support/monitor_recording.h"

namespace tonvara::test {

inline constexpr int DataWaitMs = 30'000; // generous: the machine may be loaded

inline bool waitFor(const std::function<bool()>& condition, int timeoutMs = DataWaitMs)
{
    for (int waited = 0;; waited += 100) {
        if (condition())
            return true;
        if (waited >= timeoutMs)
            return false;
        QTest::qWait(100);
    }
}

inline QString sourceDir()
{
    return qEnvironmentVariable("TONVARA_SOURCE_DIR");
}

// A daemon or recorder must not outlive a test that crashed.
inline void dieWithTest(QProcess& process)
{
    process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

// Sets an environment variable for as long as it lives, then puts back what was there.
class EnvironmentGuard {
public:
    EnvironmentGuard(const char* name, const QString& value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
    {
        qputenv(name, value.toLocal8Bit());
    }
    ~EnvironmentGuard()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    EnvironmentGuard(const EnvironmentGuard&) = delete;
    EnvironmentGuard& operator=(const EnvironmentGuard&) = delete;

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

// The way from the program to the sound server that this run of a test is for.
enum class Route {
    PulseAudio,     // PulseAudio client → PulseAudio
    PipeWirePulse,  // PulseAudio client → PipeWire's PulseAudio service
    PipeWireNative, // PipeWire's own client → PipeWire
};

inline Route route()
{
    const QString name = qEnvironmentVariable("TONVARA_SOUND_ROUTE");
    if (name == QLatin1String("pipewire-native"))
        return Route::PipeWireNative;
    if (name == QLatin1String("pipewire-pulse"))
        return Route::PipeWirePulse;
    return Route::PulseAudio;
}

// Whether the server is PipeWire (through either client).
inline bool onPipeWire()
{
    return route() != Route::PulseAudio;
}

// For messages: the route as a person names it.
inline QString routeName()
{
    switch (route()) {
    case Route::PipeWirePulse:
        return QStringLiteral("PulseAudio client on PipeWire");
    case Route::PipeWireNative:
        return QStringLiteral("PipeWire client on PipeWire");
    case Route::PulseAudio:
        break;
    }
    return QStringLiteral("PulseAudio client on PulseAudio");
}

inline SoundServerChoice clientOfRoute()
{
    return route() == Route::PipeWireNative ? SoundServerChoice::PipeWire
                                            : SoundServerChoice::PulseAudio;
}

// Runs pactl against `server`; true if it succeeded. Its output goes to `output`.
inline bool pactl(const QString& server, const QStringList& arguments, QString* output = nullptr)
{
    QProcess p;
    p.start(QStringLiteral("pactl"), QStringList{QStringLiteral("-s"), server} + arguments);
    const bool ok =
        p.waitForFinished(30'000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (output)
        *output = QString::fromUtf8(p.readAllStandardOutput());
    return ok;
}

// A private sound server (PulseAudio or PipeWire, see onPipeWire()) whose default sink is
// the null sink "tonvara_null"; PulseAudio clients, the recorder and pactl among them,
// reach it at the socket "native" in its folder, PipeWire's own clients at the socket
// "runtime/pipewire-0". The server's script leads a process group of its own (PipeWire is
// four processes), which is killed, stopped or continued as a whole by its id: when the
// object goes, also when a test fails.
class Daemon {
public:
    // How PipeWire's graph chooses its rate: held at the tones' 44100 Hz (clock.force-rate),
    // or as on a desktop, 48000 Hz by default with 44100 Hz allowed, so that the graph
    // follows a stream that asks for it while no other holds it. PulseAudio has one rate.
    enum class Clock { Held, Free };

    explicit Daemon(const QString& dir, Clock clock = Clock::Held) : m_dir(dir), m_clock(clock)
    {
        m_process.setChildProcessModifier([] {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            setsid();
        });
    }
    ~Daemon() { kill(); }
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    // The PulseAudio protocol's address (PulseAudio, or PipeWire's PulseAudio service).
    QString server() const { return QStringLiteral("unix:") + m_dir + QStringLiteral("/native"); }
    QString socketPath() const { return m_dir + QStringLiteral("/native"); }
    // Where the program's service of this route connects.
    QString serviceAddress() const
    {
        return route() == Route::PipeWireNative ? m_dir + QStringLiteral("/runtime/pipewire-0")
                                                : server();
    }
    // PipeWire's own socket (on PipeWire only).
    QString nativeSocket() const { return m_dir + QStringLiteral("/runtime/pipewire-0"); }
    static QString name() { return routeName(); }

    bool start()
    {
        m_process.setStandardOutputFile(m_dir + QStringLiteral("/daemon.log"), QIODevice::Append);
        m_process.setStandardErrorFile(m_dir + QStringLiteral("/daemon.log"), QIODevice::Append);
        const QString script = onPipeWire() ? QStringLiteral("/scripts/lib/pipewire-daemon")
                                            : QStringLiteral("/scripts/lib/pulse-daemon");
        // Ready once the null sink is the default one (PipeWire makes it after starting),
        // which takes well under a second even beside four busy loops. A server that has
        // not got there in 15 s is stuck rather than slow: it is started once more, with
        // longer to get there, and what it logged is shown.
        for (int attempt = 0; attempt < 2; ++attempt) {
            QStringList arguments{m_dir};
            if (onPipeWire() && m_clock == Clock::Free)
                arguments << QStringLiteral("--free-rate");
            m_process.start(sourceDir() + script, arguments);
            if (!m_process.waitForStarted(30'000))
                return false;
            const bool ready = waitFor(
                [this] {
                    QString sink;
                    return m_process.state() == QProcess::Running &&
                           pactl({QStringLiteral("get-default-sink")}, &sink) &&
                           sink.trimmed() == QStringLiteral("tonvara_null");
                },
                attempt == 0 ? 15'000 : 2 * DataWaitMs);
            if (ready)
                return true;
            kill();
            QFile log(m_dir + QStringLiteral("/daemon.log"));
            if (log.open(QIODevice::ReadOnly))
                qWarning("%s not ready (attempt %d); its log ends:\n%s", qPrintable(name()),
                         attempt + 1, log.readAll().right(2000).constData());
        }
        return false;
    }

    void kill()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        signalGroup(SIGKILL);
        m_process.waitForFinished(30'000);
    }

    // Freezes the whole server (kill -STOP) and lets it run again.
    void pause() { signalGroup(SIGSTOP); }
    void resume() { signalGroup(SIGCONT); }

    bool pactl(const QStringList& arguments, QString* output = nullptr) const
    {
        return test::pactl(server(), arguments, output);
    }

    // The daemon's playback streams ("sink inputs"), one line each.
    QStringList sinkInputs() const
    {
        QString out;
        pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")},
              &out);
        return out.split('\n', Qt::SkipEmptyParts);
    }

private:
    void signalGroup(int signal)
    {
        if (const qint64 pid = m_process.processId(); pid > 0)
            ::kill(-static_cast<pid_t>(pid), signal);
    }

    QString m_dir;
    Clock m_clock;
    QProcess m_process;
};

// The program's sound service of this run's route, on `daemon`.
inline std::unique_ptr<ProbedSoundService> makeService(const Daemon& daemon,
                                                       const SoundServiceOptions& options = {})
{
    SoundServiceOptions chosen = options;
    chosen.server = clientOfRoute();
    // PipeWire's client library prefers PIPEWIRE_REMOTE to the socket it is given.
    qunsetenv("PIPEWIRE_REMOTE");
    return makeProbedSoundService(chosen.server, daemon.serviceAddress().toStdString(), chosen);
}

// Records the null sink's monitor (or `source`) through parec into a file and reads it back
// as unsigned bytes. parec is a process of its own: the recording goes on while a test holds
// its own process (kill -STOP), as a listener's would.
class Recording {
public:
    Recording(const QString& server, const QString& file,
              const QString& source = QStringLiteral("tonvara_null.monitor"))
        : m_file(file)
    {
        dieWithTest(m_process);
        m_process.setStandardOutputFile(file);
        m_process.start(QStringLiteral("parec"),
                        {QStringLiteral("-s"), server, QStringLiteral("-d"), source,
                         QStringLiteral("--format=s16le"), QStringLiteral("--rate=44100"),
                         QStringLiteral("--channels=2"), QStringLiteral("--raw"),
                         QStringLiteral("--latency-msec=50")});
    }
    ~Recording()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(30'000);
        }
    }
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    // Waits until the recorder delivers sound, so nothing played later is missed.
    bool started()
    {
        return m_process.waitForStarted(30'000) && waitFor([this] { return !bytes().empty(); });
    }

    // Everything recorded so far, one byte per sample.
    const std::vector<std::uint8_t>& bytes()
    {
        if (!m_reader.isOpen())
            m_reader.open(QIODevice::ReadOnly);
        m_pending += m_reader.readAll();
        const qsizetype whole = m_pending.size() - m_pending.size() % 2;
        m_nonZeroLowBytes += appendPlayedSamples(
            std::span(reinterpret_cast<const std::uint8_t*>(m_pending.constData()),
                      std::size_t(whole)),
            m_samples);
        m_pending.remove(0, whole);
        return m_samples;
    }

    // Samples whose s16 value was not a whole U8 step: scaled or converted sound.
    int nonZeroLowBytes() const { return m_nonZeroLowBytes; }

private:
    QString m_file;
    QProcess m_process;
    QFile m_reader{m_file};
    QByteArray m_pending;
    std::vector<std::uint8_t> m_samples;
    int m_nonZeroLowBytes = 0;
};

inline std::span<const std::uint8_t> samplesOf(const ToneImage& image)
{
    return playableSamples(std::span<const std::uint8_t>(image.bytes)).value();
}

// The ToneHeard times a service reports, as a window's handler would receive them, or every
// Heard report.
class HeardLog {
public:
    SoundService::ToneHeardHandler handler()
    {
        return [this](std::uint64_t usec) {
            std::lock_guard lock(m_mutex);
            m_times.push_back(usec);
        };
    }
    SoundService::HeardHandler heardHandler()
    {
        return [this](const SoundService::Heard& heard) {
            std::lock_guard lock(m_mutex);
            m_heard.push_back(heard);
        };
    }
    std::vector<std::uint64_t> times() const
    {
        std::lock_guard lock(m_mutex);
        return m_times;
    }
    std::vector<SoundService::Heard> heard() const
    {
        std::lock_guard lock(m_mutex);
        return m_heard;
    }
    // The reports of `tag`.
    std::vector<SoundService::Heard> of(std::uint64_t tag) const
    {
        std::lock_guard lock(m_mutex);
        std::vector<SoundService::Heard> found;
        for (const auto& h : m_heard)
            if (h.tag == tag)
                found.push_back(h);
        return found;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::uint64_t> m_times;
    std::vector<SoundService::Heard> m_heard;
};

} // namespace tonvara::test
