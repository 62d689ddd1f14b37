// SPDX-License-Identifier: MIT
// Program entry: the command line, application settings, the main window, the event loop.

#include <QApplication>
#include <QDBusConnection>
#include <QIcon>
#include <iostream>
#include <string_view>
#include <vector>

#include "app/application_icon.h"
#include "app/command_line.h"
#include "sound/sound_factory.h"
#include "window/main_form.h"
#include "window/remote_control.h"

int main(int argc, char* argv[])
{
    // Before QApplication, which needs a display: --help and --version must not.
    const std::vector<std::string_view> arguments(argv + std::min(argc, 1), argv + argc);
    const tonvara::CommandLine commandLine = tonvara::parseCommandLine(arguments);
    if (commandLine.action == tonvara::CommandLineAction::Remote) {
        // A client of the running window: the session bus, no display.
        QCoreApplication client(argc, argv);
        return tonvara::runRemoteCommand(commandLine.remote, std::cout, std::cerr);
    }
    if (commandLine.action != tonvara::CommandLineAction::RunWindow)
        return tonvara::answerCommandLine(commandLine, std::cout, std::cerr);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tonvara"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tonvara"));
    // Matches the installed desktop entry, so the desktop ties the window to its launcher.
    QApplication::setDesktopFileName(QStringLiteral("org.example.Tonvara"));
    // Qt scales the 96 dpi design to the screen by itself (high-DPI scaling is on).
    QApplication::setWindowIcon(applicationIcon());

    // The sound service outlives the window, so the stop on close reaches it.
    const auto sound = tonvara::makeSoundService();
    tonvara::TMainForm MainForm(*sound);
    // Scripts drive the window over the session bus; without one it runs as ever.
    tonvara::RemoteControl remote(MainForm);
    remote.registerOn(QDBusConnection::sessionBus());
    MainForm.show();
    return QApplication::exec();
}
