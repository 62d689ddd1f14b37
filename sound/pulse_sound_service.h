// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/server_choice.h"
#include "sound/sound_probe.h"

namespace tonvara {

// The file system path of the server's socket for a server name as the client library
// takes it ("unix:/path", "/path"; empty: PULSE_SERVER, then the runtime folder), or
// empty when it is not a local socket.
std::string pulseSocketPath(const std::string& server = {});

// Whether the PulseAudio server at `server` (as above) is PipeWire's PulseAudio service,
// by the name it gives itself; NoAnswer when it does not say within `timeoutMs`. Waits.
ServerAnswer pulseServedByPipeWire(const std::string& server, int timeoutMs);

// SoundService on the PulseAudio client library (served by PulseAudio and by PipeWire's
// pipewire-pulse). One threaded main loop and one playback stream (U8, 44100 Hz, stereo)
// for the whole run; the stream's write callback loops over the current image's samples.
// A new image is written whole at the stream's read position, replacing what is queued,
// so it starts from its first frame right after what the sink has already taken; while
// the server has not read the last one, only the newest waits. Stop corks and flushes; a
// start from the corked state begins with a short lead-in of silence. Without a server it
// plays nothing, shows nothing, and reconnects in the background (0.25 s doubling to
// 2 s, and at once when the server's socket appears). The public calls only take the
// main loop's lock; none waits for the server except timing().
// An empty server name means the default server. `latencyMs` asks for a sink of that
// latency instead.
class PulseSoundService final : public ProbedSoundService {
public:
    explicit PulseSoundService(const std::string& server = {},
                               const SoundServiceOptions& options = {});
    ~PulseSoundService() override;
    PulseSoundService(const PulseSoundService&) = delete;
    PulseSoundService& operator=(const PulseSoundService&) = delete;

    void playLooping(std::shared_ptr<const ToneImage> image) override;
    void stop() override;
    void playLooping(std::shared_ptr<const ToneImage> image, std::uint64_t tag) override;
    void stop(std::uint64_t tag) override;
    // Posted to the main loop's thread; only the newest list waits there.
    void setCues(std::vector<Cue> cues) override;
    // Worked out when the stream is ready from the buffer the server granted (see setLead).
    std::optional<std::int64_t> cueLeadUsec() const override;
    void setHeardHandler(HeardHandler handler) override;
    // The rate of the sink that plays the stream, asked for when the stream is ready and
    // when it moves; PulseAudio's sinks have no period, so that figure stays 0.
    std::optional<Output> output() const override;
    std::optional<StreamLevel> streamLevel() const override;
    void setStreamLevelHandler(StreamLevelHandler handler) override;

    bool isConnected() const override;
    std::uint64_t underruns() const override;
    // The sink's latency plus the transport delay; waits for the server's answer.
    std::optional<Timing> timing() const override;
    // The granted target length and minimum request.
    std::optional<Buffer> buffer() const override;
    bool isRunning() const override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace tonvara
