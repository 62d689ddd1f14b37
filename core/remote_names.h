// SPDX-License-Identifier: MIT
#pragma once

// The names under which the running window is driven from scripts over D-Bus
// (window/remote_control.h), and those its clients call (tonvara --remote).

namespace tonvara {

inline constexpr char RemoteServiceName[] = "org.example.Tonvara";
inline constexpr char RemoteObjectPath[] = "/org/example/Tonvara";
inline constexpr char RemoteInterfaceName[] = "org.example.Tonvara1";

// Error names of the window's refusals; their messages are the program's own texts.
inline constexpr char RemoteErrorUnknownField[] = "org.example.Tonvara1.Error.UnknownField";
inline constexpr char RemoteErrorInvalidNumber[] = "org.example.Tonvara1.Error.InvalidNumber";
inline constexpr char RemoteErrorRefused[] = "org.example.Tonvara1.Error.Refused";

} // namespace tonvara
