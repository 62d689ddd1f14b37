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

    // What `tonvara --remote get OutputLead` says.
    ClientRun remoteLead() const
    {
        return bus.run(
            qEnvironmentVariable("TONVARA_BUILD_DIR") + QStringLiteral("/tonvara"),
            {QStringLiteral("--remote"), QStringLiteral("get"), QStringLiteral("OutputLead")});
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

    // Two 300 ms intervals 500 ms apart, the second at another frequency, asked for ahead
    // through the bus: at the sink each tone starts from its first frame and lasts exactly
    // its 13230 frames, the gap exactly its 22050; Heard says each onset and stop with the
    // time asked for and the values; the window ends showing the last values, stopped.
    void scheduledIntervalsLandOnTheirFrames()
    {
        ScriptedWindow w;
        QVERIFY2(w.start(QStringLiteral("remote-scheduled")), qPrintable(w.failure));
        Recording recording(w.daemon.server(), w.dir.filePath("monitor.raw"));
        QVERIFY(recording.started());
        QProcess monitor;
        QVERIFY(w.bus.monitor(monitor));
        QVERIFY(waitFor([&] { return w.form->outputLead().has_value(); }));
        const ClientRun lead = w.remoteLead();
        QCOMPARE(lead.exitCode, 0);

        const std::int64_t t0 = monotonicUsec() + 600'000;
        const auto at = [&](std::int64_t offsetUsec) { return QString::number(t0 + offsetUsec); };
        QCOMPARE(w.bus.call(QStringLiteral("StartAt"), {at(0)}).exitCode, 0);
        QCOMPARE(w.bus.call(QStringLiteral("StopAt"), {at(300'000)}).exitCode, 0);
        QCOMPARE(w.bus.call(QStringLiteral("SetValueAt"), {"LeftFrequency", "440.0", at(800'000)})
                     .out.trimmed(),
                 QStringLiteral("(440.0,)"));
        QCOMPARE(w.bus.call(QStringLiteral("StartAt"), {at(800'000)}).exitCode, 0);
        QCOMPARE(w.bus.call(QStringLiteral("StopAt"), {at(1'100'000)}).exitCode, 0);

        static const QRegularExpression heardSignal(
            QStringLiteral("Tonvara1\\.Heard \\(uint64 (\\d+), (true|false), ([^)]*)\\)"));
        QString seen;
        std::vector<QRegularExpressionMatch> heard;
        QVERIFY2(waitFor([&] {
                     seen += QString::fromUtf8(monitor.readAllStandardOutput());
                     heard.clear();
                     for (const auto& m : heardSignal.globalMatch(seen))
                         heard.push_back(m);
                     return heard.size() >= 4;
                 }),
                 qPrintable(seen));
        QTest::qWait(300); // nothing more comes
        seen += QString::fromUtf8(monitor.readAllStandardOutput());
        monitor.kill();
        monitor.waitForFinished();
        heard.clear();
        for (const auto& m : heardSignal.globalMatch(seen))
            heard.push_back(m);
        QCOMPARE(heard.size(), std::size_t(4));

        // PipeWire's PulseAudio service places a frame only to about a period in its
        // timing reports (see the manual page's STIMULUS section); the others to the frame.
        const std::int64_t tolerance = route() == Route::PipeWirePulse ? 30'000 : 500;
        const std::int64_t asked[] = {0, 300'000, 800'000, 1'100'000};
        for (int i = 0; i < 4; ++i) {
            const std::int64_t time = heard[std::size_t(i)].captured(1).toLongLong();
            QVERIFY2(std::abs(time - (t0 + asked[i])) <= tolerance,
                     qPrintable(QStringLiteral("Heard %1 is %2 us from the time asked for")
                                    .arg(i)
                                    .arg(time - (t0 + asked[i]))));
            QCOMPARE(heard[std::size_t(i)].captured(2), QString(i % 2 ? "false" : "true"));
        }
        QVERIFY2(heard[0].captured(3).contains("'LeftFrequency': 1000.0"), qPrintable(seen));
        QVERIFY2(heard[2].captured(3).contains("'LeftFrequency': 440.0"), qPrintable(seen));
        QCOMPARE(heard[1].captured(3), QStringLiteral("@a{sd} {}"));

        const auto first = buildToneImage({1000, 1000, 0, 180, 63, 63});
        const auto second = buildToneImage({440, 1000, 0, 180, 63, 63});
        const std::size_t end = std::size_t(2 * SampleRate * 2);
        QVERIFY(waitFor([&] { return recording.bytes().size() > end; }));
        const std::vector<std::uint8_t>& rec = recording.bytes();
        const std::size_t a = firstLoopStartFrom(rec, 0, samplesOf(*first), 2000);
        QVERIFY2(a < rec.size(), "the first interval never began");
        QCOMPARE(firstSound(rec), a); // silence before it
        const auto near = [](std::size_t got, std::size_t frames) {
            const auto want = frames * BlockAlign;
            return got + BlockAlign >= want && got <= want + BlockAlign;
        };
        const std::size_t runA = loopRunLength(rec, a, samplesOf(*first), 0);
        QVERIFY2(near(runA, 13230),
                 qPrintable(QStringLiteral("first tone: %1 frames").arg(runA / 2)));
        const std::size_t b = firstSound(rec, a + runA);
        QVERIFY2(
            near(b - a, 35280),
            qPrintable(QStringLiteral("second onset %1 frames after the first").arg((b - a) / 2)));
        QCOMPARE(firstLoopStartFrom(rec, b, samplesOf(*second), 2000), b);
        const std::size_t runB = loopRunLength(rec, b, samplesOf(*second), 0);
        QVERIFY2(near(runB, 13230),
                 qPrintable(QStringLiteral("second tone: %1 frames").arg(runB / 2)));
        QCOMPARE(firstSound(rec, b + runB), rec.size()); // silent after it

        QVERIFY(!w.form->isPlaying());
        QCOMPARE(w.form->value(LeftFreq), 440.0);
        QCOMPARE(w.form->scheduledCount(), std::size_t(0));
        QVERIFY(w.reporter.messages.isEmpty() && w.reporter.errors.isEmpty());
        QDBusConnection::disconnectFromBus(QStringLiteral("remote-scheduled"));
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
