// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/tone_image.h"

namespace tonvara {

// When a byte of a playback stream is heard, from one reading of the sound server's
// timing: at `timestampUsec` the server had read the stream up to `readIndex` (bytes), and
// the sink held `sinkUsec` of sound not yet played. Bytes the server has yet to read play
// after the sink's; bytes it has read already are in the sink's part. `byteRate` is bytes
// per second. Same clock as `timestampUsec`; never below zero.
std::uint64_t heardAtUsec(std::int64_t timestampUsec, std::uint64_t sinkUsec,
                          std::int64_t readIndex, std::int64_t byteIndex, std::uint32_t byteRate);

// When the first frame of a buffer that a graph's process callback fills now is heard,
// from the graph's timing taken in that callback: the cycle began at `nowNsec`
// (CLOCK_MONOTONIC), the device plays what the stream hands over `delayTicks` ticks of
// `tickRate` per second later, and `aheadFrames` frames of the stream's own `streamRate`
// wait before the buffer (queued in the stream and in its resampler). Never below zero.
std::uint64_t graphHeardAtUsec(std::int64_t nowNsec, std::int64_t delayTicks,
                               std::uint32_t tickRate, std::uint64_t aheadFrames,
                               std::uint32_t streamRate);

// Which changes a stream written ahead plays, and when to say so. A change (a tone from its
// first frame, or the silence of a stop) is heard once the server has read its first frame;
// a newer change written at or before that frame replaces it unheard. A change written at
// the read position tells that the server has read everything before it; one written at an
// index ahead replaces only what lies from that index on. So each onset waits until either
// its time has come and a reading shows it read (heard), or a change written at the read
// position after its first frame shows it read (heard), or a change written at or before its
// first frame replaces it (never heard). Every onset heard is passed on once, in the order
// of the stream, also where a fall in latency makes its time earlier than the one before.
class ToneAnnouncements {
public:
    struct Onset {
        std::int64_t firstFrame = 0;   // byte index in the stream
        std::uint64_t heardAtUsec = 0; // when it is heard, as worked out when written
        std::uint64_t tag = 0;
        bool playing = true;                    // a tone; false: the silence of a stop
        std::shared_ptr<const ToneImage> image; // what plays from it (the caller's)
    };

    // A change written at the read position, from `onset.firstFrame`: the onsets before it
    // have been read (returned to announce, in order, each with the time it is heard),
    // those from it on are replaced.
    // A reading taken at `readingUsec` (with `heardAtOf` as for confirm()) placed it: a
    // waiting onset announced here that this reading is the first to show read, long after
    // its time, is announced at the time the reading puts it at.
    std::vector<Onset> handedOver(const Onset& onset, std::uint64_t readingUsec = 0,
                                  const std::function<std::uint64_t(std::int64_t)>& heardAtOf = {},
                                  std::uint64_t graceUsec = 0);
    // A change written at an index ahead of the read position: the onsets from `from` on
    // are replaced; `onset` (if any, at `from` or later) waits after those before it.
    void placed(std::int64_t from, std::optional<Onset> onset);
    // A reading taken at `readingUsec`: the server has read up to `readIndex`; `heardAtOf`
    // gives the time this reading puts a byte at. The waiting onsets it shows read are
    // returned to announce: at the time given when written if read by then, otherwise (the
    // server stalled) at this reading's time. One whose time has come unread waits on, as a
    // server that has stopped reading plays nothing; one read within `graceUsec` after its
    // time counts as read by then (a server that tells its read position a period late), and
    // one first shown read by a reading taken later than that was not (a server that
    // stalled without answering meanwhile).
    std::vector<Onset> confirm(std::int64_t readIndex, std::uint64_t readingUsec,
                               const std::function<std::uint64_t(std::int64_t)>& heardAtOf,
                               std::uint64_t graceUsec = 0);
    // The stream is flushed or lost at `nowUsec`: what was due by then was heard (returned
    // to announce), the rest never will be. Nothing waits afterwards.
    std::vector<Onset> dropAt(std::uint64_t nowUsec);
    // Where the first waiting onset lies in the stream; empty when none waits.
    std::optional<std::int64_t> waitingFirstFrame() const;
    // When the first waiting onset is due; empty when none waits.
    std::optional<std::uint64_t> waitingUntil() const;
    // Whether an onset with this tag waits.
    bool waits(std::uint64_t tag) const;
    // A new stream: what waits is forgotten (positions start again).
    void reset() { m_waiting.clear(); }

private:
    struct Waiting {
        Onset onset;
        bool late = false; // not read when its time came
    };
    static Onset readBy(const Waiting& w, std::uint64_t readingUsec,
                        const std::function<std::uint64_t(std::int64_t)>& heardAtOf,
                        std::uint64_t graceUsec);
    std::deque<Waiting> m_waiting; // in stream order
};

// The current time of CLOCK_MONOTONIC, and the same instant on CLOCK_REALTIME, in
// microseconds: a time the server gives on the wall clock moves to the monotonic one by
// their difference.
std::int64_t monotonicUsec();
std::int64_t realtimeUsec();

} // namespace tonvara
