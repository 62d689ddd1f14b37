#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace tonvara {

// The sample data of a RIFF/WAVE image when it is 8-bit unsigned PCM, two channels,
// 44100 frames per second, with a non-empty data chunk of whole frames; empty
// otherwise. Chunks other than "fmt " and "data" are skipped.
std::optional<std::span<const std::uint8_t>> playableSamples(std::span<const std::uint8_t> image);

} // namespace tonvara
