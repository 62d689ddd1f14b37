// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/tone_image.h"

namespace tonvara {

// Plays in-memory WAVE images in an endless loop, the way a play-a-sound service of
// the desktop does. Both calls return at once; the service reads the image on its own
// thread, which is why images are immutable and shared.
class SoundService {
public:
    virtual ~SoundService() = default;
    // Replaces whatever plays: the new image starts from its first frame and repeats
    // until replaced or stopped. An image that cannot be read plays nothing.
    virtual void playLooping(std::shared_ptr<const ToneImage> image) = 0;
    // Whatever plays stops; nothing happens when nothing plays.
    virtual void stop() = 0;

    // Told, for each image handed over while playing, when its first frame is heard: an
    // estimate from the server's timing, in microseconds of CLOCK_MONOTONIC. Called on the
    // service's own thread, so it must only pass the news on; an empty handler stops the
    // news, and once this returns the old handler is no longer called. A service without
    // timing never calls it.
    using ToneHeardHandler = std::function<void(std::uint64_t monotonicUsec)>;
    virtual void setToneHeardHandler(ToneHeardHandler) {}

    // What the output really runs at, as the server reports it: the rate of the graph or
    // sink that plays the stream (a rate other than the tone's 44100 Hz means the server
    // resamples the tone) and its period in frames of that rate (0 where the server has
    // no such figure). Empty while unknown: no server yet, or one that does not tell (the
    // PulseAudio protocol served by PipeWire shows a sink's own rate, not the graph's,
    // which may differ and resample). Safe to call from the window's thread at any time;
    // never waits for the server.
    struct Output {
        std::uint32_t rate = 0;
        std::uint32_t periodFrames = 0;
    };
    virtual std::optional<Output> output() const { return std::nullopt; }

    // The stream's own level on the server, as a mixer shows and changes it: the lowest of
    // its channels' volumes (linear, 1.0 = full, as the server reports it) and whether it
    // is muted. The service sets full volume, unmuted, at every start of its stream; a
    // person may change it in a mixer while it plays, which the service honours. Empty
    // while there is no stream, or where the server does not say. Safe to call from the
    // window's thread at any time; never waits for the server.
    struct StreamLevel {
        double volume = 1.0;
        bool muted = false;
        friend bool operator==(const StreamLevel&, const StreamLevel&) = default;
    };
    virtual std::optional<StreamLevel> streamLevel() const { return std::nullopt; }
    // Told each time streamLevel() changes (also when it becomes empty). Called on the
    // service's own thread, so it must only pass the news on; an empty handler stops the
    // news, and once this returns the old handler is no longer called.
    using StreamLevelHandler = std::function<void()>;
    virtual void setStreamLevelHandler(StreamLevelHandler) {}
};

} // namespace tonvara
