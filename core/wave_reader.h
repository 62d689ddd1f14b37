// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace tonvara {

// The sample data of a RIFF/WAVE image when it is 8-bit unsigned PCM (format tag 1, two
// channels, 44100 frames and 88200 bytes per second, 2-byte frames) with a non-empty
// "data" chunk of whole frames after its "fmt " chunk, every chunk inside the size the
// RIFF header declares; empty otherwise, also for a cut-off image. Other chunks are
// skipped, with their pad byte when their size is odd.
std::optional<std::span<const std::uint8_t>> playableSamples(std::span<const std::uint8_t> image);

} // namespace tonvara
