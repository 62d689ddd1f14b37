// SPDX-License-Identifier: MIT
// The mixer button starts the desktop's real volume mixer (pavucontrol, installed by
// scripts/setup) on the virtual display, connected to the test's sound server.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QUuid>
#include <csignal>
#include <sys/types.h>

#include "core/mixer_search.h"
#include "support/test_support.h"

using namespace tonvara;
using tonvara::test::Window;

namespace {

// Clicks the mixer button and follows the process that results through /proc and the X window
// tree. A fresh token put into the test's environment is inherited by whatever the click starts,
// so processesWithToken() can pick out that process among others on the machine. Its pid is then
// checked against the expected executable and against the owner of a window titled "Volume
// Control". StartedProcesses uses the same token to end the process when the test function
// returns.
constexpr char TokenName[] = "TONVARA_MIXER_TEST_TOKEN";

// Processes whose environment holds `token`: those this test started.
QList<qint64> processesWithToken(const QByteArray& token)
{
    QList<qint64> found;
    const QByteArray entry = QByteArray(TokenName) + '=' + token;
    for (const QString& name : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = name.toLongLong(&number);
        if (!number)
            continue;
        QFile environ("/proc/" + name + "/environ");
        // The entries are separated by NUL bytes and compared whole; a process whose environment
        // can't be opened is passed over.
        if (environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains(entry))
            found << pid;
    }
    return found;
}

QString executableOf(qint64 pid)
{
    return QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
}

bool hasEnded(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // A pid with no readable stat entry counts as ended.
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    // The state follows the parenthesised command name; a zombie has ended.
    const QByteArray text = stat.readAll();
    // The command name may itself hold parentheses, so the last one counts: in "42 (a) b) Z 1" it
    // is at index 8, and the state is two further on, at 10.
    const qsizetype close = text.lastIndexOf(')');
    return close >= 0 && text.mid(close + 2, 1) == "Z";
}

QByteArray run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    // Connected before the start, so that the signal is recorded however soon the program ends.
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(program, arguments);
    if (!process.waitForStarted(10000) || !finished.wait(30000))
        return {};
    return process.readAllStandardOutput();
}

// The top-level windows on the display named `title` that belong to process `pid`.
int windowsOf(qint64 pid, const QString& title)
{
    int count = 0;
    const QString tree = QString::fromUtf8(run("xwininfo", {"-root", "-tree"}));
    // Captures the window's id, which xprop needs below; the title is escaped so that it matches
    // literally.
    const QRegularExpression line("^\\s*(0x[0-9a-f]+) \"" + QRegularExpression::escape(title) +
                                  "\":");
    for (const QString& text : tree.split('\n')) {
        const auto match = line.match(text);
        if (!match.hasMatch())
            continue;
        const QString pidLine =
            QString::fromUtf8(run("xprop", {"-id", match.captured(1), "_NET_WM_PID"}));
        // The whole line is compared, so pid 12 does not match a window of pid 123.
        if (pidLine.trimmed() == QStringLiteral("_NET_WM_PID(CARDINAL) = %1").arg(pid))
            ++count;
    }
    return count;
}

// Ends, by process id, every process this test started, however the test ends.
struct StartedProcesses {
    QByteArray token;
    ~StartedProcesses()
    {
        for (const qint64 pid : processesWithToken(token)) {
            ::kill(static_cast<pid_t>(pid), SIGTERM);
            // Up to 50 waits of 100 ms, about 5 seconds, before SIGKILL.
            for (int i = 0; i < 50 && !hasEnded(pid); ++i)
                QTest::qWait(100);
            if (!hasEnded(pid))
                ::kill(static_cast<pid_t>(pid), SIGKILL);
        }
    }
};

} // namespace

class TestMixerLaunch : public QObject {
    Q_OBJECT

private slots:
    void clickStartsTheRealMixer()
    {
        const std::string expected =
            findOnSearchPath(MixerNames, qgetenv("PATH").toStdString(), [](const std::string& p) {
                const QFileInfo info(QString::fromStdString(p));
                return info.isFile() && info.isExecutable();
            });
        QVERIFY2(QString::fromStdString(expected).endsWith("/pavucontrol"),
                 "pavucontrol is not on PATH: scripts/setup installs it");

        // Declared before the window, so it is destroyed after it, also when a failed check
        // returns early.
        StartedProcesses started{QUuid::createUuid().toByteArray(QUuid::WithoutBraces)};
        // Must precede the click, as a child gets its environment when it starts. The test's own
        // /proc entry shows its initial environment, so it does not count itself.
        qputenv(TokenName, started.token);

        Window w;
        QVERIFY(w.show());
        auto* button = w.form->findChild<QPushButton*>("VolumeMixerButton");
        QVERIFY(button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton);

        QTRY_COMPARE_WITH_TIMEOUT(processesWithToken(started.token).size(), qsizetype(1), 20000);
        const qint64 pid = processesWithToken(started.token).first();
        // The exe link names the resolved file, so symbolic links in the expected path are
        // resolved too.
        QCOMPARE(executableOf(pid),
                 QFileInfo(QString::fromStdString(expected)).canonicalFilePath());
        QTRY_COMPARE_WITH_TIMEOUT(windowsOf(pid, "Volume Control"), 1, 30000);
        // The program neither waits for the mixer nor ends it.
        QVERIFY(!hasEnded(pid));
        QVERIFY(w.reporter.errors.isEmpty());
    }
};

QTEST_MAIN(TestMixerLaunch)
#include "tst_mixer_launch.moc"
