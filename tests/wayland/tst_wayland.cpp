// SPDX-License-Identifier: MIT
// The program under Wayland, on Qt's wayland platform: a headless weston of the test's
// own, started before the application connects to it, with one seat (headless_seat.cpp)
// as a desktop has. The window shows and is activated, plays and stops through a real
// sound server on the route of the run (its null sink's monitor is recorded), and the
// table's copy reaches the Wayland clipboard, read back by wl-paste, another client.

#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QWindow>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/form_access.h"
#include "support/sound_support.h"
#include "support/test_support.h"

using namespace tonvara;
using namespace tonvara::test;

namespace {

// weston --backend=headless-backend.so in a private runtime folder, with the seat module;
// stopped by its process id. Started before QApplication, so plain POSIX calls.
class Compositor {
public:
    ~Compositor() { stop(); }

    bool start()
    {
        char folder[] = "/tmp/tonvara-wayland.XXXXXX";
        if (!mkdtemp(folder))
            return false;
        m_folder = folder;
        const std::string log = m_folder + "/weston.log";
        m_pid = fork();
        if (m_pid < 0)
            return false;
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlives a crashed test
            setenv("XDG_RUNTIME_DIR", folder, 1);
            const std::string logOption = "--log=" + log;
            const std::string modules = std::string("--modules=") + TONVARA_HEADLESS_SEAT;
            execlp("weston", "weston", "--backend=headless-backend.so", "--socket=tonvara-test",
                   "--no-config", "--width=1920", "--height=1080", modules.c_str(),
                   logOption.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        const std::string socket = m_folder + "/tonvara-test";
        for (int i = 0; i < 200; ++i) {
            struct stat info {};
            if (stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
                setenv("XDG_RUNTIME_DIR", m_folder.c_str(), 1);
                setenv("WAYLAND_DISPLAY", "tonvara-test", 1);
                // Only the compositor: no X display to fall back on.
                unsetenv("DISPLAY");
                return true;
            }
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::fprintf(stderr, "weston did not start; its log is %s\n", log.c_str());
        return false;
    }

    void stop()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            for (int i = 0; i < 100 && waitpid(m_pid, nullptr, WNOHANG) != m_pid; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (kill(m_pid, 0) == 0) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, nullptr, 0);
            }
            m_pid = -1;
        }
        if (!m_folder.empty()) {
            QDir(QString::fromStdString(m_folder)).removeRecursively();
            m_folder.clear();
        }
    }

private:
    pid_t m_pid = -1;
    std::string m_folder;
};

struct Output {
    int exitCode = -1;
    QByteArray out;
};

// Runs a Wayland client while this process's event loop goes on, so that the window can
// serve the clipboard it owns.
Output run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return {};
    if (!finished.wait(30000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return {process.exitCode(), process.readAllStandardOutput()};
}

// The window on the real sound service of a private daemon.
struct Lab {
    QTemporaryDir dir;
    Daemon daemon{dir.path()};
    RecordingReporter reporter;
    std::unique_ptr<ProbedSoundService> sound;
    std::unique_ptr<TMainForm> form;

    bool ready()
    {
        if (!dir.isValid() || !daemon.start())
            return false;
        sound = makeService(daemon);
        form = std::make_unique<TMainForm>(*sound);
        form->show();
        // Qt's wayland platform does not claim the activation that qWaitForWindowActive
        // asks for; the compositor gives the window the keyboard all the same.
        if (!QTest::qWaitForWindowExposed(form.get()) ||
            !QTest::qWaitFor([this] { return form->isActiveWindow(); }))
            return false;
        test::access(*form).Timer1Timer();
        return true;
    }

    void click(const char* page, const char* button)
    {
        form->findChild<QTabWidget*>("FreqGenPageControl")
            ->setCurrentWidget(form->findChild<QWidget*>(page));
        QTest::mouseClick(form->findChild<QPushButton*>(button), Qt::LeftButton);
    }

    std::span<const std::uint8_t> samples() const
    {
        return std::span<const std::uint8_t>(test::access(*form).state().SampleBuffer);
    }
};

} // namespace

class TestWayland : public QObject {
    Q_OBJECT

private slots:
    void startsAndShowsItsWindow()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("wayland"));
        Lab lab;
        QVERIFY(lab.ready());
        QVERIFY(lab.form->isVisible());
        QVERIFY(lab.form->windowHandle()->isExposed());
        QCOMPARE(lab.form->windowTitle(), QStringLiteral("Tonvara"));
        QCOMPARE(lab.form->size(), QSize(798, 522));
        // The window asks to be centred, which Wayland leaves to the compositor; showing
        // went on to its end all the same.
        QVERIFY(test::access(*lab.form).state().ControlsReady);
        QCOMPARE(lab.form->fieldText(LeftFreq), QStringLiteral("1000"));
        QVERIFY(lab.reporter.errors.isEmpty() && lab.reporter.messages.isEmpty());
    }

    void playsAndStops()
    {
        Lab lab;
        QVERIFY(lab.ready());
        Recording rec(lab.daemon.server(), lab.dir.filePath("monitor.raw"));
        QVERIFY(rec.started());

        lab.click("FreqGenTabSheet", "StartButton");
        QVERIFY2(waitFor([&] { return holdsLoop(rec.bytes(), 0, lab.samples(), 2); }),
                 "the tone loops at the sink");
        QCOMPARE(rec.nonZeroLowBytes(), 0);

        lab.click("FreqGenTabSheet", "StartButton");
        QCOMPARE(lab.form->findChild<QPushButton*>("StartButton")->text(), QString("Start"));
        // Once the queued sound has drained, a second of silence.
        const std::size_t stoppedAt = rec.bytes().size();
        QVERIFY(waitFor([&] { return rec.bytes().size() >= stoppedAt + 2 * 88200; }));
        const auto& r = rec.bytes();
        QVERIFY2(std::all_of(r.end() - 88200, r.end(),
                             [](std::uint8_t s) { return s == SilenceSample; }),
                 "sound after the stop");
        QVERIFY(lab.reporter.errors.isEmpty() && lab.reporter.messages.isEmpty());
    }

    void copyReachesTheWaylandClipboard()
    {
        Lab lab;
        QVERIFY(lab.ready());
        lab.click("FreqGenTabSheet", "CaptureDataPointToTableButton");
        showInField(*lab.form, LeftFreq, "440.5");
        showInField(*lab.form, RightVolume, "");
        lab.click("FreqGenTabSheet", "CaptureDataPointToTableButton");
        lab.click("DataTableTabSheet", "CopyTableToClipboardButton");

        const Output types = run("wl-paste", {"--list-types"});
        QCOMPARE(types.exitCode, 0);
        QVERIFY2(types.out.split('\n').contains("text/plain;charset=utf-8"), types.out.constData());
        const Output text = run("wl-paste", {"--no-newline", "--type", "text/plain;charset=utf-8"});
        QCOMPARE(text.exitCode, 0);
        QCOMPARE(text.out, QByteArray("1\t1000\t63\t0\t1000\t63\t180\r\n"
                                      "2\t440.5\t63\t0\t1000\t\t180\r\n"));
    }
};

int main(int argc, char* argv[])
{
    Compositor compositor;
    if (!compositor.start())
        return 1;
    int status = 0;
    {
        QApplication app(argc, argv);
        TestWayland test;
        status = QTest::qExec(&test, argc, argv);
    }
    compositor.stop();
    return status;
}

#include "tst_wayland.moc"
