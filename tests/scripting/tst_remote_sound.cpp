// SPDX-License-Identifier: MIT
// The scripting interface against the real sound server, on the route the test's run
// says: a scripted Start and SetValue reach the sink as the typed tone does, from its
// first frame, and each new tone is announced by ToneHeard with a time that lies between
// the call and the sound.

#include <QRegularExpression>
#include <QTemporaryDir>

#include "core/play_time.h"
#include "core/tone_image.h"
#include "support/session_bus.h"
#include "support/sound_support.h"
#include "support/test_support.h"
#include "window/remote_control.h"

using namespace tonvara;
using namespace tonvara::test;

class TestRemoteSound : public QObject {
    Q_OBJECT

private slots:
    void scriptedTonesReachTheSinkAndAreAnnounced()
    {
        QTemporaryDir dir;
        Daemon daemon(dir.path());
        QVERIFY2(daemon.start(), qPrintable(Daemon::name() + " did not start"));
        RecordingReporter reporter;
        const auto sound = makeService(daemon);
        TMainForm form(*sound);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QVERIFY(QTest::qWaitFor([&] { return form.isReady(); }, 5000));
        QVERIFY(waitFor([&] { return sound->isConnected(); }));

        SessionBus bus;
        const QDBusConnection connection =
            QDBusConnection::connectToBus(bus.address(), QStringLiteral("remote-sound"));
        RemoteControl remote(form);
        QVERIFY(remote.registerOn(connection));

        Recording recording(daemon.server(), dir.filePath("monitor.raw"));
        QVERIFY(recording.started());
        QProcess monitor;
        monitor.setProcessEnvironment(bus.environment());
        monitor.start(QStringLiteral("gdbus"),
                      {QStringLiteral("monitor"), QStringLiteral("--session"),
                       QStringLiteral("--dest"), QStringLiteral("org.example.Tonvara")});
        QVERIFY(monitor.waitForStarted());
        QTest::qWait(500); // until it listens

        // Each new tone is announced once, at a moment after its call and within a second
        // of it (the sink's latency and a loaded machine), the later tone later. The script
        // waits for the first announcement, as a script that time-stamps trials does: a
        // tone replaced before its first frame is due is never heard.
        std::vector<std::uint64_t> heard;
        QString seen;
        const QRegularExpression signal(QStringLiteral("ToneHeard \\(uint64 (\\d+),\\)"));
        const auto announced = [&](std::size_t count) {
            return waitFor([&] {
                seen += QString::fromUtf8(monitor.readAllStandardOutput());
                heard.clear();
                for (const auto& m : signal.globalMatch(seen))
                    heard.push_back(m.captured(1).toULongLong());
                return heard.size() >= count;
            });
        };
        const auto beforeStart = std::uint64_t(monotonicUsec());
        QCOMPARE(bus.call(QStringLiteral("Start")).exitCode, 0);
        QVERIFY2(announced(1), qPrintable(seen));
        QTest::qWait(300);
        const auto beforeSet = std::uint64_t(monotonicUsec());
        QCOMPARE(bus.call(QStringLiteral("SetValue"), {"LeftFrequency", "440.0"}).exitCode, 0);
        const auto afterSet = std::uint64_t(monotonicUsec());
        QVERIFY2(announced(2), qPrintable(seen));
        monitor.kill();
        monitor.waitForFinished();
        QCOMPARE(heard.size(), std::size_t(2));
        QVERIFY(heard[0] > beforeStart);
        QVERIFY(heard[0] < beforeSet);
        QVERIFY(heard[1] > beforeSet);
        QVERIFY2(heard[1] < afterSet + 1'000'000,
                 qPrintable(QString("heard %1 us after the call").arg(heard[1] - afterSet)));

        // The scripted 440 Hz is the typed path's tone, played from its first frame.
        const auto typed = buildToneImage({440, 1000, 0, 180, 63, 63});
        QCOMPARE(sound->underruns(), std::uint64_t(0));
        QVERIFY(waitFor([&] {
            return playsFromFirstFrame(recording.bytes(), 0, samplesOf(*typed),
                                       2 * samplesOf(*typed).size());
        }));
        QVERIFY(reporter.messages.isEmpty() && reporter.errors.isEmpty());
        QDBusConnection::disconnectFromBus(QStringLiteral("remote-sound"));
    }
};

QTEST_MAIN(TestRemoteSound)
#include "tst_remote_sound.moc"
