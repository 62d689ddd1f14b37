// SPDX-License-Identifier: MIT
#pragma once

// The names under which the running window is driven from scripts over D-Bus
// (window/remote_control.h), and those its clients call (tonvara --remote).

#include <array>

namespace tonvara {

inline constexpr char RemoteServiceName[] = "org.example.Tonvara";
inline constexpr char RemoteObjectPath[] = "/org/example/Tonvara";
inline constexpr char RemoteInterfaceName[] = "org.example.Tonvara1";

// The interface's members, as org.example.Tonvara1.xml at the top of the source tree
// gives them (a test checks both these names and the window's adaptor against it).
inline constexpr char RemoteMethodSetValue[] = "SetValue";
inline constexpr char RemoteMethodStart[] = "Start";
inline constexpr char RemoteMethodStop[] = "Stop";
inline constexpr char RemoteMethodCapture[] = "Capture";
inline constexpr char RemoteMethodClearTable[] = "ClearTable";
inline constexpr char RemotePropertyTableText[] = "TableText";
// Every property, in the order `tonvara --remote get` lists them.
inline constexpr std::array<const char*, 12> RemotePropertyNames{
    "LeftFrequency", "RightFrequency", "LeftPhase",     "RightPhase", "LeftVolume", "RightVolume",
    "Playing",       "VolumeLock",     "FrequencyLock", "TableText",  "OutputRate", "OutputPeriod"};

// Error names of the window's refusals; their messages are the program's own texts.
inline constexpr char RemoteErrorUnknownField[] = "org.example.Tonvara1.Error.UnknownField";
inline constexpr char RemoteErrorInvalidNumber[] = "org.example.Tonvara1.Error.InvalidNumber";
inline constexpr char RemoteErrorRefused[] = "org.example.Tonvara1.Error.Refused";

} // namespace tonvara
