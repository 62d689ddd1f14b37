// SPDX-License-Identifier: MIT
#pragma once

// tonvara --remote COMMAND ...: one call to the running window over the session bus
// (window/remote_control.h), from a script or a terminal.
//
//   set FIELD VALUE   apply VALUE as typed into FIELD and left; prints the value applied
//   set LOCK STATE    tick or clear a lock's check box (true, false); prints the state
//   start | stop      switch the tone on or off
//   set FIELD VALUE --at TIME, start --at TIME, stop --at TIME
//                     the same, to be heard at TIME (SetValueAt, StartAt, StopAt); prints
//                     what it prints without --at ("start", "stop" for those) and
//                     " at MICROSECONDS", the time asked for
//   cancel            drop every scheduled call not yet heard (CancelScheduled)
//   capture           capture the fields into the table; prints the row number
//   clear             clear the table
//   get [NAME]        print one property, or NAME=value for every value, lock and state
//   table             print the table as "Copy table to clipboard" gives it
//   wait [SECONDS]    wait until a window holds the service name (none within the time:
//                     the no-window status)

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tonvara {

struct RemoteCommand {
    enum class Kind { Set, SetLock, Start, Stop, Capture, Clear, Get, Table, Wait, Cancel };
    Kind kind = Kind::Get;
    std::string name;   // set: the field or the lock; get: the property, empty for all
    double value = 0;   // set of a field
    bool state = false; // set of a lock
    double seconds = 0; // wait
    // set of a field, start, stop with --at: when, in microseconds of CLOCK_MONOTONIC
    std::optional<std::int64_t> atUsec;
    std::string error;   // non-empty: the words were not a command
    std::string refusal; // non-empty: the command's value is refused (the program's text)
};

// Reads the words after --remote. A VALUE is read with the program's number reading; a
// text that is not a number is refused here, with the message the window would give. A
// lock's STATE other than true or false, and a time to wait that is not a number of
// seconds within RemoteWaitMaxSeconds, are mistakes of the command line.
//
// `--at TIME`, the last two words, schedules set FIELD VALUE, start or stop; any other
// command with it is a mistake. TIME is +SECONDS (a number, 0 or more, read with the
// program's number reading) from `nowUsec`, the client's reading of CLOCK_MONOTONIC, or
// a whole number of microseconds on that clock; one that is neither, or lies beyond a
// signed 64-bit count of microseconds, is a mistake, refused before any call.
RemoteCommand parseRemoteCommand(std::span<const std::string_view> words, std::int64_t nowUsec);
// The same from the clock's reading now.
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
