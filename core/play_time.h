// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>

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

// Which tones a stream that writes each new tone at the server's read position plays, and
// when to say so. A tone is heard once the server has read its first frame; a newer tone
// written at or before that frame replaces it unheard. So each tone waits until either
// its time has come (nothing replaced it: it is heard) or the next tone is handed over
// (heard if the next one starts after its first frame, not heard otherwise). Every tone
// heard is passed on once, also where a fall in latency makes its time earlier than the
// one before.
class ToneAnnouncements {
public:
    // A tone handed over, its first frame at `firstFrame` in the stream, heard at
    // `heardAtUsec`; the tone before it, if that one is heard, is returned to announce.
    std::optional<std::uint64_t> handedOver(std::int64_t firstFrame, std::uint64_t heardAtUsec);
    // The waiting tone's time has come, and the server says it has read up to
    // `readIndex`, which puts the tone's first frame at `heardAtUsec`. Heard (returned to
    // announce) once the server has read its first frame; otherwise it waits on, as a
    // server that has stopped reading plays nothing. Read by its time: at the time given
    // when it was handed over; read only later (the server stalled): at this reading's.
    std::optional<std::uint64_t> confirm(std::int64_t readIndex, std::uint64_t heardAtUsec);
    // Where the waiting tone's first frame lies in the stream; empty when none waits.
    std::optional<std::int64_t> waitingFirstFrame() const;
    // When the waiting tone is due; empty when none waits.
    std::optional<std::uint64_t> waitingUntil() const;
    // A new stream: what waits is forgotten (positions start again).
    void reset() { m_waiting.reset(); }

private:
    struct Waiting {
        std::int64_t firstFrame;
        std::uint64_t heardAtUsec;
        bool late = false; // not read when its time came
    };
    std::optional<Waiting> m_waiting;
};

// The current time of CLOCK_MONOTONIC, and the same instant on CLOCK_REALTIME, in
// microseconds: a time the server gives on the wall clock moves to the monotonic one by
// their difference.
std::int64_t monotonicUsec();
std::int64_t realtimeUsec();

} // namespace tonvara
