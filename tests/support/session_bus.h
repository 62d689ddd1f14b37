// SPDX-License-Identifier: MIT
#pragma once

// A private D-Bus session bus for a test (dbus-daemon, stopped by its process id with the
// test), and outside programs run against it (gdbus, busctl, dbus-send, tonvara --remote)
// while this process's event loop keeps turning, so a window in the test can answer them.

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <sys/prctl.h>

#include <csignal>

namespace tonvara::test {

struct ClientRun {
    int exitCode = -1;
    QString out;
    QString err;
};

class SessionBus {
public:
    SessionBus()
    {
        m_daemon.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"),
                        QStringLiteral("--address=unix:path=") + m_dir.filePath("bus")});
        m_daemon.waitForStarted(30'000);
        // Ready once its socket answers.
        for (int i = 0; i < 300; ++i) {
            if (run(QStringLiteral("gdbus"),
                    {QStringLiteral("call"), QStringLiteral("--address"), address(),
                     QStringLiteral("--dest"), QStringLiteral("org.freedesktop.DBus"),
                     QStringLiteral("--object-path"), QStringLiteral("/org/freedesktop/DBus"),
                     QStringLiteral("--method"), QStringLiteral("org.freedesktop.DBus.GetId")})
                    .exitCode == 0)
                return;
            QTest::qWait(100);
        }
    }
    ~SessionBus()
    {
        m_daemon.kill();
        m_daemon.waitForFinished(30'000);
    }
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    QString address() const { return QStringLiteral("unix:path=") + m_dir.filePath("bus"); }

    // An environment whose session bus is this one.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address());
        return env;
    }

    // Runs `program` to its end against this bus, the event loop turning meanwhile.
    ClientRun run(const QString& program, const QStringList& arguments) const
    {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(program, arguments);
        ClientRun result;
        if (!process.waitForStarted(30'000))
            return result;
        if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 60'000)) {
            process.kill();
            process.waitForFinished(30'000);
            return result;
        }
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = QString::fromUtf8(process.readAllStandardOutput());
        result.err = QString::fromUtf8(process.readAllStandardError());
        return result;
    }

    // Starts `gdbus monitor` on what the window's service sends on this bus; true once it
    // listens.
    bool monitor(QProcess& monitor) const
    {
        monitor.setProcessEnvironment(environment());
        monitor.start(QStringLiteral("gdbus"),
                      {QStringLiteral("monitor"), QStringLiteral("--session"),
                       QStringLiteral("--dest"), QStringLiteral("org.example.Tonvara")});
        if (!monitor.waitForStarted())
            return false;
        QTest::qWait(500); // until it listens
        return true;
    }

    // gdbus call of a method of the window's interface (arguments in GVariant text).
    ClientRun call(const QString& method, const QStringList& arguments = {}) const
    {
        QStringList words{QStringLiteral("call"),
                          QStringLiteral("--address"),
                          address(),
                          QStringLiteral("--dest"),
                          QStringLiteral("org.example.Tonvara"),
                          QStringLiteral("--object-path"),
                          QStringLiteral("/org/example/Tonvara"),
                          QStringLiteral("--method"),
                          QStringLiteral("org.example.Tonvara1.") + method};
        // "--": a negative number is an argument, not an option.
        return run(QStringLiteral("gdbus"), words + QStringList{QStringLiteral("--")} + arguments);
    }

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
};

} // namespace tonvara::test
