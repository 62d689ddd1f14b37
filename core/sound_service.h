// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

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

    // The same, with the caller's tag, which the service reports with the change when it
    // is heard (Heard::tag). A tag of 0 is the untagged call above.
    virtual void playLooping(std::shared_ptr<const ToneImage> image, std::uint64_t tag)
    {
        (void)tag;
        playLooping(std::move(image));
    }
    virtual void stop(std::uint64_t tag)
    {
        (void)tag;
        stop();
    }

    // A change to be heard at a given time: from the frame whose time is `atUsec`
    // (CLOCK_MONOTONIC, microseconds) the output plays `image` from its frame 0, or
    // silence where there is no image (a stop).
    struct Cue {
        std::int64_t atUsec = 0;
        std::shared_ptr<const ToneImage> image; // empty or unreadable: stop
        std::uint64_t tag = 0;                  // reported when heard; never 0
    };
    // Replaces the cues that wait with `cues`, in order of their times (each later than the
    // one before); an empty list drops them all. Returns at once. A cue whose frame the
    // stream can still place is played from that frame exactly; one whose time has passed
    // when it reaches the stream (the stream was away, or the call came too late) plays at
    // once, and where several have passed only the latest of them plays (the caller builds
    // each cue's image from every change before it). A cue already played is never played
    // again, even if it is given again: a list may overlap with what has been heard. An
    // immediate playLooping() or stop() leaves the cues in place.
    virtual void setCues(std::vector<Cue> cues) { (void)cues; }
    // How long before its time a cue must reach the service now for its frame to be met:
    // what the stream holds ahead of the output, from the server's own figures, and a
    // margin for the stream's own thread. Empty while there is no stream. Safe to call from
    // the window's thread at any time; never waits for the server.
    virtual std::optional<std::int64_t> cueLeadUsec() const { return std::nullopt; }

    // What the output plays from a moment on, as the service learns it (from the server's
    // timing): at `monotonicUsec` (CLOCK_MONOTONIC, microseconds) it began to play the
    // change tagged `tag` — a tone from its frame 0 (`playing`) or silence (a stop). Every
    // onset is reported: a change, a cue, a start, and a restart from frame 0 the service
    // makes by itself (a new stream, with the tag of the tone it plays again); every stop
    // that ends a tone is reported too. Once each, in the order they are heard. A tone
    // replaced before its first frame was heard is not reported.
    struct Heard {
        std::uint64_t monotonicUsec = 0;
        std::uint64_t tag = 0;
        bool playing = false;
    };
    // Called on the service's own thread (never the real-time one), so it must only pass
    // the news on; an empty handler stops the news, and once this returns the old handler
    // is no longer called. A service without timing never calls it.
    using HeardHandler = std::function<void(const Heard&)>;
    virtual void setHeardHandler(HeardHandler) {}

    // Told only of onsets of tones (Heard with `playing`): the time of the first frame.
    using ToneHeardHandler = std::function<void(std::uint64_t monotonicUsec)>;
    void setToneHeardHandler(ToneHeardHandler handler)
    {
        if (!handler) {
            setHeardHandler(nullptr);
            return;
        }
        setHeardHandler([handler = std::move(handler)](const Heard& heard) {
            if (heard.playing)
                handler(heard.monotonicUsec);
        });
    }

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
