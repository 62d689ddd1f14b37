// The PulseAudio service against a real daemon of its own: what the null sink's monitor
// records while the service plays, replaces, stops, loses its server and finds it again.
//
// Each test starts a private daemon (scripts/lib/pulse-daemon) in a temporary folder, so
// no other test plays into the sink it records. The monitor is recorded as s16le; the U8
// stream reaches the sink unscaled, so every low byte is 0 and (s >> 8) + 128 gives back
// the bytes of the image. Silence records as 128, the tones' zero line is 127.

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/prctl.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "tone/pulse_sound_service.h"
#include "tone/tone_image.h"
#include "tone/wave_reader.h"

using namespace tonvara;

namespace {

constexpr int DataWaitMs = 30'000; // generous: the machine may be loaded
constexpr std::uint8_t Silence = 128;

bool waitFor(const std::function<bool()>& condition, int timeoutMs = DataWaitMs)
{
    for (int waited = 0;; waited += 100) {
        if (condition())
            return true;
        if (waited >= timeoutMs)
            return false;
        QTest::qWait(100);
    }
}

QString sourceDir()
{
    return qEnvironmentVariable("TONVARA_SOURCE_DIR");
}

// A daemon or recorder must not outlive a test that crashed.
void dieWithTest(QProcess& process)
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

std::span<const std::uint8_t> samplesOf(const ToneImage& image)
{
    return playableSamples(std::span<const std::uint8_t>(image.bytes)).value();
}

// How many bytes from `from` on follow `loop` played round and round from `phase`.
std::size_t loopRun(const std::vector<std::uint8_t>& rec, std::size_t from,
                    std::span<const std::uint8_t> loop, std::size_t phase)
{
    std::size_t n = 0;
    for (std::size_t i = from; i < rec.size(); ++i, ++n) {
        if (rec[i] != loop[(phase + n) % loop.size()])
            break;
    }
    return n;
}

std::size_t firstSound(const std::vector<std::uint8_t>& rec, std::size_t from = 0)
{
    const auto it =
        std::find_if(rec.begin() + static_cast<std::ptrdiff_t>(std::min(from, rec.size())),
                     rec.end(), [](std::uint8_t b) { return b != Silence; });
    return static_cast<std::size_t>(it - rec.begin());
}

// Where `loop` starts playing at its first frame, at or at most a few frames before
// `notAfter`, running on for at least `length` bytes; rec.size() if nowhere.
std::size_t loopStart(const std::vector<std::uint8_t>& rec, std::size_t notAfter,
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
std::size_t longestRunAnyPhase(const std::vector<std::uint8_t>& rec, std::size_t from,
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
bool holdsLoop(const std::vector<std::uint8_t>& rec, std::size_t from,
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

std::shared_ptr<const ToneImage> unreadable(const std::shared_ptr<const ToneImage>& image)
{
    auto broken = std::make_shared<ToneImage>(*image);
    broken->bytes[8] = 'X'; // "WAVE" -> "XAVE"
    return broken;
}

} // namespace

Q_DECLARE_METATYPE(std::shared_ptr<const tonvara::ToneImage>)

class PulseSoundTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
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
        // a gap that says nothing about the service: such a run is repeated.
        constexpr int Attempts = 3;
        for (int attempt = 1;; ++attempt) {
            std::uint64_t underruns = 0;
            const QString failure = replaceThenStop(next, stopByUnreadable, underruns);
            if (failure.isEmpty())
                return;
            if (underruns == 0 || attempt == Attempts)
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
        PulseSoundService sound(daemon->server().toStdString());
        {
            Recording rec(daemon->server(), dir.filePath(QStringLiteral("before.raw")));
            QVERIFY(rec.started());
            sound.playLooping(image);
            QVERIFY2(waitFor([&] { return holdsLoop(rec.bytes(), 0, samples, 1); }),
                     "the tone plays before the daemon dies");
            QVERIFY(sound.isConnected());
            daemon->kill();
        }
        QVERIFY2(waitFor([&] { return !sound.isConnected(); }), "the loss is noticed");

        daemon = std::make_unique<Daemon>(dir.path());
        QVERIFY(daemon->start());
        Recording rec(daemon->server(), dir.filePath(QStringLiteral("after.raw")));
        QVERIFY(rec.started());
        QVERIFY2(waitFor([&] { return holdsLoop(rec.bytes(), 0, samples, 1); }),
                 "the tone plays on the new daemon");
        QVERIFY(sound.isConnected());
        QCOMPARE(rec.nonZeroLowBytes(), 0);
        QCOMPARE(daemon->sinkInputs().size(), qsizetype{1});
    }

    // Nothing listens at first: the calls return without a server and nothing plays;
    // once a daemon appears the tone that is on plays.
    void playsOnceServerAppears()
    {
        const auto image = tone(880, 45);
        const auto samples = samplesOf(*image);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        Daemon daemon(dir.path());

        PulseSoundService sound(daemon.server().toStdString());
        sound.playLooping(tone(300, 0));
        sound.stop();
        sound.playLooping(image);
        QVERIFY(!sound.isConnected());
        QVERIFY(!sound.timing());

        QVERIFY(daemon.start());
        Recording rec(daemon.server(), dir.filePath(QStringLiteral("monitor.raw")));
        QVERIFY(rec.started());
        QVERIFY2(waitFor([&] { return holdsLoop(rec.bytes(), 0, samples, 1); }),
                 "the tone plays once the daemon is there");
        QVERIFY(sound.isConnected());
        QCOMPARE(rec.nonZeroLowBytes(), 0);
    }

    // Destroying the service ends its stream, with the server there or gone.
    void destructionEndsTheStream()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        Daemon daemon(dir.path());
        QVERIFY(daemon.start());
        auto sound = std::make_unique<PulseSoundService>(daemon.server().toStdString());
        sound->playLooping(tone(440, 0));
        QVERIFY(waitFor([&] { return daemon.sinkInputs().size() == 1; }));
        sound.reset();
        QVERIFY(waitFor([&] { return daemon.sinkInputs().isEmpty(); }));

        // Lost server: the service is between retries when it goes.
        sound = std::make_unique<PulseSoundService>(daemon.server().toStdString());
        sound->playLooping(tone(440, 0));
        QVERIFY(waitFor([&] { return sound->isConnected(); }));
        daemon.kill();
        QVERIFY(waitFor([&] { return !sound->isConnected(); }));
        sound.reset(); // must neither hang nor touch the released connection
    }

private:
    // One run of replacesThenStops; the reason it failed, or empty.
    static QString replaceThenStop(const std::shared_ptr<const ToneImage>& next,
                                   bool stopByUnreadable, std::uint64_t& underruns)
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

        PulseSoundService sound(daemon.server().toStdString());
        const auto result = [&](const char* failure) {
            underruns = sound.underruns();
            return failure ? QString::fromUtf8(failure) : QString();
        };
        sound.playLooping(first);

        // Frame 0 of A is (127, 127), so the first sound is where A starts.
        std::size_t aStart = 0;
        if (!waitFor([&] {
                const auto& r = rec.bytes();
                aStart = firstSound(r);
                return aStart < r.size() && loopRun(r, aStart, a, 0) >= 3 * a.size() + 2;
            }))
            return result("no three copies of A in a row from its first frame");
        if (aStart % 2 != 0)
            return result("A starts on a right sample");

        sound.playLooping(next);
        std::size_t bStart = 0;
        if (!waitFor([&] {
                const auto& r = rec.bytes();
                const std::size_t aEnd = aStart + loopRun(r, aStart, a, 0);
                if (aEnd == r.size())
                    return false; // A still playing
                bStart = loopStart(r, aEnd, b, std::max<std::size_t>(b.size() + 2, 44100));
                return bStart < r.size();
            }))
            return result("the replacement does not follow A from its own first frame");
        if (bStart - aStart < 3 * a.size())
            return result("fewer than three copies of A before the replacement");

        if (stopByUnreadable)
            sound.playLooping(unreadable(first));
        else
            sound.stop();
        std::size_t bEnd = 0;
        if (!waitFor([&] {
                const auto& r = rec.bytes();
                bEnd = bStart + loopRun(r, bStart, b, 0);
                return r.size() - bEnd >= 88200;
            }))
            return result("the replacement does not end");
        const auto& r = rec.bytes();
        if (!std::all_of(r.begin() + static_cast<std::ptrdiff_t>(bEnd), r.end(),
                         [](std::uint8_t sample) { return sample == Silence; }))
            return result("sound after the stop");
        if (rec.nonZeroLowBytes() != 0)
            return result("the samples reached the sink changed");
        return result(nullptr);
    }
};

QTEST_GUILESS_MAIN(PulseSoundTest)
#include "test_pulse_sound.moc"
