// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tonvara {

// The preview's background picture: white with black single-pixel dots marking the
// centre row and column and their ticks.
inline constexpr int BackgroundWidth = 402;
inline constexpr int BackgroundHeight = 128;

bool backgroundIsBlack(int x, int y) noexcept;

struct TracePoint {
    int x = 0;
    int y = 0;
    friend bool operator==(const TracePoint&, const TracePoint&) = default;
};

enum class TraceChannel { Left = 0, Right = 1 };

// Point x of a trace is (x, sample >> 1), the sample of frame x of that channel in the
// interleaved buffer. One point per column for columns 0 .. columns - 1; none when the
// buffer is empty. Never reads past the buffer.
std::vector<TracePoint> tracePoints(std::span<const std::uint8_t> sampleBuffer, int columns,
                                    TraceChannel channel);

// The pixels of a line drawn from `from` to `to` the classic way: one pixel per step
// along the longer axis, the first pixel painted and the end point left for the next
// line, so a chain of lines paints each of its points exactly once.
void appendLinePixels(TracePoint from, TracePoint to, std::vector<TracePoint>& pixels);

// The pixels of a trace drawn as the pen moved to its first point and then a line to
// each point in turn: every point but the last is painted, and the pixels between.
std::vector<TracePoint> tracePixels(std::span<const TracePoint> points);

} // namespace tonvara
