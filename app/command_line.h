// SPDX-License-Identifier: MIT
#pragma once

// The program's command line. It is read before Qt starts, so the answers that need no
// window (--help, --version, a mistake on the command line) come without a display.
//
// Qt's own options (-platform NAME, -style NAME, -reverse, ...) are accepted and left in
// argv, where QApplication takes them itself. Every other word is refused: options of
// our own are few, and a mistyped one should say so rather than open the window.

#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

#include "app/remote_command.h"

namespace tonvara {

// What the command line asks for. An option of our own that does more than answer (one
// that sends a command to a running window, say) adds its action here and a row to the
// option table in command_line.cpp.
enum class CommandLineAction {
    RunWindow,   // no option of ours: open the main window
    ShowHelp,    // -h, --help
    ShowVersion, // -v, --version
    Remote,      // --remote COMMAND ...: `remote` is the call to the running window
    UsageError,  // a word the program does not take; `error` says which
};

struct CommandLine {
    CommandLineAction action = CommandLineAction::RunWindow;
    std::string error;    // one line, for UsageError only
    RemoteCommand remote; // for Remote only
};

// Reads the arguments after the program name, in order; the first option of ours or the
// first mistake decides.
CommandLine parseCommandLine(std::span<const std::string_view> arguments);

// The text of --help and --version, each ending in a newline.
std::string helpText();
std::string versionText();

// Exit status for a command line that is wrong.
inline constexpr int UsageExitStatus = 64;

// Writes the answer to a command line that does not run the window (help and version
// to `out`, a mistake to `err`) and returns the program's exit status.
int answerCommandLine(const CommandLine& commandLine, std::ostream& out, std::ostream& err);

} // namespace tonvara
