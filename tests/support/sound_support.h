#pragma once

// Helpers for tests against a real PulseAudio daemon: a private daemon of the test's own
// (scripts/lib/pulse-daemon) and a recording of its null sink's monitor, read back as
// the unsigned bytes the program played.

#include <QFile>
#include <QProcess>
#include <QTest>

#include <sys/prctl.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/tone_image.h"
#include "core/wave_reader.h"

namespace tonvara::test {

inline constexpr int DataWaitMs = 30'000; // generous: the machine may be loaded
inline constexpr std::uint8_t Silence = 128;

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

// A private PulseAudio daemon with the null sink "tonvara_null", socket in its folder.
// Killed by its process id when the object goes, also when a test fails.
class Daemon {
public:
    explicit Daemon(const QString& dir) : m_dir(dir) { dieWithTest(m_process); }
    ~Daemon() { kill(); }
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    QString server() const { return QStringLiteral("unix:") + m_dir + QStringLiteral("/native"); }

    bool start()
    {
        m_process.setStandardOutputFile(m_dir + QStringLiteral("/daemon.log"), QIODevice::Append);
        m_process.setStandardErrorFile(m_dir + QStringLiteral("/daemon.log"), QIODevice::Append);
        m_process.start(sourceDir() + QStringLiteral("/scripts/lib/pulse-daemon"), {m_dir});
        if (!m_process.waitForStarted(30'000))
            return false;
        return waitFor([this] {
            QProcess info;
            info.start(QStringLiteral("pactl"),
                       {QStringLiteral("-s"), server(), QStringLiteral("info")});
            return m_process.state() == QProcess::Running && info.waitForFinished(30'000) &&
                   info.exitStatus() == QProcess::NormalExit && info.exitCode() == 0;
        });
    }

    void kill()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished(30'000);
    }

    // The daemon's playback streams ("sink inputs"), one line each.
    QStringList sinkInputs() const
    {
        QProcess list;
        list.start(QStringLiteral("pactl"),
                   {QStringLiteral("-s"), server(), QStringLiteral("list"), QStringLiteral("short"),
                    QStringLiteral("sink-inputs")});
        list.waitForFinished(30'000);
        return QString::fromUtf8(list.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    }

private:
    QString m_dir;
    QProcess m_process;
};

// Records the null sink's monitor into a file and reads it back as unsigned bytes.
class Recording {
public:
    Recording(const QString& server, const QString& file) : m_file(file)
    {
        dieWithTest(m_process);
        m_process.setStandardOutputFile(file);
        m_process.start(QStringLiteral("parec"),
                        {QStringLiteral("-s"), server, QStringLiteral("-d"),
                         QStringLiteral("tonvara_null.monitor"), QStringLiteral("--format=s16le"),
                         QStringLiteral("--rate=44100"), QStringLiteral("--channels=2"),
                         QStringLiteral("--raw"), QStringLiteral("--latency-msec=50")});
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
        for (qsizetype i = 0; i < whole; i += 2) {
            const auto low = static_cast<std::uint8_t>(m_pending[i]);
            const auto high = static_cast<std::int8_t>(m_pending[i + 1]);
            if (low != 0)
                ++m_nonZeroLowBytes;
            m_samples.push_back(static_cast<std::uint8_t>(high + 128));
        }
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

// How many bytes from `from` on follow `loop` played round and round from `phase`.
inline std::size_t loopRun(const std::vector<std::uint8_t>& rec, std::size_t from,
                    std::span<const std::uint8_t> loop, std::size_t phase)
{
    std::size_t n = 0;
    for (std::size_t i = from; i < rec.size(); ++i, ++n) {
        if (rec[i] != loop[(phase + n) % loop.size()])
            break;
    }
    return n;
}

inline std::size_t firstSound(const std::vector<std::uint8_t>& rec, std::size_t from = 0)
{
    const auto it =
        std::find_if(rec.begin() + static_cast<std::ptrdiff_t>(std::min(from, rec.size())),
                     rec.end(), [](std::uint8_t b) { return b != Silence; });
    return static_cast<std::size_t>(it - rec.begin());
}

// Where `loop` starts playing at its first frame, at or at most a few frames before
// `notAfter`, running on for at least `length` bytes; rec.size() if nowhere.
inline std::size_t loopStart(const std::vector<std::uint8_t>& rec, std::size_t notAfter,
                      std::span<const std::uint8_t> loop, std::size_t length)
{
    // A few bytes of the new loop may equal what the old one would have played next.
    constexpr std::size_t Slack = 64;
    for (std::size_t at = notAfter - notAfter % 2; at + Slack >= notAfter && at < rec.size();
         at -= 2) {
        if (loopRun(rec, at, loop, 0) >= length)
            return at;
        if (at < 2)
            break;
    }
    return rec.size();
}

// The longest run of `loop` (any phase) starting at `from`.
inline std::size_t longestRunAnyPhase(const std::vector<std::uint8_t>& rec, std::size_t from,
                               std::span<const std::uint8_t> loop)
{
    std::size_t best = 0;
    if (from + 1 >= rec.size())
        return 0;
    for (std::size_t phase = 0; phase < loop.size(); phase += 2) {
        if (loop[phase] == rec[from] && loop[phase + 1] == rec[from + 1])
            best = std::max(best, loopRun(rec, from, loop, phase));
    }
    return best;
}

// Holds at least `copies` whole copies of `loop` in a row somewhere after `from`, at
// whatever frame the recording caught it.
inline bool holdsLoop(const std::vector<std::uint8_t>& rec, std::size_t from,
               std::span<const std::uint8_t> loop, std::size_t copies)
{
    for (std::size_t at = firstSound(rec, from); at + 1 < rec.size(); at = firstSound(rec, at)) {
        at -= at % 2; // runs start at a left sample
        const std::size_t run = longestRunAnyPhase(rec, at, loop);
        if (run >= copies * loop.size() + 2)
            return true;
        at += std::max<std::size_t>(run, 2);
    }
    return false;
}

} // namespace tonvara::test
