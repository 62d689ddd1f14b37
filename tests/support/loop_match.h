// SPDX-License-Identifier: MIT
#pragma once

// Where a loop plays in a recording of the monitor (one unsigned byte per sample, as the
// recordings give it): runs of the loop, where it starts from its first frame, and how
// often it breaks. The sound tests and the sound benchmarks share these; no Qt.

#include <cstdint>
#include <functional>
#include <span>
#include <unordered_map>
#include <vector>

namespace tonvara::test {

using Samples = std::span<const std::uint8_t>;

// The length in bytes of the run from `from` on that follows `loop` played round and round
// from `phase`.
std::size_t loopRunLength(Samples rec, std::size_t from, Samples loop, std::size_t phase);

// The first sample at or after `from` that is not silent; rec.size() if none.
std::size_t firstSound(Samples rec, std::size_t from = 0);

// The first frame at or after `from` where `loop` starts at its first frame and runs on for
// at least `length` bytes; rec.size() if none.
std::size_t firstLoopStartFrom(Samples rec, std::size_t from, Samples loop, std::size_t length);

// The last frame at or at most a few frames before `notAfter` where `loop` starts at its
// first frame and runs on for at least `length` bytes; rec.size() if none. For a loop that
// follows another: a few bytes of the new loop may equal what the old one would have played
// next, so its first frame may lie a little before where the old loop's run ends.
std::size_t lastLoopStartUpTo(Samples rec, std::size_t notAfter, Samples loop, std::size_t length);

// Whether `loop` plays from its first frame for at least `length` bytes somewhere after
// `from`.
bool playsFromFirstFrame(Samples rec, std::size_t from, Samples loop, std::size_t length);

// The longest run of `loop` starting at `from`, and the phase of the loop it starts at
// (the first such phase where several give runs as long).
struct PhaseRun {
    std::size_t phase = 0;
    std::size_t length = 0;
};
PhaseRun longestRunAndPhase(Samples rec, std::size_t from, Samples loop);

// The length of the longest run of `loop` (any phase) starting at `from`.
std::size_t longestRunAnyPhase(Samples rec, std::size_t from, Samples loop);

// Whether the recording holds at least `copies` whole copies of `loop` in a row somewhere
// after `from`, at whatever frame it caught the loop.
bool holdsLoop(Samples rec, std::size_t from, Samples loop, std::size_t copies);

// A loop's phases by the eight bytes that start there, to find a run of the loop at any
// phase by trying only the phases that begin as the recording does.
class LoopPhases {
public:
    // `loop` must outlive this.
    explicit LoopPhases(Samples loop);

    // The longest run of the loop from `at`, where eight bytes at least are recorded, and
    // the phase it starts at (the first such phase where several give runs as long). Runs
    // shorter than eight bytes are not found.
    PhaseRun longestRunAt(Samples rec, std::size_t at) const;

    Samples loop() const { return m_loop; }

private:
    Samples m_loop;
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> m_phases;
};

// Breaks in a recording of `loop`: frames that are not the loop's next frame. Each break
// is counted once; the count goes on from wherever the loop is found again.
class BreakCounter {
public:
    // `loop` must outlive the counter.
    explicit BreakCounter(Samples loop);

    // Breaks in rec[from, to): places where the loop does not go on with its next frame.
    // A break that leaves the loop's timeline in place (what follows it is the frame the
    // loop would have reached without it: frames were skipped, as when a period is lost)
    // is told from one that shifts it (the loop goes on late or early).
    struct Breaks {
        int count = 0;
        int shifted = 0;
    };
    // `timeline` places a recorded sample on the sink's timeline; without it the recording
    // is taken to have every frame the sink played.
    Breaks breaks(Samples rec, std::size_t from, std::size_t to,
                  const std::function<std::size_t(std::size_t)>& timeline = {}) const;

    // The length in bytes after which the loop repeats itself (its own length if it does
    // not repeat within it).
    static std::size_t repeatOf(Samples loop);

private:
    LoopPhases m_phases;
    std::size_t m_repeat;
};

} // namespace tonvara::test
