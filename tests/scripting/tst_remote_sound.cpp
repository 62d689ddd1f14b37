// SPDX-License-Identifier: MIT
// The scripting interface against the real sound server, on the route the test's run
// says: a scripted Start and SetValue reach the sink as the typed tone does, from its
// first frame, and each new tone is announced by ToneHeard with a time that lies between
// the call and the sound, once for a call however often its handlers rebuild the tone;
// ToneHeard reaches the bus while the window's thread is busy.

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <utility>

#include "core/play_time.h"
#include "core/tone_image.h"
#include "support/session_bus.h"
#include "support/sound_support.h"
#include "support/test_support.h"
#include "window/remote_control.h"

using namespace tonvara;
using namespace tonvara::test;

namespace {

// The times of the ToneHeard signals in what `gdbus monitor` printed.
std::vector<std::uint64_t> heardIn(const QString& monitorOutput)
{
    static const QRegularExpression signal(QStringLiteral("ToneHeard \\(uint64 (\\d+),\\)"));
    std::vector<std::uint64_t> heard;
    for (const auto& m : signal.globalMatch(monitorOutput))
        heard.push_back(m.captured(1).toULongLong());
    return heard;
}

// A window playing on a private server of the route, ready, and scripted over a private
// session bus.
struct ScriptedWindow {
    QTemporaryDir dir;
    Daemon daemon{dir.path()};
    RecordingReporter reporter;
    std::unique_ptr<ProbedSoundService> sound;
    std::unique_ptr<TMainForm> form;
    SessionBus bus;
    QDBusConnection connection{QString()};
    std::unique_ptr<RemoteControl> remote;
    QString failure;

    // False, with the reason in `failure`, when any step fails.
    bool start(const QString& connectionName)
    {
        if (!daemon.start())
            return fail(Daemon::name() + QStringLiteral(" did not start"));
        sound = makeService(daemon);
        form = std::make_unique<TMainForm>(*sound);
        form->show();
        if (!QTest::qWaitForWindowExposed(form.get()))
            return fail(QStringLiteral("the window was not shown"));
        if (!QTest::qWaitFor([&] { return form->isReady(); }, 5000))
            return fail(QStringLiteral("the window did not get ready"));
        if (!waitFor([&] { return sound->isConnected(); }))
            return fail(QStringLiteral("the sound service did not connect"));
        connection = QDBusConnection::connectToBus(bus.address(), connectionName);
        remote = std::make_unique<RemoteControl>(*form);
        if (!remote->registerOn(connection))
            return fail(QStringLiteral("the window did not take its name on the bus"));
        return true;
    }

private:
    bool fail(const QString& why)
    {
        failure = why;
        return false;
    }
};

} // namespace

class TestRemoteSound : public QObject {
    Q_OBJECT

private slots:
    void scriptedTonesReachTheSinkAndAreAnnounced()
    {
        ScriptedWindow w;
        QVERIFY2(w.start(QStringLiteral("remote-sound")), qPrintable(w.failure));
        auto& dir = w.dir;
        auto& daemon = w.daemon;
        auto& reporter = w.reporter;
        auto& sound = w.sound;
        auto& bus = w.bus;

        Recording recording(daemon.server(), dir.filePath("monitor.raw"));
        QVERIFY(recording.started());
        QProcess monitor;
        QVERIFY(bus.monitor(monitor));

        // Each new tone is announced once, at a moment after its call and within a second
        // of it (the sink's latency and a loaded machine), the later tone later. The script
        // waits for the first announcement, as a script that time-stamps trials does: a
        // tone replaced before its first frame is due is never heard.
        std::vector<std::uint64_t> heard;
        QString seen;
        const auto announced = [&](std::size_t count) {
            return waitFor([&] {
                seen += QString::fromUtf8(monitor.readAllStandardOutput());
                heard = heardIn(seen);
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

    // A call whose handlers rebuild the tone twice (a volume of 300 is replaced by the
    // limit, 127, one of -5 by 0, and the field's handler runs again on that) restarts the
    // tone once: one ToneHeard a call, and at the sink each new tone from its first frame,
    // once, running on without a second start a period later. A second hand-over within the
    // same period would go unheard, so the calls are many: one falling across the end of a
    // period is among them.
    void limitedValuesRestartTheToneOnceEach()
    {
        ScriptedWindow w;
        QVERIFY2(w.start(QStringLiteral("remote-limited")), qPrintable(w.failure));
        Recording recording(w.daemon.server(), w.dir.filePath("monitor.raw"));
        QVERIFY(recording.started());
        QProcess monitor;
        QVERIFY(w.bus.monitor(monitor));
        QString seen;
        const auto heardCount = [&] {
            seen += QString::fromUtf8(monitor.readAllStandardOutput());
            return heardIn(seen).size();
        };
        QCOMPARE(w.bus.call(QStringLiteral("Start")).exitCode, 0);
        QVERIFY2(waitFor([&] { return heardCount() >= 1; }), qPrintable(seen));
        QTest::qWait(300);
        const std::size_t heardBefore = heardCount();

        constexpr int Calls = 16;
        const QStringList typed{"300.0", "-5.0"};
        const QStringList answered{"(127.0,)", "(0.0,)"};
        const std::shared_ptr<const ToneImage> tones[] = {
            buildToneImage({1000, 1000, 0, 180, 127, 63}),
            buildToneImage({1000, 1000, 0, 180, 0, 63})};
        std::vector<std::size_t> recordedAtCall;
        for (int i = 0; i < Calls; ++i) {
            recordedAtCall.push_back(recording.bytes().size());
            const ClientRun set =
                w.bus.call(QStringLiteral("SetValue"), {"LeftVolume", typed[i % 2]});
            QCOMPARE(set.exitCode, 0);
            QCOMPARE(set.out.trimmed(), answered[i % 2]);
            QTest::qWait(250);
        }
        const std::size_t end = recordedAtCall.back() + std::size_t(SampleRate);
        QVERIFY(waitFor([&] { return recording.bytes().size() > end; }));
        QCOMPARE(heardCount() - heardBefore, std::size_t(Calls));
        monitor.kill();
        monitor.waitForFinished();

        // Each new tone where it first begins after its call runs on for a tenth of a second
        // at least (the calls are a quarter of a second apart): it did not start again.
        const std::vector<std::uint8_t>& rec = recording.bytes();
        for (int i = 0; i < Calls; ++i) {
            const std::span<const std::uint8_t> loop = samplesOf(*tones[i % 2]);
            std::size_t start = rec.size();
            for (std::size_t at = recordedAtCall[std::size_t(i)] & ~std::size_t(1);
                 at + 1 < rec.size(); at += 2) {
                if (loopRunLength(rec, at, loop, 0) >= 200) {
                    start = at;
                    break;
                }
            }
            QVERIFY2(start < rec.size(),
                     qPrintable(QStringLiteral("call %1: the new tone never began").arg(i)));
            const std::size_t run = loopRunLength(rec, start, loop, 0);
            QVERIFY2(run >= SampleRate / 5,
                     qPrintable(QStringLiteral("call %1: the new tone ran %2 frames from its "
                                               "first, then started again or something else "
                                               "played")
                                    .arg(i)
                                    .arg(run / 2)));
        }
        QVERIFY(w.reporter.messages.isEmpty() && w.reporter.errors.isEmpty());
        QDBusConnection::disconnectFromBus(QStringLiteral("remote-limited"));
    }

    // A script that sends calls faster than the window answers them keeps the window's
    // thread busy for seconds; ToneHeard still reaches the bus when the tone starts. Here
    // the window's thread is held outright: once Start's turn has ended (the tone handed
    // to the sound service) it turns no event loop until the monitor has printed the
    // signal (or ten seconds have passed), so a signal that waited for that thread could
    // not be there. Once the thread is free, the window's own receivers get the same time,
    // in their thread.
    void toneHeardReachesTheBusWhileTheWindowIsBusy()
    {
        ScriptedWindow w;
        QVERIFY2(w.start(QStringLiteral("remote-busy")), qPrintable(w.failure));
        auto& reporter = w.reporter;
        auto& form = *w.form;
        auto& bus = w.bus;
        auto& remote = *w.remote;
        QProcess monitor;
        QVERIFY(bus.monitor(monitor));

        // What receivers living in the window's thread get, and on which thread.
        QObject receiver;
        std::vector<std::pair<std::uint64_t, QThread*>> formSignals;
        std::vector<std::pair<std::uint64_t, QThread*>> remoteSignals;
        connect(&form, &TMainForm::toneHeard, &receiver,
                [&](quint64 usec) { formSignals.emplace_back(usec, QThread::currentThread()); });
        connect(&remote, &RemoteControl::ToneHeard, &receiver, [&](qulonglong usec) {
            remoteSignals.emplace_back(usec, QThread::currentThread());
        });

        const auto beforeStart = std::uint64_t(monotonicUsec());
        form.pressStart();
        endTurn();
        QElapsedTimer busy;
        busy.start();
        QString seen;
        while (heardIn(seen).empty() && busy.elapsed() < 10'000) {
            monitor.waitForReadyRead(50); // reads the pipe; runs no event loop
            seen += QString::fromUtf8(monitor.readAllStandardOutput());
        }
        const qint64 busyMs = busy.elapsed();
        const std::vector<std::uint64_t> onBus = heardIn(seen);
        QVERIFY2(onBus.size() == 1,
                 qPrintable(QStringLiteral("%1 ToneHeard on the bus after the window's thread "
                                           "was held %2 ms:\n%3")
                                .arg(onBus.size())
                                .arg(busyMs)
                                .arg(seen)));
        QVERIFY(onBus[0] > beforeStart);
        QVERIFY(formSignals.empty() && remoteSignals.empty());

        QVERIFY(waitFor([&] { return !formSignals.empty() && !remoteSignals.empty(); }));
        QTest::qWait(200);
        seen += QString::fromUtf8(monitor.readAllStandardOutput());
        monitor.kill();
        monitor.waitForFinished();
        QCOMPARE(heardIn(seen).size(), std::size_t(1)); // once, not again through the thread
        for (const auto& received : {formSignals, remoteSignals}) {
            QCOMPARE(received.size(), std::size_t(1));
            QCOMPARE(received[0].first, onBus[0]);
            QCOMPARE(received[0].second, QThread::currentThread());
        }
        QVERIFY(reporter.messages.isEmpty() && reporter.errors.isEmpty());
        QDBusConnection::disconnectFromBus(QStringLiteral("remote-busy"));
    }
};

QTEST_MAIN(TestRemoteSound)
#include "tst_remote_sound.moc"
