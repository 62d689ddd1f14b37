// SPDX-License-Identifier: MIT
#pragma once

// Which of the program's sound back ends a sound benchmark measures, and where. Every
// sound benchmark takes the server's PulseAudio address, which its recorder, pactl and
// the PulseAudio players of its baselines use; the program's own service is reached
// through the factory and its probe, never by naming a back end:
//
//   bench_x [--native=SOCKET] [--latency=MS] SERVER [...]
//
// Without --native the service is the PulseAudio client on SERVER (PulseAudio, or
// PipeWire's PulseAudio service); with it, PipeWire's own client on the PipeWire socket
// SOCKET (of the same server). --latency asks for a period of MS milliseconds, as
// `tonvara --latency` does.

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "sound/sound_probe.h"

namespace tonvara::bench {

struct SoundRoute {
    std::string server;       // the PulseAudio protocol's address
    std::string nativeSocket; // empty: the PulseAudio client plays
    SoundServiceOptions options;

    bool native() const { return !nativeSocket.empty(); }
    const char* clientName() const { return native() ? "PipeWire client" : "PulseAudio client"; }

    std::unique_ptr<ProbedSoundService> makeService() const
    {
        SoundServiceOptions chosen = options;
        chosen.server = native() ? SoundServerChoice::PipeWire : SoundServerChoice::PulseAudio;
        return makeProbedSoundService(chosen.server, native() ? nativeSocket : server, chosen);
    }
};

// Takes --native and --latency from the front of the arguments, leaving the rest in
// argv[1..argc); false on an option it does not know.
inline bool takeRouteOptions(int& argc, char** argv, SoundRoute& route)
{
    int at = 1;
    for (; at < argc; ++at) {
        const std::string_view arg = argv[at];
        if (arg.starts_with("--native="))
            route.nativeSocket = arg.substr(9);
        else if (arg.starts_with("--latency="))
            route.options.latencyMs =
                static_cast<std::uint32_t>(std::strtoul(argv[at] + 10, nullptr, 10));
        else if (arg.starts_with("--"))
            return false;
        else
            break;
    }
    for (int i = at; i <= argc; ++i)
        argv[i - at + 1] = argv[i]; // argv[argc] is the terminating null
    argc -= at - 1;
    if (argc > 1)
        route.server = argv[1];
    return true;
}

} // namespace tonvara::bench
