#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tone/sound_service.h"

namespace tonvara {

// SoundService on the PulseAudio client library. One threaded main loop and one
// playback stream (U8, 44100 Hz, stereo) for the whole run; the stream's write
// callback loops over the current image's samples. A new image is written whole at
// the stream's read position, replacing what is queued, so it starts from its first
// frame right after what the server has already rendered. Without a server it plays
// nothing, shows nothing, and reconnects in the background (0.25 s doubling to 2 s).
class PulseSoundService final : public SoundService {
public:
    explicit PulseSoundService(const std::string& server = {});
    ~PulseSoundService() override;
    PulseSoundService(const PulseSoundService&) = delete;
    PulseSoundService& operator=(const PulseSoundService&) = delete;

    void playLooping(std::shared_ptr<const ToneImage> image) override;
    void stop() override;

    // For tests and measurements.
    bool isConnected() const;
    // Underruns the server reported for the stream since it was created.
    std::uint64_t underruns() const;
    // The server's latest timing: audio already handed to the sink and not yet played,
    // plus the transport delay, in microseconds. Empty while not connected.
    struct Timing {
        std::uint64_t sinkUsec = 0;
        std::uint64_t transportUsec = 0;
        std::int64_t queuedBytes = 0; // written but not yet read by the server
    };
    std::optional<Timing> timing() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace tonvara
