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

#include "sound/pulse_sound_service.h"
#include "core/tone_image.h"
#include "core/wave_reader.h"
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
#include "tst_pulse_sound.moc"
