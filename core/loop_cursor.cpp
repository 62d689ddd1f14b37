// SPDX-License-Identifier: MIT
#include "core/loop_cursor.h"

#include <algorithm>
#include <cstring>

#include "core/tone_image.h"

namespace tonvara {

LoopCursor::LoopCursor(std::span<const std::uint8_t> samples) : m_samples(samples) {}

void LoopCursor::restart(std::span<const std::uint8_t> samples)
{
    m_samples = samples;
    m_position = 0;
}

void LoopCursor::copyTo(std::span<std::uint8_t> out)
{
    // With no samples each run would be 0 bytes long and the modulo below would divide by zero.
    if (m_samples.empty())
        return;
    for (std::size_t filled = 0; filled < out.size();) {
        // Each run stops at the end of the loop or of the output: a 12-byte loop at position 8
        // fills 20 bytes as 4, 12 and 4.
        const std::size_t run = std::min(out.size() - filled, m_samples.size() - m_position);
        std::memcpy(out.data() + filled, m_samples.data() + m_position, run);
        filled += run;
        m_position = (m_position + run) % m_samples.size();
    }
}

void LoopCursor::skip(std::size_t bytes)
{
    if (!m_samples.empty())
        m_position = (m_position + wholeFrames(bytes)) % m_samples.size();
}

std::size_t LoopCursor::wholeFrames(std::size_t bytes)
{
    return bytes - bytes % BlockAlign;
}

std::size_t LoopCursor::leadInBytes(std::size_t requestedTarget, std::size_t grantedTarget)
{
    // The sizes are unsigned, so a grant above the request would wrap to a huge latency.
    const std::size_t sinkLatency =
        requestedTarget > grantedTarget ? requestedTarget - grantedTarget : 0;
    // Asked 1000 and granted 800 gives 400 before rounding; granted 300, the cap holds it to 300.
    return wholeFrames(std::min(2 * sinkLatency, grantedTarget));
}

} // namespace tonvara
