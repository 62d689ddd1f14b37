// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/sound_service.h"

namespace tonvara {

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
// The desktop's sound server through the PulseAudio client library (also served by
// PipeWire). An empty server name means the default server. Never blocks and never
// reports: without a server it plays nothing and keeps trying to connect.
std::unique_ptr<SoundService> makePulseSoundService(const std::string& server = {});

class PulseSoundService final : public SoundService {
public:
    explicit PulseSoundService(const std::string& server = {});
    ~PulseSoundService() override;
    PulseSoundService(const PulseSoundService&) = delete;
    PulseSoundService& operator=(const PulseSoundService&) = delete;

    void playLooping(std::shared_ptr<const ToneImage> image) override;
    void stop() override;
    void setToneHeardHandler(ToneHeardHandler handler) override;

    // For tests and measurements.
    bool isConnected() const;
    // Underruns the server reported for the stream since it was created.
    std::uint64_t underruns() const;
    // Fresh timing figures from the server: the sink's latency (audio it has taken and
    // not yet played) and the transport delay, in microseconds; after a replacement
    // their sum is how long until its first frame is heard. Waits for the server's
    // answer, so only for tests and measurements. Empty while not connected.
    struct Timing {
        std::uint64_t sinkUsec = 0;
        std::uint64_t transportUsec = 0;
        std::int64_t queuedBytes = 0; // written but not yet read by the server
    };
    std::optional<Timing> timing() const;
    // What the server granted for the stream (bytes); empty while not connected.
    struct BufferAttributes {
        std::uint32_t maxLength = 0, targetLength = 0, prebuffer = 0, minimumRequest = 0;
    };
    std::optional<BufferAttributes> bufferAttributes() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace tonvara
