// SPDX-License-Identifier: MIT
// How long the user-interface thread is held up while the sound server is missing, dies
// and comes back, or has its sink suspended; and how soon the tone is back.
//
// The window runs offscreen on the real sound service of a private sound server, on the
// route TONVARA_SOUND_ROUTE names as the tests do: "pulseaudio" (the PulseAudio client on
// scripts/lib/pulse-daemon), "pipewire-pulse" (the PulseAudio client on
// scripts/lib/pipewire-daemon) or "pipewire-native" (PipeWire's own client on it). A 1 ms timer on
// the user-interface thread records the longest gap between its ticks (the longest time the thread
// could not handle an event), and each click or key press on the window is timed. Daemons, the
// recorder and pactl run from a helper thread, so the measuring thread never waits for them itself.
//
//   build/bench/bench_ui_stalls            (needs TONVARA_SOURCE_DIR or the source tree
//                                           next to the build folder)

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <future>
#include <span>
#include <string>
#include <vector>

#include "sound/sound_probe.h"
#include "support/form_access.h"
#include "support/loop_match.h"
#include "support/monitor_recording.h"
#include "support/test_support.h"
#include "widgets/track_bar.h"
#include "window/main_form.h"

using namespace tonvara;

extern char** environ;

namespace {

std::string sourceDir()
{
    const QByteArray dir = qgetenv("TONVARA_SOURCE_DIR");
    return dir.isEmpty() ? std::string(TONVARA_SOURCE_DIR_DEFAULT) : dir.toStdString();
}

pid_t spawn(const std::vector<std::string>& args, const std::string& output)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Each child leads a process group of its own, so a server of several processes
    // (PipeWire) is killed at once, as a whole.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ) != 0)
        pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

bool run(const std::vector<std::string>& args)
{
    const pid_t pid = spawn(args, "/dev/null");
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

void stop(pid_t& pid)
{
    if (pid > 0) {
        kill(-pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
}

bool onPipeWire()
{
    return qgetenv("TONVARA_SOUND_ROUTE").startsWith("pipewire");
}

bool nativeClient()
{
    return qgetenv("TONVARA_SOUND_ROUTE") == "pipewire-native";
}

struct Daemon {
    std::string dir;
    pid_t pid = -1;
    std::string server() const { return "unix:" + dir + "/native"; }
    // Where the program's service of the route connects.
    std::string serviceAddress() const
    {
        return nativeClient() ? dir + "/runtime/pipewire-0" : server();
    }
    // Starts the daemon and waits until it answers (from the helper thread).
    bool start()
    {
        const bool pipewire = onPipeWire();
        pid = spawn({sourceDir() +
                         (pipewire ? "/scripts/lib/pipewire-daemon" : "/scripts/lib/pulse-daemon"),
                     dir},
                    dir + "/daemon.log");
        // Ready once the null sink is the default one (PipeWire makes it after starting).
        const std::string ready =
            "[ \"$(pactl -s " + server() + " get-default-sink)\" = tonvara_null ]";
        for (int i = 0; i < 300; ++i) {
            if (run({"sh", "-c", ready}))
                return true;
            usleep(100'000);
        }
        return false;
    }
    // Starts recording the null sink's monitor into `file` (raw s16le); stop it by its pid.
    pid_t record(const std::string& file) const
    {
        return spawn({"parec", "-s", server(), "-d", "tonvara_null.monitor", "--format=s16le",
                      "--rate=44100", "--channels=2", "--raw", "--latency-msec=25"},
                     file);
    }
};

// Longest gap between ticks of a 1 ms timer on this thread, and the slowest event
// handler call timed by hand.
class StallProbe {
public:
    StallProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout,
                         [this] { m_longest = std::max(m_longest, m_clock.restart()); });
    }
    void start()
    {
        m_longest = 0;
        m_clock.start();
        m_timer.start();
    }
    qint64 longestGapMs() const { return m_longest; }

    // Runs `work` on a helper thread while this thread keeps handling events.
    template <class F> auto alongside(F work)
    {
        auto future = std::async(std::launch::async, std::move(work));
        while (future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
            QTest::qWait(1);
        return future.get();
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
};

struct Window {
    std::unique_ptr<tonvara::ProbedSoundService> sound;
    TMainForm form{*sound};
    qint64 slowestCallMs = 0;

    explicit Window(const Daemon& daemon)
        : sound(tonvara::makeProbedSoundService(nativeClient()
                                                    ? tonvara::SoundServerChoice::PipeWire
                                                    : tonvara::SoundServerChoice::PulseAudio,
                                                daemon.serviceAddress()))
    {
        form.show();
        if (!QTest::qWaitForWindowExposed(&form))
            qFatal("the window was not shown");
        test::access(form).Timer1Timer();
        form.findChild<QCheckBox*>("FrequencyCheckBox")->setChecked(true);
    }

    template <class F> void timed(F action)
    {
        QElapsedTimer t;
        t.start();
        action();
        slowestCallMs = std::max(slowestCallMs, t.elapsed());
    }

    void pressStart()
    {
        timed([&] {
            QTest::mouseClick(form.findChild<QPushButton*>("StartButton"), Qt::LeftButton);
        });
    }

    void stepSliders(int steps)
    {
        TrackBar* slider = test::sliderOf(form, tonvara::LeftFreq);
        for (int i = 0; i < steps; ++i) {
            timed([&] { slider->setValue(slider->value() + (i % 2 ? -1 : 1)); });
            QTest::qWait(10);
        }
    }
};

// Milliseconds from now until the recording holds 0.1 s of `samples` (at any phase).
qint64 msUntilTone(const std::string& file, const std::vector<std::uint8_t>& samples,
                   QElapsedTimer& since, int timeoutMs)
{
    const test::LoopPhases phases(samples);
    QFile f(QString::fromStdString(file));
    QByteArray raw;
    std::vector<std::uint8_t> rec;
    while (since.elapsed() < timeoutMs) {
        QTest::qWait(5);
        if (!f.isOpen() && !f.open(QIODevice::ReadOnly))
            continue;
        raw += f.readAll();
        const qsizetype whole = raw.size() - raw.size() % 2;
        test::appendPlayedSamples(
            std::span(reinterpret_cast<const std::uint8_t*>(raw.constData()), std::size_t(whole)),
            rec);
        raw.remove(0, whole);
        // A run of 8820 bytes (0.1 s) equal to the loop at some phase; only the phases whose
        // first eight bytes match are tried, so each look takes little of this thread.
        for (std::size_t at = rec.size() >= 9000 ? rec.size() - 9000 : 0; at + 8820 <= rec.size();
             at += 2) {
            if (phases.longestRunAt(rec, at).length >= 8820)
                return since.elapsed();
        }
        if (rec.size() > 20000)
            rec.erase(rec.begin(), rec.end() - 10000);
    }
    return -1;
}

void report(const char* scenario, const StallProbe& probe, const Window& w, qint64 recoverMs)
{
    std::printf("%-44s longest UI gap %4lld ms   slowest handler %4lld ms", scenario,
                static_cast<long long>(probe.longestGapMs()),
                static_cast<long long>(w.slowestCallMs));
    if (recoverMs >= 0)
        std::printf("   0.1 s of tone recorded %5lld ms after the server accepted connections",
                    static_cast<long long>(recoverMs));
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    StallProbe probe;

    {
        QTemporaryDir dir;
        Daemon daemon{dir.path().toStdString()};
        Window w(daemon);
        probe.start();
        for (int i = 0; i < 10; ++i) {
            w.pressStart();
            w.stepSliders(5);
            w.pressStart();
        }
        QTest::qWait(3000); // reconnect attempts go on in the background
        report("no server at start: Start/Stop, slider steps", probe, w, -1);

        w.pressStart();
        probe.start();
        QElapsedTimer since;
        probe.alongside([&] { return daemon.start(); });
        since.start(); // the server accepts connections
        const std::string recording = daemon.dir + "/appears.raw";
        pid_t recorder = daemon.record(recording);
        const qint64 back =
            msUntilTone(recording, test::access(w.form).state().SampleBuffer, since, 20000);
        report("server appears while playing", probe, w, back);
        stop(recorder);
        stop(daemon.pid);
    }

    {
        QTemporaryDir dir;
        Daemon daemon{dir.path().toStdString()};
        if (!daemon.start())
            qFatal("no daemon");
        Window w(daemon);
        w.pressStart();
        QTest::qWait(1000);
        probe.start();
        probe.alongside([&] {
            stop(daemon.pid);
            return true;
        });
        QTest::qWait(500);
        w.stepSliders(20);
        QElapsedTimer since;
        probe.alongside([&] { return daemon.start(); });
        since.start(); // the server accepts connections
        const std::string recording = daemon.dir + "/after.raw";
        pid_t recorder = daemon.record(recording);
        const qint64 back =
            msUntilTone(recording, test::access(w.form).state().SampleBuffer, since, 20000);
        report("server killed while playing, started again", probe, w, back);
        stop(recorder);

        probe.start();
        w.slowestCallMs = 0;
        probe.alongside([&] {
            return run({"pactl", "-s", daemon.server(), "suspend-sink", "tonvara_null", "1"});
        });
        w.stepSliders(20);
        probe.alongside([&] {
            return run({"pactl", "-s", daemon.server(), "suspend-sink", "tonvara_null", "0"});
        });
        w.stepSliders(20);
        report("sink suspended and resumed while playing", probe, w, -1);
        stop(daemon.pid);
    }
    return 0;
}
