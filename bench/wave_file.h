// SPDX-License-Identifier: MIT
#pragma once

// A loop written out for players that read files (pw-cat, paplay): the program's own WAVE
// header with its sizes for the whole file.

#include <cstdint>
#include <fstream>
#include <span>
#include <string>

#include "core/tone_image.h"

namespace tonvara::bench {

// `loop` (the data of a tone image: unsigned 8-bit stereo at 44100 Hz) `times` over.
inline void writeLoopWave(const std::string& path, std::span<const std::uint8_t> loop, int times)
{
    const auto header = waveHeader(static_cast<std::uint32_t>(loop.size() * std::size_t(times)));
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));
    for (int t = 0; t < times; ++t)
        out.write(reinterpret_cast<const char*>(loop.data()), std::streamsize(loop.size()));
}

} // namespace tonvara::bench
