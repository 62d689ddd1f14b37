// SPDX-License-Identifier: MIT
#pragma once

// Recordings of a sound server's null sink monitor made in this process, read back as the
// unsigned 8-bit samples the program played. The monitor is recorded as s16le: the U8
// stream reaches the sink unscaled, so each sample's high byte plus 128 is the played byte
// (appendPlayedSamples, the one conversion every recording of the tests and benchmarks
// uses; parec's recording in sound_support.h too).
//
// Two recorders, for what each can tell that the other cannot:
// - PulseRecording, through the PulseAudio protocol (PulseAudio, or PipeWire's PulseAudio
//   service): when each chunk arrived here.
// - NativeRecording, through PipeWire's own protocol on a real-time thread: the graph's
//   time and position of the cycle that delivered each chunk.
// Both copy what arrives into memory reserved up front, on the client library's thread,
// without a lock or an allocation; bytes() converts it on the reader's thread. What the
// reserved memory cannot hold is not recorded. No Qt: benchmarks without a window use
// them.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tonvara::test {

// Appends the unsigned bytes the program played for `s16le`, whole samples of a monitor
// recorded as s16le. Returns how many of them had a low byte other than 0 (scaled or
// converted sound).
int appendPlayedSamples(std::span<const std::uint8_t> s16le, std::vector<std::uint8_t>& out);

// What the two recorders share: the store, and each chunk as it arrived.
class MonitorRecording {
public:
    virtual ~MonitorRecording();
    MonitorRecording(const MonitorRecording&) = delete;
    MonitorRecording& operator=(const MonitorRecording&) = delete;

    // Waits (30 s at most) until the recorder delivers sound, so nothing played later is
    // missed.
    bool started();

    // Everything recorded so far, one byte per sample.
    const std::vector<std::uint8_t>& bytes();

    // Samples of bytes() whose s16 value was not a whole U8 step: scaled or converted sound.
    int nonZeroLowBytes() const { return m_nonZeroLowBytes; }

protected:
    // Room for `seconds` of sound.
    explicit MonitorRecording(int seconds);

    // A chunk as it arrived: the sample after its last (an index of bytes()), when
    // (nanoseconds on CLOCK_MONOTONIC) and, from PipeWire, the graph's position then (in
    // frames at its rate).
    struct Chunk {
        std::size_t end;
        std::int64_t nsec;
        std::uint64_t ticks;
    };

    // On the client library's thread, one chunk at a time: `length` bytes of s16le stereo,
    // or as many of silence for null `s16le` (a hole the server reports).
    void take(const void* s16le, std::size_t length, std::int64_t nsec,
              std::uint64_t ticks = 0) noexcept;

    // The chunks recorded so far, oldest first.
    std::span<const Chunk> chunks() const;
    // The chunk that holds the sample at `index` of bytes(), and where that chunk starts;
    // null while it is not recorded yet.
    const Chunk* chunkOf(std::size_t index, std::size_t& chunkStart) const;

    // Set once the connection is asked for: started() waits for nothing otherwise.
    bool m_connecting = false;

private:
    std::vector<std::uint8_t> m_store; // s16le as it arrived
    std::vector<Chunk> m_chunks = std::vector<Chunk>(1 << 18);
    std::atomic<std::size_t> m_chunkCount{0};
    std::atomic<std::size_t> m_written{0};
    std::vector<std::uint8_t> m_samples;
    int m_nonZeroLowBytes = 0;
};

// Records a monitor through the PulseAudio protocol and tells when each frame arrived
// here: the moment the chunk holding it was read. A frame cannot arrive before the sink
// rendered it, so these times are upper bounds: they hold the delivery to this recorder
// too. The recorder asks for chunks of 1024 frames: one PipeWire period, so no chunk waits
// for a second period, and no shorter than either server's sink latency for the player,
// so neither server runs its sink or graph faster because of the recorder (under PipeWire
// both nodes then ask for periods of 1024 frames). The finer ways were wrong here: the
// record stream's latency report under PipeWire moved with the fragment size by tens of
// milliseconds, and PulseAudio's null sink renders a block ahead and rewinds, so the
// monitor's byte count is no clock.
class PulseRecording final : public MonitorRecording {
public:
    using Clock = std::chrono::steady_clock; // CLOCK_MONOTONIC

    // Records `source` of `server` (an address as for PULSE_SERVER), at most `seconds`.
    PulseRecording(const std::string& server, int seconds,
                   const std::string& source = "tonvara_null.monitor");
    ~PulseRecording() override;

    // When the sample at `index` arrived here.
    Clock::time_point timeOf(std::size_t index) const;

    // When the sample at `index` was due if its chunk's last sample was due the moment the
    // chunk arrived: the arrival less the play time of the samples after it in that chunk.
    // No bound: a sink that renders a block ahead delivers frames before they are due
    // (PulseAudio's null sink, by one block of its latency), and a late delivery makes it
    // late.
    Clock::time_point renderedBy(std::size_t index) const;

    // The first sample that reached the monitor at or after `when` (by the arrivals).
    std::size_t indexAt(Clock::time_point when) const;

private:
    struct Connection;
    std::unique_ptr<Connection> m_connection;
};

// Records a PipeWire sink's monitor through PipeWire's own protocol, on a real-time thread.
// parec reaches the monitor through the PulseAudio service and its own ordinary threads; on
// a loaded machine they can fall behind and the recording loses frames the sink played.
// This recorder runs as the native player runs, so what holds up the one holds up the
// other. Each chunk keeps the graph's time of the cycle that delivered it
// (CLOCK_MONOTONIC). The monitor passes a cycle's sound on in the next cycle: a player's
// frame that PipeWire's timing places in the cycle at t arrives here with the time of the
// cycle after t (measured: exactly one period later, at 256 and 512 frames).
class NativeRecording final : public MonitorRecording {
public:
    // `socket` is the server's own socket; records at most `seconds` of sound.
    NativeRecording(const std::string& socket, const char* sinkName, int seconds);
    ~NativeRecording() override;

    // The graph's time of the frame of the sample at `index` of bytes(), in nanoseconds on
    // CLOCK_MONOTONIC: the time of the cycle that delivered its chunk and the frames
    // before it in that chunk. 0 while unknown.
    std::int64_t cycleTimeNsec(std::size_t index) const;

    // Where the sample at `index` of bytes() lies on the graph's timeline, in samples (two
    // a frame) from the first chunk's cycle: cycles the recording lacks (a graph cycle
    // lost on a loaded machine) still count, so a break that only skips frames keeps the
    // loop in place on this timeline. For a graph at the recording's 44100 Hz.
    std::size_t timelineIndex(std::size_t index) const;

    // Chunks that do not follow the one before on the graph's timeline: cycles the
    // recording lacks, or chunks it took late. While there are none, timelineIndex() is
    // exact.
    int chunksOutOfStep() const;

    // The first sample of the chunk delivered at or before `nsec` (CLOCK_MONOTONIC): nothing
    // delivered after that moment lies before it.
    std::size_t indexAtNsec(std::int64_t nsec) const;

private:
    struct Connection;
    std::unique_ptr<Connection> m_connection;
};

} // namespace tonvara::test
