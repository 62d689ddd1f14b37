// SPDX-License-Identifier: MIT
#include "core/wave_reader.h"

#include <cstring>

#include "core/tone_image.h"

namespace tonvara {

namespace {

std::uint32_t u32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint16_t u16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

bool tagIs(const std::uint8_t* p, const char* tag)
{
    return std::memcmp(p, tag, 4) == 0;
}

} // namespace

std::optional<std::span<const std::uint8_t>> playableSamples(std::span<const std::uint8_t> image)
{
    if (image.size() < 12 || !tagIs(image.data(), "RIFF") || !tagIs(image.data() + 8, "WAVE"))
        return std::nullopt;
    // Chunks are read only inside the RIFF chunk; one that claims more than the image
    // holds means a cut-off image.
    const std::size_t riffEnd = std::size_t{8} + u32(image.data() + 4);
    if (riffEnd > image.size())
        return std::nullopt;
    bool formatOk = false;
    std::size_t pos = 12;
    while (riffEnd - pos >= 8) {
        const std::uint8_t* chunk = image.data() + pos;
        const std::size_t size = u32(chunk + 4);
        const std::size_t available = riffEnd - pos - 8;
        if (size > available)
            return std::nullopt;
        if (tagIs(chunk, "fmt ")) {
            if (size < 16)
                return std::nullopt;
            const std::uint8_t* f = chunk + 8;
            formatOk = u16(f) == 1 && u16(f + 2) == ChannelCount && u32(f + 4) == SampleRate &&
                       u32(f + 8) == ByteRate && u16(f + 12) == BlockAlign &&
                       u16(f + 14) == BitsPerSample;
        } else if (tagIs(chunk, "data")) {
            if (!formatOk || size == 0 || size % BlockAlign != 0)
                return std::nullopt;
            return image.subspan(pos + 8, size);
        }
        // Chunks are padded to even length; the pad byte of the last one may be missing.
        pos += 8 + size + (size & 1);
        if (pos >= riffEnd)
            return std::nullopt;
    }
    return std::nullopt;
}

} // namespace tonvara
