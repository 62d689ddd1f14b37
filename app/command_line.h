// SPDX-License-Identifier: MIT
#pragma once

// The program's command line, read with Qt's QCommandLineParser in two passes.
//
// The first pass runs on a QCoreApplication, before anything needs a display: it answers
// --help, --version and --remote, and refuses a wrong value of an option of ours and any
// word that is neither an option of ours nor one of Qt's own (-platform NAME, -style NAME,
// -reverse, ...), so that a mistake is named even where Qt could not start for want of a
// display. QApplication then takes Qt's options out of the arguments, and the second pass
// reads what is left without Qt's: one of them that Qt did not take (an X11 option on
// another platform) is a mistake too.

#include <QStringList>
#include <iosfwd>
#include <string>

#include "app/remote_command.h"
#include "sound/sound_factory.h"

namespace tonvara {

enum class CommandLineAction {
    RunWindow,   // open the main window
    ShowHelp,    // -h, --help
    ShowVersion, // -v, --version
    Remote,      // --remote COMMAND ...: `remote` is the call to the running window
    UsageError,  // a word the program does not take; `error` says which
};

struct CommandLine {
    CommandLineAction action = CommandLineAction::RunWindow;
    std::string error;         // one line, for UsageError only
    RemoteCommand remote;      // for Remote only
    SoundServiceOptions sound; // --sound-server, --latency
};

// Which pass reads the arguments.
enum class CommandLinePass {
    BeforeQt, // Qt's own options may still be among them, and are let through
    AfterQt,  // Qt has taken its own: every word not the program's is a mistake
};

// Reads `arguments` (the program's name first, as QCoreApplication::arguments() gives
// them). Everything after --remote is the remote command, whatever it looks like.
CommandLine parseCommandLine(const QStringList& arguments, CommandLinePass pass);

// The text of --help and --version, each ending in a newline.
std::string helpText();
std::string versionText();

// Exit status for a command line that is wrong.
inline constexpr int UsageExitStatus = 64;

// The accepted range of --latency, in milliseconds.
inline constexpr unsigned LatencyMinMs = 1;
inline constexpr unsigned LatencyMaxMs = 1000;

// Writes the answer to a command line that does not run the window (help and version
// to `out`, a mistake to `err`) and returns the program's exit status.
int answerCommandLine(const CommandLine& commandLine, std::ostream& out, std::ostream& err);

} // namespace tonvara
