// SPDX-License-Identifier: MIT
// Program entry: the command line, application settings, the main window, the event loop.

#include <QApplication>
#include <QDBusConnection>
#include <QIcon>
#include <iostream>

#include "app/application_icon.h"
#include "app/command_line.h"
#include "app/sound_log_sink.h"
#include "sound/sound_factory.h"
#include "window/main_form.h"
#include "window/remote_control.h"

int main(int argc, char* argv[])
{
    using tonvara::CommandLineAction;
    using tonvara::CommandLinePass;
    {
        // On a QCoreApplication first: --help, --version and --remote need no display.
        QCoreApplication beforeQt(argc, argv);
        const tonvara::CommandLine first =
            tonvara::parseCommandLine(QCoreApplication::arguments(), CommandLinePass::BeforeQt);
        if (first.action == CommandLineAction::Remote)
            return tonvara::runRemoteCommand(first.remote, std::cout, std::cerr);
        if (first.action != CommandLineAction::RunWindow)
            return tonvara::answerCommandLine(first, std::cout, std::cerr);
    }

    // QApplication takes Qt's own options out of argc and argv; what is left is ours.
    QApplication app(argc, argv);
    const tonvara::CommandLine commandLine =
        tonvara::parseCommandLine(QApplication::arguments(), CommandLinePass::AfterQt);
    if (commandLine.action != CommandLineAction::RunWindow)
        return tonvara::answerCommandLine(commandLine, std::cout, std::cerr);
    QApplication::setApplicationName(QStringLiteral("Tonvara"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tonvara"));
    // Matches the installed desktop entry, so the desktop ties the window to its launcher.
    QApplication::setDesktopFileName(QStringLiteral("org.example.Tonvara"));
    // Qt scales the 96 dpi design to the screen by itself (high-DPI scaling is on).
    QApplication::setWindowIcon(applicationIcon());

    // Before the sound service, whose choice of server is the log's first news.
    tonvara::installSoundLogSink();
    // The sound service outlives the window, so the stop on close reaches it.
    const auto sound = tonvara::makeSoundService(commandLine.sound);
    tonvara::TMainForm MainForm(*sound);
    // Scripts drive the window over the session bus; without one it runs as ever.
    tonvara::RemoteControl remote(MainForm);
    remote.registerOn(QDBusConnection::sessionBus());
    MainForm.show();
    return QApplication::exec();
}
