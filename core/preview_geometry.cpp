// SPDX-License-Identifier: MIT
#include "core/preview_geometry.h"

#include <algorithm>
#include <cstdlib>

namespace tonvara {

namespace {

// Positions of the background's dots and of a trace's pixels are computed here, without drawing
// anything. Samples pass through tracePoints, which gives one point per column, and tracePixels
// then joins neighbouring points through appendLinePixels. The background test is separate and
// works from fixed rows and columns around the centre. No state is kept between calls.
constexpr int CentreRow = 63;
constexpr int CentreColumn = 201;

int floorMod(int a, int m)
{
    // The remainder in C++ takes the sign of a, so the second step lifts it: -25 with m = 44 gives
    // 19.
    return ((a % m) + m) % m;
}

bool isTickColumn(int x)
{
    // Nine columns, 25, 69 and so on to 377, with the centre column 201 as the fifth.
    return x >= 25 && x <= 377 && (x - 25) % 44 == 0;
}

bool isTickRow(int y)
{
    for (int d : {16, 31, 46, 61})
        if (y == CentreRow - d || y == CentreRow + d)
            return true;
    return false;
}

} // namespace

bool backgroundIsBlack(int x, int y) noexcept
{
    if (x < 0 || x >= BackgroundWidth || y < 0 || y >= BackgroundHeight)
        return false;
    // Dotted centre row; the runs restart beside each tick column.
    if (y == CentreRow && floorMod(x - 25, 44) % 3 == 1)
        return true;
    if (isTickColumn(x) && (y == 59 || y == 62 || y == 64 || y == 67))
        return true;
    // Dotted centre column, every third row counted away from the centre row.
    if (x == CentreColumn && y != CentreRow) {
        // Distances 1, 4, 7 and so on are black, so rows 62 and 64 next to the centre row are both
        // set.
        const int distance = y < CentreRow ? CentreRow - y : y - CentreRow;
        if (distance % 3 == 1)
            return y >= 2 && y <= 127;
    }
    if ((x == CentreColumn - 3 || x == CentreColumn + 3) && isTickRow(y))
        return true;
    return false;
}

std::vector<TracePoint> tracePoints(std::span<const std::uint8_t> sampleBuffer, int columns,
                                    TraceChannel channel)
{
    std::vector<TracePoint> points;
    // A frame is two bytes, so an odd last byte is ignored; the cap keeps the count within int.
    const auto frames = static_cast<int>(std::min<std::size_t>(sampleBuffer.size() / 2, 1u << 30));
    const int count = std::clamp(columns, 0, frames);
    points.reserve(static_cast<std::size_t>(count));
    const auto offset = static_cast<std::size_t>(channel);
    // Halving maps samples 0 to 255 onto rows 0 to 127, the height of the background.
    for (int x = 0; x < count; ++x)
        points.push_back({x, sampleBuffer[2 * static_cast<std::size_t>(x) + offset] >> 1});
    return points;
}

void appendLinePixels(TracePoint from, TracePoint to, std::vector<TracePoint>& pixels)
{
    // Bresenham's line, stopping just before the end point.
    const int dx = to.x > from.x ? to.x - from.x : from.x - to.x;
    const int dy = to.y > from.y ? to.y - from.y : from.y - to.y;
    const int stepX = from.x < to.x ? 1 : -1;
    const int stepY = from.y < to.y ? 1 : -1;
    int error = dx - dy;
    TracePoint at = from;
    while (at != to) {
        pixels.push_back(at);
        // Both tests use the error from before either step, so one pass can move diagonally: (0,0)
        // to (3,1) paints (0,0), (1,0), (2,1).
        const int twice = 2 * error;
        if (twice > -dy) {
            error -= dy;
            at.x += stepX;
        }
        if (twice < dx) {
            error += dx;
            at.y += stepY;
        }
    }
}

std::vector<TracePoint> tracePixels(std::span<const TracePoint> points)
{
    // A line paints as many pixels as it has steps along its longer axis.
    std::size_t count = 0;
    // Starting at 1 leaves both loops idle for no points or a single one, which paint nothing.
    for (std::size_t i = 1; i < points.size(); ++i)
        count += static_cast<std::size_t>(std::max(std::abs(points[i].x - points[i - 1].x),
                                                   std::abs(points[i].y - points[i - 1].y)));
    std::vector<TracePoint> pixels;
    pixels.reserve(count);
    for (std::size_t i = 1; i < points.size(); ++i)
        appendLinePixels(points[i - 1], points[i], pixels);
    return pixels;
}

} // namespace tonvara
