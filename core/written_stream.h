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
// loop. Until the server has answered the timing request sent right after a hand-over it
// has not read that image, and a newer one only waits here (the newest replacing the
// older): a server that stops reading costs one image, not one per change. A start from
// the corked state writes a lead-in of silence first, which is what the server drops when
// it rewinds the sink on uncorking. Stop corks and flushes.
//
// Cues (changes at a named time) are placed by index instead. The server's readings map a
// time to the byte heard then; the mapping is kept from the earliest of them (a reading
// answered late in the server's cycle puts every byte later than it is) and taken anew
// when a reading puts the sound clearly later (the stream broke off). A cue whose byte lies
// within what the stream holds, far enough ahead of what the server may already have read,
// is written from that byte to the end of what was written (the server keeps what lies
// beyond a write at an index, so nothing stale may be left there); one beyond the write
// index goes into the write request that reaches it. What was written ahead is kept as a
// short list of segments (first byte, image, tag), so a list given again rewrites only
// from the first cue that changed, with what plays there without it. A cue too late to be
// placed plays at once, as an immediate change. While cues wait the stream runs (silence
// where nothing plays); it corks once silence plays and no cue is due soon, and starts
// again, silent, early enough before the next one.
//
// Each change is heard once the server has read its first frame; it is announced when its
// time comes, once a timing reading shows it read (a stalled server plays nothing of it),
// or as soon as a change written at the read position after its first frame shows it read
// (ToneAnnouncements). A stop is announced only where it ends a tone.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/loop_cursor.h"
#include "core/play_time.h"
#include "core/sound_service.h"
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
    // The same from the stream's byte `index` on, replacing what lies there (and nothing
    // beyond); the writes that follow go on after it.
    virtual std::size_t writeAt(std::int64_t index, std::size_t length,
                                const std::function<void(std::span<std::uint8_t>)>& fill) = 0;
    // Asks the server for a fresh timing reading; the answer goes to handedOver() or to
    // heardCheck(), as `afterHandOver` says. One asked after a hand-over can be withdrawn.
    virtual void askTiming(bool afterHandOver) = 0;
    virtual void withdrawHandOverTiming() = 0;
    // Calls WrittenStreamPlayback::wake() at `monotonicUsec` (again: moves the call).
    virtual void wakeAt(std::int64_t monotonicUsec) = 0;
    // The time now on CLOCK_MONOTONIC, in microseconds.
    virtual std::int64_t nowUsec() const = 0;
};

class WrittenStreamPlayback {
public:
    // How often a change whose time has come is looked for again while the server has not
    // read its first frame.
    static constexpr std::int64_t RecheckUsec = 20'000;
    // A corked stream starts running (silent) this long before the next cue, so that its
    // timing is known and the cue is placed by index; and it corks only while no cue is due
    // within twice as long.
    static constexpr std::int64_t WakeAheadUsec = 400'000;
    // A reading that puts the sound this much later than the mapping kept (the stream broke
    // off, or was stalled) replaces the mapping. Above a graph period of PipeWire's, which is
    // how much later than it is a reading answered late in a cycle may put it.
    static constexpr std::int64_t RemapUsec = 40'000;

    // A change found read this long after its time was read by then: PipeWire's PulseAudio
    // service tells its read position up to a graph period late, and so heard at the time
    // it was placed for; a server that stalls for longer is told apart.
    static constexpr std::uint64_t ReadGraceUsec = 40'000;

    using Heard = SoundService::Heard;
    using Announce = std::function<void(const Heard&)>;
    explicit WrittenStreamPlayback(WrittenStreamPort& port) : m_port(port) {}

    // Told of each change heard; empty: nothing is worked out.
    void setAnnounce(Announce announce) { m_announce = std::move(announce); }
    // How long before its time a cue's bytes must be written: what the server may have
    // read ahead of what is heard, and the way there.
    void setSafetyUsec(std::int64_t usec) { m_safetyUsec = usec; }

    // The stream is ready: `leadInBytes` of silence go before a start from corked. The
    // image playing (if any) starts from its first frame, or the latest cue that passed
    // while there was no stream.
    void streamReady(std::size_t leadInBytes);
    // The stream is gone (or being made anew): nothing is queued; what was due by now was
    // heard, the rest waits to be played again: the cues written ahead and not yet heard
    // are placed again, and a change made at once and not yet heard is what plays.
    void streamGone();
    // The stream plays on elsewhere (moved): its timing is worked out anew.
    void timingChanged();
    bool isReady() const { return m_ready; }

    // The newest image to play, at once; an unreadable or empty one stops. Returns false
    // while there is no stream (it plays once the stream is ready).
    bool play(std::shared_ptr<const ToneImage> image, std::uint64_t tag = 0);
    void stop(std::uint64_t tag = 0);
    // The cues to place from now on, in time order (SoundService::setCues).
    void setCues(std::vector<SoundService::Cue> cues);
    // Whether an image is to play (playing, or waiting for the stream).
    bool hasImage() const;

    // The server asks for `requested` more bytes.
    void writable(std::size_t requested);
    // The answer to the timing request after a hand-over; empty: none (failed).
    void handedOver(std::optional<StreamTiming> timing);
    // The answer to a timing request asked at a change's time.
    void heardCheck(std::optional<StreamTiming> timing);
    // The time asked for by wakeAt() has come.
    void wake();

private:
    struct Change {
        std::shared_ptr<const ToneImage> image; // empty: silence
        std::uint64_t tag = 0;
        std::optional<std::int64_t> cueAt; // a cue's time
        // The stream starts running for the cues: those due before it are not done with.
        bool keepsCues = false;
    };
    // From `start` on the stream holds `image`'s loop from its first frame (or silence),
    // until the next segment.
    struct Segment {
        std::int64_t start = 0;
        Change change;
        std::span<const std::uint8_t> samples; // empty: silence
        // Written at the read position (a change made at once, or its lead-in): no cue is
        // placed over it, whether or not it plays a cue.
        bool atRead = false;
    };
    struct Anchor {
        std::int64_t index = 0;       // this byte...
        std::int64_t heardAtUsec = 0; // ...is heard then
    };

    void applyNow(const Change& change);
    void startChange(const Change& change);
    void corkAndFlush(std::uint64_t tag, bool report);
    void arrange(std::optional<std::int64_t> horizon = std::nullopt);
    void startForCues();
    bool dropPlayedCues();
    void takeReading(const StreamTiming& timing);
    std::int64_t indexAt(std::int64_t usec) const;
    std::int64_t timeOf(std::int64_t index) const;
    std::int64_t safeIndex() const;
    Segment segmentFor(std::int64_t start, Change change) const;
    void fill(std::int64_t from, std::span<std::uint8_t> out) const;
    std::size_t writeFrom(std::optional<std::int64_t> at, std::size_t length, bool atRead);
    void announce(const std::vector<ToneAnnouncements::Onset>& onsets);
    void scheduleWake(const std::optional<StreamTiming>& reading);
    void requestWake(std::int64_t usec);
    std::optional<std::int64_t> nextCueTime() const;

    WrittenStreamPort& m_port;
    Announce m_announce;
    std::int64_t m_safetyUsec = 0;
    bool m_ready = false;
    std::size_t m_leadIn = 0;
    // What plays now (the latest change heard), which a new stream plays again.
    Change m_current;
    // Whether a tone is heard now: a stop while silent is not announced.
    bool m_audible = false;
    // The newest change waiting for the answer to the last hand-over.
    std::optional<Change> m_next;
    bool m_handOverPending = false;
    int m_handOverRetries = 0;
    // The change written at the read position, waiting for that answer: its first byte.
    std::int64_t m_handOverFirst = 0;
    Change m_handOver;
    // What the stream holds, by byte index: the segment under the read position first.
    // Until the answer to a write at the read position, indexes count from where it began.
    std::vector<Segment> m_segments;
    std::int64_t m_writeEnd = 0;
    bool m_indexKnown = false;
    std::optional<Anchor> m_anchor;
    std::optional<StreamTiming> m_lastReading;
    // The cues not yet played, in time order; none at or before the last played plays.
    std::vector<SoundService::Cue> m_cues;
    std::optional<std::int64_t> m_playedUntil;
    std::optional<std::int64_t> m_wakeAt;
    ToneAnnouncements m_announcements;
};

} // namespace tonvara
