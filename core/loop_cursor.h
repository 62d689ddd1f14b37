// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tonvara {

// Where a looping image's samples continue: each copy goes on from where the last one
// ended, wrapping round at the loop's end, so the loop plays without a gap however the
// sound server sizes its requests. Also sizes the silence written before a start.
// Works in bytes of interleaved frames (BlockAlign each); knows nothing of any server.
class LoopCursor {
public:
    LoopCursor() = default;
    // Starts `samples` at its first frame. The samples must outlive their use here.
    explicit LoopCursor(std::span<const std::uint8_t> samples);

    // Another loop, from its first frame; an empty span stops the loop.
    void restart(std::span<const std::uint8_t> samples);
    bool isEmpty() const { return m_samples.empty(); }
    // The byte of the loop that the next copy starts with.
    std::size_t position() const { return m_position; }

    // Moves the position on by `bytes` (whole frames), wrapping round, as if they had
    // been copied.
    void skip(std::size_t bytes);

    // Fills `out` with the loop from the position on and moves the position past it.
    // Nothing is written for an empty loop.
    void copyTo(std::span<std::uint8_t> out);

    // `bytes` cut down to whole frames.
    static std::size_t wholeFrames(std::size_t bytes);

    // Silence before a start. Both servers take the sink's latency off the target length
    // they grant, and on a start the sink drops at most that much of the stream's first
    // data; twice as much silence keeps the loop's first frame. Whole frames, never more
    // than the granted target; none if the server granted at least what was asked.
    static std::size_t leadInBytes(std::size_t requestedTarget, std::size_t grantedTarget);

private:
    std::span<const std::uint8_t> m_samples;
    std::size_t m_position = 0;
};

} // namespace tonvara
