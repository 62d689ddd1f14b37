// SPDX-License-Identifier: MIT
#pragma once

// The names under which the running window is driven from scripts over D-Bus
// (window/remote_control.h), and those its clients call (tonvara --remote).
//
// The interface's properties are listed here and nowhere else: the window's adaptor serves
// exactly these rows (their names, types, which are writable and which PropertiesChanged
// tells of), `tonvara --remote get` lists them, and a test compares them, as the bus
// shows them, with org.example.Tonvara1.xml at the top of the source tree.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/channel_pairs.h"
#include "core/sound_service.h"

namespace tonvara {

inline constexpr char RemoteServiceName[] = "org.example.Tonvara";
inline constexpr char RemoteObjectPath[] = "/org/example/Tonvara";
inline constexpr char RemoteInterfaceName[] = "org.example.Tonvara1";

// The interface's methods, as org.example.Tonvara1.xml gives them (a test checks).
inline constexpr char RemoteMethodSetValue[] = "SetValue";
inline constexpr char RemoteMethodStart[] = "Start";
inline constexpr char RemoteMethodStop[] = "Stop";
inline constexpr char RemoteMethodCapture[] = "Capture";
inline constexpr char RemoteMethodClearTable[] = "ClearTable";
inline constexpr char RemoteMethodSetValueAt[] = "SetValueAt";
inline constexpr char RemoteMethodStartAt[] = "StartAt";
inline constexpr char RemoteMethodStopAt[] = "StopAt";
inline constexpr char RemoteMethodCancelScheduled[] = "CancelScheduled";

// Error names. The window's refusals carry its own texts; an internal error is a fault of
// the program, not of the call, and says what failed.
inline constexpr char RemoteErrorUnknownField[] = "org.example.Tonvara1.Error.UnknownField";
inline constexpr char RemoteErrorInvalidNumber[] = "org.example.Tonvara1.Error.InvalidNumber";
inline constexpr char RemoteErrorRefused[] = "org.example.Tonvara1.Error.Refused";
inline constexpr char RemoteErrorInternal[] = "org.example.Tonvara1.Error.Internal";
// A scheduled call whose time the output can no longer meet.
inline constexpr char RemoteErrorTooLate[] = "org.example.Tonvara1.Error.TooLate";

// What the window shows a script, read at one moment.
struct RemoteView {
    std::array<double, PairCount> values{}; // as the tone is built from them, by pair
    bool playing = false;
    bool volumeLock = false;
    bool frequencyLock = false;
    std::string tableText; // exactly what "Copy table to clipboard" copies
    std::optional<SoundService::Output> output;
    std::optional<SoundService::StreamLevel> streamLevel;
    std::optional<std::int64_t> outputLeadUsec; // how far ahead a scheduled call must come
};

// How a property is read from the view; what it gives is the property's type on the bus
// (d, b, s, u, x).
using RemoteReader =
    std::variant<double (*)(const RemoteView&), bool (*)(const RemoteView&),
                 std::string (*)(const RemoteView&), std::uint32_t (*)(const RemoteView&),
                 std::int64_t (*)(const RemoteView&)>;

struct RemoteProperty {
    std::string_view name;
    RemoteReader read;
    int pair = -1;            // a value: its pair, and a field that SetValue takes
    Lock writes = Lock::None; // a lock: writable, a write clicks that lock's check box
    bool announced = true;    // PropertiesChanged tells of its changes
};

namespace remote_rows {

template <Pair P> double valueOf(const RemoteView& view)
{
    return view.values[P];
}
template <Pair P> constexpr RemoteProperty value(std::string_view name)
{
    return {name, &valueOf<P>, P};
}
// Gives a lambda its reader's type, so that the row's D-Bus type is fixed where it is written.
template <class T> constexpr RemoteReader reads(T (*read)(const RemoteView&))
{
    return read;
}

} // namespace remote_rows

inline constexpr std::string_view RemotePropertyTableText = "TableText";

// Every property, in the order `tonvara --remote get` lists them.
inline constexpr std::array RemoteProperties{
    remote_rows::value<LeftFreq>("LeftFrequency"),
    remote_rows::value<RightFreq>("RightFrequency"),
    remote_rows::value<LeftPhase>("LeftPhase"),
    remote_rows::value<RightPhase>("RightPhase"),
    remote_rows::value<LeftVolume>("LeftVolume"),
    remote_rows::value<RightVolume>("RightVolume"),
    RemoteProperty{.name = "Playing",
                   .read = remote_rows::reads<bool>([](const RemoteView& v) { return v.playing; })},
    RemoteProperty{.name = "VolumeLock",
                   .read =
                       remote_rows::reads<bool>([](const RemoteView& v) { return v.volumeLock; }),
                   .writes = Lock::Volume},
    RemoteProperty{
        .name = "FrequencyLock",
        .read = remote_rows::reads<bool>([](const RemoteView& v) { return v.frequencyLock; }),
        .writes = Lock::Frequency},
    RemoteProperty{
        .name = RemotePropertyTableText,
        .read = remote_rows::reads<std::string>([](const RemoteView& v) { return v.tableText; })},
    // The output's figures change with the server, not by any call, and are read when
    // asked: no PropertiesChanged tells of them. 0 while unknown.
    RemoteProperty{.name = "OutputRate",
                   .read = remote_rows::reads<std::uint32_t>(
                       [](const RemoteView& v) { return v.output ? v.output->rate : 0u; }),
                   .announced = false},
    RemoteProperty{.name = "OutputPeriod",
                   .read = remote_rows::reads<std::uint32_t>(
                       [](const RemoteView& v) { return v.output ? v.output->periodFrames : 0u; }),
                   .announced = false},
    // How far ahead of its time a scheduled call must reach the window; -1 without a stream.
    RemoteProperty{.name = "OutputLead",
                   .read = remote_rows::reads<std::int64_t>([](const RemoteView& v) {
                       return v.outputLeadUsec.value_or(std::int64_t{-1});
                   }),
                   .announced = false},
    // The stream's own level in the server's mixer, announced as it changes: the volume as
    // the server reports it (linear, 1.0 = full) and the mute. While there is no stream the
    // volume reads -1, which no level can be, so that a script never takes "not known" for
    // full volume; muted then reads false.
    RemoteProperty{.name = "StreamVolume",
                   .read = remote_rows::reads<double>([](const RemoteView& v) {
                       return v.streamLevel ? v.streamLevel->volume : -1.0;
                   })},
    RemoteProperty{.name = "StreamMuted", .read = remote_rows::reads<bool>([](const RemoteView& v) {
                                              return v.streamLevel && v.streamLevel->muted;
                                          })},
};

} // namespace tonvara
