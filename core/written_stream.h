// SPDX-License-Identifier: MIT
#pragma once

// What a stream that is written ahead plays, and when each tone is heard: the policy of the
// PulseAudio client (served by PulseAudio and by PipeWire's PulseAudio service), kept apart
// from the client library so that it is tested step by step against a fake stream. The
// back end (sound/pulse_sound_service.cpp) connects, retries and adapts the stream to the
// port below; everything it decides is decided here.
//
// The stream holds almost a second queued ahead of the sink. A new image is written whole
// at the server's read position, replacing what is queued, so it starts from its first
// frame right after what the sink has already taken, and the write requests continue the
// loop from the cursor. Until the server has answered the timing request sent right after
// a hand-over it has not read that image, and a newer one only waits here (the newest
// replacing the older): a server that stops reading costs one image, not one per change.
// A start from the corked state writes a lead-in of silence first, which is what the
// server drops when it rewinds the sink on uncorking. Stop corks and flushes.
//
// A tone is heard once the server has read its first frame; it is announced when its time
// comes, once a timing reading shows it read (a stalled server plays nothing of it), or as
// soon as the next tone is handed over after its first frame (ToneAnnouncements).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "core/loop_cursor.h"
#include "core/play_time.h"
#include "core/tone_image.h"

namespace tonvara {

// One reading of the server's timing for the stream.
struct StreamTiming {
    std::int64_t monotonicUsec = 0; // when the server took it, on CLOCK_MONOTONIC
    std::uint64_t sinkUsec = 0;     // sound the sink held and had not played
    std::int64_t readIndex = 0;     // bytes of the stream the server had read
    std::int64_t writeIndex = 0;    // bytes of the stream written
};

// The stream as the policy drives it.
class WrittenStreamPort {
public:
    virtual ~WrittenStreamPort() = default;
    virtual bool isCorked() const = 0;
    virtual void setCorked(bool corked) = 0;
    // Drops everything queued and not yet read.
    virtual void flush() = 0;
    // Writes `length` bytes (whole frames) in the pieces the server's buffers allow, each
    // filled by `fill`; the first piece at the server's read position (`atRead`) or after
    // the last byte written, the rest after it. Returns how many bytes it wrote.
    virtual std::size_t write(std::size_t length, bool atRead,
                              const std::function<void(std::span<std::uint8_t>)>& fill) = 0;
    // Asks the server for a fresh timing reading; the answer goes to handedOver() or to
    // heardCheck(), as `afterHandOver` says. One asked after a hand-over can be withdrawn.
    virtual void askTiming(bool afterHandOver) = 0;
    virtual void withdrawHandOverTiming() = 0;
    // Calls WrittenStreamPlayback::wake() at `monotonicUsec` (again: moves the call).
    virtual void wakeAt(std::int64_t monotonicUsec) = 0;
};

class WrittenStreamPlayback {
public:
    // How often a tone whose time has come is looked for again while the server has not
    // read its first frame.
    static constexpr std::int64_t RecheckUsec = 20'000;

    using Announce = std::function<void(std::uint64_t monotonicUsec)>;
    explicit WrittenStreamPlayback(WrittenStreamPort& port) : m_port(port) {}

    // Told when each tone's first frame is heard; empty: nothing is worked out.
    void setAnnounce(Announce announce) { m_announce = std::move(announce); }

    // The stream is ready: `leadInBytes` of silence go before a start from corked. The
    // image playing (if any) starts from its first frame.
    void streamReady(std::size_t leadInBytes);
    // The stream is gone (or being made anew): nothing is queued, nothing waits to be
    // announced; the image to play is kept.
    void streamGone();
    bool isReady() const { return m_ready; }

    // The newest image to play; an unreadable or empty one stops. Returns false while
    // there is no stream (it plays once the stream is ready).
    bool play(std::shared_ptr<const ToneImage> image);
    void stop();
    // Whether an image is to play (playing, or waiting for the stream).
    bool hasImage() const { return m_image != nullptr; }

    // The server asks for `requested` more bytes.
    void writable(std::size_t requested);
    // The answer to the timing request after a hand-over; empty: none (failed).
    void handedOver(std::optional<StreamTiming> timing);
    // The answer to a timing request asked at a tone's time.
    void heardCheck(std::optional<StreamTiming> timing);
    // The time asked for by wakeAt() has come.
    void wake();

private:
    void startLoop();
    void announce(std::optional<std::uint64_t> heardAt);

    WrittenStreamPort& m_port;
    Announce m_announce;
    bool m_ready = false;
    std::size_t m_leadIn = 0;
    // The image to play, or none when stopped.
    std::shared_ptr<const ToneImage> m_image;
    // The loop the server has queued, which the write requests continue from the cursor.
    std::shared_ptr<const ToneImage> m_looping;
    LoopCursor m_cursor;
    bool m_handOverPending = false;
    bool m_handOverWaiting = false;
    // Bytes of the handed-over loop written at the read position: the write index less
    // these is where its first frame lies.
    std::size_t m_loopWritten = 0;
    ToneAnnouncements m_announcements;
};

} // namespace tonvara
