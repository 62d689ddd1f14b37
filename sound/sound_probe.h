// SPDX-License-Identifier: MIT
#pragma once

// What every back end tells tests and measurements about its stream, so that they run
// once per route (PulseAudio client → PulseAudio, PulseAudio client → pipewire-pulse,
// native → PipeWire) without naming a back end's class. The program itself never needs
// these figures.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/sound_service.h"
#include "sound/sound_factory.h"

namespace tonvara {

class SoundProbe {
public:
    virtual ~SoundProbe() = default;

    // Whether the service has a server and a stream on it.
    virtual bool isConnected() const = 0;
    // Underruns (PulseAudio) or xruns (PipeWire) of the stream since it was made.
    virtual std::uint64_t underruns() const = 0;

    struct Timing {
        // How long until a frame that the service hands the server now is heard: the
        // sink's or graph's latency and the transport delay, in microseconds.
        std::uint64_t delayUsec = 0;
        // Frames handed to the server and not yet taken by it.
        std::int64_t queuedFrames = 0;
    };
    // Fresh figures from the server; may wait for its answer. Empty while not connected.
    virtual std::optional<Timing> timing() const = 0;

    struct Buffer {
        // What the stream keeps queued ahead of the sink, in frames of 44100 Hz.
        std::uint32_t targetFrames = 0;
        // The amount the server asks for at a time (PulseAudio's minimum request, a
        // PipeWire period), in frames of 44100 Hz.
        std::uint32_t requestFrames = 0;
    };
    // What the server granted for the stream; empty while not connected.
    virtual std::optional<Buffer> buffer() const = 0;

    // Whether the stream runs: false while it is idle (PipeWire: the node does not run;
    // PulseAudio: corked), as it is while stopped (PipeWire: once a stop has lasted a second), so
    // that the output may idle or suspend.
    virtual bool isRunning() const = 0;
};

// A back end with its probe, for tests and measurements.
class ProbedSoundService : public SoundService, public SoundProbe {};

// The back end `choice` names (Automatic picks as the program does) on the server at
// `server` (PulseAudio: "unix:/path/native"; PipeWire: the path of its socket, or a name
// in its runtime folder); an empty address means the session's default server.
std::unique_ptr<ProbedSoundService> makeProbedSoundService(SoundServerChoice choice,
                                                           const std::string& server,
                                                           const SoundServiceOptions& options = {});

} // namespace tonvara
