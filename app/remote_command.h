// SPDX-License-Identifier: MIT
#pragma once

// tonvara --remote COMMAND ...: one call to the running window over the session bus
// (window/remote_control.h), from a script or a terminal.
//
//   set FIELD VALUE   apply VALUE as typed into FIELD and left; prints the value applied
//   set LOCK STATE    tick or clear a lock's check box (true, false); prints the state
//   start | stop      switch the tone on or off
//   capture           capture the fields into the table; prints the row number
//   clear             clear the table
//   get [NAME]        print one property, or NAME=value for every value, lock and state
//   table             print the table as "Copy table to clipboard" gives it
//   wait [SECONDS]    wait until a window holds the service name (none within the time:
//                     the no-window status)

#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

namespace tonvara {

struct RemoteCommand {
    enum class Kind { Set, SetLock, Start, Stop, Capture, Clear, Get, Table, Wait };
    Kind kind = Kind::Get;
    std::string name;    // set: the field or the lock; get: the property, empty for all
    double value = 0;    // set of a field
    bool state = false;  // set of a lock
    double seconds = 0;  // wait
    std::string error;   // non-empty: the words were not a command
    std::string refusal; // non-empty: the command's value is refused (the program's text)
};

// Reads the words after --remote. A VALUE is read with the program's number reading; a
// text that is not a number is refused here, with the message the window would give. A
// lock's STATE other than true or false, and a time to wait that is not a number of
// seconds within RemoteWaitMaxSeconds, are mistakes of the command line.
RemoteCommand parseRemoteCommand(std::span<const std::string_view> words);

// Exit statuses of --remote besides 0 and the usage status.
inline constexpr int RemoteRefusedStatus = 1;  // the window refused the call
inline constexpr int RemoteNoWindowStatus = 2; // no window runs, or no session bus

// How long `wait` waits without SECONDS, and the longest it takes.
inline constexpr double RemoteWaitDefaultSeconds = 10;
inline constexpr double RemoteWaitMaxSeconds = 86400;

// The usage lines for --help.
std::string remoteHelpText();

// Makes the call (a QCoreApplication must exist), writes what it answers to `out` and a
// refusal or failure to `err`, and returns the exit status.
int runRemoteCommand(const RemoteCommand& command, std::ostream& out, std::ostream& err);

} // namespace tonvara
