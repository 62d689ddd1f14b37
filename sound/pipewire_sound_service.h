// SPDX-License-Identifier: MIT
#pragma once

#include <memory>
#include <string>

#include "core/server_choice.h"
#include "sound/sound_probe.h"

namespace tonvara {

// SoundService on PipeWire's own client library. One thread loop and one playback stream
// (U8, 44100 Hz, stereo, asking the graph for that rate) for the whole run. The stream's
// process callback runs on PipeWire's real-time data thread and fills each buffer from
// the current loop; an image handed over starts from its frame 0 in the very next
// buffer, a stop is silence from the next buffer on, and a cue starts at the frame of the
// buffer that the graph's timing puts at its time (ToneHandOver). The callback takes no
// lock, allocates and frees nothing; images and lists of cues it is done with are released
// on the loop's thread, which also reports what was heard. The stream goes idle once a
// stop has lasted a second and no cue waits; cues given to an idle stream wake it at once.
// Without a server it plays nothing, shows nothing, and reconnects in the background
// (0.25 s doubling to 2 s, and at once when the server's socket appears).
//
// `server` is the path of the server's socket or a name in its runtime folder; empty:
// PIPEWIRE_REMOTE, then "pipewire-0". `latencyMs` asks the graph for that period.
class PipeWireSoundService final : public ProbedSoundService {
public:
    explicit PipeWireSoundService(const std::string& server = {},
                                  const SoundServiceOptions& options = {});
    ~PipeWireSoundService() override;
    PipeWireSoundService(const PipeWireSoundService&) = delete;
    PipeWireSoundService& operator=(const PipeWireSoundService&) = delete;

    void playLooping(std::shared_ptr<const ToneImage> image) override;
    void stop() override;
    void playLooping(std::shared_ptr<const ToneImage> image, std::uint64_t tag) override;
    void stop(std::uint64_t tag) override;
    void setCues(std::vector<Cue> cues) override;
    // Running: the delay of the last cycle (the graph's and what the stream holds), a
    // period and a margin; idle: the longest the stream has taken to wake, and at least
    // what was measured on a graph (see IdleWakeUsec).
    std::optional<std::int64_t> cueLeadUsec() const override;
    void setHeardHandler(HeardHandler handler) override;
    // The graph's rate and period (quantum), as its last cycle ran them.
    std::optional<Output> output() const override;
    std::optional<StreamLevel> streamLevel() const override;
    void setStreamLevelHandler(StreamLevelHandler handler) override;

    bool isConnected() const override;
    // Graph cycles the stream missed: jumps of the graph's position between two cycles.
    std::uint64_t underruns() const override;
    // The figures of the last cycle: the delay to the device plus what waits in the
    // stream; never waits.
    std::optional<Timing> timing() const override;
    // The graph's period in frames of 44100 Hz, as target and request alike: the stream
    // keeps one buffer ahead of the graph.
    std::optional<Buffer> buffer() const override;
    bool isRunning() const override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// The socket a server name stands for, as the client library finds it: an absolute path
// as it is, else the name (PIPEWIRE_REMOTE, then "pipewire-0") in PIPEWIRE_RUNTIME_DIR,
// XDG_RUNTIME_DIR or USERPROFILE; empty if none of them is set.
std::string pipeWireSocketPath(const std::string& server = {});
// Whether a PipeWire server accepts connections on its socket (`server` as above).
bool pipeWireAnswers(const std::string& server = {});
// Whether the PipeWire graph at `server` (as above) has an audio output (a node of class
// Audio/Sink); NoAnswer when it does not say within `timeoutMs`. Waits.
ServerAnswer pipeWireHasAudioOutput(const std::string& server, int timeoutMs);

} // namespace tonvara
