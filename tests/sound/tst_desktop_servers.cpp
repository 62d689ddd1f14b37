// SPDX-License-Identifier: MIT
// The automatic choice of sound server on desktops as people have them, with real daemons
// started side by side: a PulseAudio daemon that owns the sound beside a PipeWire daemon
// that serves only screen sharing (no session manager, no output); PipeWire with its
// session manager and PulseAudio service; PipeWire with its session manager and no
// PulseAudio service. The program must play where the sound is, so each case records the
// output it should reach and finds the tone there.

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <memory>

#include "core/tone_builder.h"
#include "support/monitor_recording.h"
#include "support/sound_support.h"

using namespace tonvara;
using namespace tonvara::test;

namespace {

// One of the scripts in scripts/lib run in a folder of its own, in a process group of its
// own that is killed as a whole when the object goes.
class ServerScript {
public:
    ServerScript(const QString& script, const QString& dir, const QStringList& options = {})
        : m_dir(dir)
    {
        m_process.setChildProcessModifier([] {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            setsid();
        });
        m_process.setStandardOutputFile(dir + QStringLiteral("/script.log"));
        m_process.setStandardErrorFile(dir + QStringLiteral("/script.log"));
        m_process.start(sourceDir() + QStringLiteral("/scripts/lib/") + script,
                        QStringList{dir} + options);
    }
    ~ServerScript()
    {
        if (const qint64 pid = m_process.processId(); pid > 0)
            ::kill(-static_cast<pid_t>(pid), SIGKILL);
        m_process.waitForFinished(30'000);
    }
    ServerScript(const ServerScript&) = delete;
    ServerScript& operator=(const ServerScript&) = delete;

    // Waits for `ready`, or for the script's own ready mark in its folder.
    bool waitReady(const std::function<bool()>& ready = {})
    {
        // Generous: on a loaded machine WirePlumber and the null sink take their time.
        const bool ok = waitFor(
            [&] {
                return m_process.state() == QProcess::Running &&
                       (ready ? ready() : QFile::exists(m_dir + QStringLiteral("/ready")));
            },
            2 * DataWaitMs);
        if (!ok) {
            QFile log(m_dir + QStringLiteral("/script.log"));
            if (log.open(QIODevice::ReadOnly))
                qWarning("%s", log.readAll().right(2000).constData());
        }
        return ok;
    }

private:
    QString m_dir;
    QProcess m_process;
};

std::shared_ptr<const ToneImage> testTone()
{
    return buildToneImage({440, 660, 0, 90, 100, 90});
}

} // namespace

class DesktopServersTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(!sourceDir().isEmpty(), "TONVARA_SOURCE_DIR is not set"); }

    // A PulseAudio daemon owns the sound (its null sink is the output); beside it a bare
    // PipeWire answers on its own socket with no output at all. The tone must reach the
    // PulseAudio sink.
    void pulseAudioBesideAnIdlePipeWire()
    {
        QTemporaryDir pulseDir, pipeWireDir;
        QVERIFY(pulseDir.isValid() && pipeWireDir.isValid());
        ServerScript pulse(QStringLiteral("pulse-daemon"), pulseDir.path());
        const QString pulseServer =
            QStringLiteral("unix:") + pulseDir.filePath(QStringLiteral("native"));
        QVERIFY(pulse.waitReady([&] { return pactl(pulseServer, {QStringLiteral("info")}); }));
        ServerScript pipeWire(QStringLiteral("pipewire-daemon"), pipeWireDir.path(),
                              {QStringLiteral("--bare")});
        QVERIFY(pipeWire.waitReady());
        const QString pipeWireSocket = pipeWireDir.filePath(QStringLiteral("runtime/pipewire-0"));

        EnvironmentGuard pipeWireRemote("PIPEWIRE_REMOTE", pipeWireSocket);
        EnvironmentGuard pulseRemote("PULSE_SERVER", pulseServer);
        const auto image = testTone();
        Recording rec(pulseServer, pulseDir.filePath(QStringLiteral("monitor.raw")));
        QVERIFY(rec.started());
        const auto sound = makeProbedSoundService(SoundServerChoice::Automatic, {});
        sound->playLooping(image);
        QVERIFY2(waitFor([&] { return holdsLoop(rec.bytes(), 0, samplesOf(*image), 1); }),
                 "the tone plays on the PulseAudio daemon that owns the sound");
        QString streams;
        QVERIFY(
            pactl(pulseServer, {QStringLiteral("list"), QStringLiteral("sink-inputs")}, &streams));
        QVERIFY2(streams.contains(QLatin1String("application.name = \"Tonvara\"")),
                 qPrintable(streams));
    }

    // PipeWire serves the sound: with its PulseAudio service, PipeWire's own protocol is
    // chosen though both sockets answer; without it, also.
    void pipeWireServesTheSound_data()
    {
        QTest::addColumn<bool>("withPulseService");
        QTest::newRow("PipeWire, WirePlumber and the PulseAudio service") << true;
        QTest::newRow("PipeWire and WirePlumber, no PulseAudio service") << false;
    }

    void pipeWireServesTheSound()
    {
        QFETCH(bool, withPulseService);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        ServerScript pipeWire(QStringLiteral("pipewire-daemon"), dir.path(),
                              withPulseService ? QStringList{}
                                               : QStringList{QStringLiteral("--no-pulse")});
        QVERIFY(pipeWire.waitReady());
        const QString socket = dir.filePath(QStringLiteral("runtime/pipewire-0"));
        // Where there is no PulseAudio service its socket stays absent.
        EnvironmentGuard pipeWireRemote("PIPEWIRE_REMOTE", socket);
        EnvironmentGuard pulseRemote("PULSE_SERVER", QStringLiteral("unix:") +
                                                         dir.filePath(QStringLiteral("native")));

        const auto image = testTone();
        NativeRecording rec(socket.toStdString(), "tonvara_null", 30);
        QVERIFY(rec.started());
        const auto sound = makeProbedSoundService(SoundServerChoice::Automatic, {});
        sound->playLooping(image);
        QVERIFY2(waitFor([&] { return holdsLoop(rec.bytes(), 0, samplesOf(*image), 1); }),
                 "the tone plays on PipeWire's output");
        // The stream is a client of PipeWire's own protocol: PipeWire marks those its
        // PulseAudio service made.
        QProcess dump;
        dump.setProcessEnvironment([&] {
            auto env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("PIPEWIRE_REMOTE"), socket);
            return env;
        }());
        dump.start(QStringLiteral("pw-cli"), {QStringLiteral("ls"), QStringLiteral("Client")});
        QVERIFY(dump.waitForFinished(30'000));
        const QString clients = QString::fromUtf8(dump.readAllStandardOutput());
        int ours = 0;
        for (const QString& entry : clients.split(QStringLiteral("\tid "))) {
            if (!entry.contains(QLatin1String("application.name = \"Tonvara\"")))
                continue;
            ++ours;
            QVERIFY2(!entry.contains(QLatin1String("pipewire-pulse")), qPrintable(clients));
        }
        QVERIFY2(ours > 0, qPrintable(clients));
    }
};

QTEST_GUILESS_MAIN(DesktopServersTest)
#include "tst_desktop_servers.moc"
