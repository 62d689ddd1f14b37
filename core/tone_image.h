// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tonvara {

inline constexpr std::uint32_t SampleRate = 44100;
inline constexpr std::uint16_t ChannelCount = 2;
inline constexpr std::uint16_t BitsPerSample = 8;
inline constexpr std::uint16_t BlockAlign = ChannelCount * BitsPerSample / 8;
inline constexpr std::uint32_t ByteRate = BlockAlign * SampleRate;
inline constexpr std::uint32_t DataSize = 2 * SampleRate;
inline constexpr std::size_t HeaderSize = 46;
inline constexpr std::size_t ImageSize = HeaderSize + DataSize;
// Silence in unsigned 8-bit samples: what a stream plays while stopped or before a tone.
// (A tone's own zero line is 127, one below: the image builder's rounding.)
inline constexpr std::uint8_t SilenceSample = 128;
// Frequencies above this cannot be played at SampleRate.
inline constexpr double RefusalLimit = SampleRate * 0.6;
// Volume steps a listener can set; amplitudes are limited to this range.
inline constexpr std::int32_t MaxVolume = 127;

// A complete one-second RIFF/WAVE image: 46 header bytes, then 88200 sample bytes,
// frame k at 46 + 2k, left byte then right byte. Never changed once built.
struct ToneImage {
    std::vector<std::uint8_t> bytes;

    std::span<const std::uint8_t> data() const
    {
        return std::span<const std::uint8_t>(bytes).subspan(HeaderSize);
    }
};

struct ToneParameters {
    double LFreq = 0;
    double RFreq = 0;
    double LPhase = 0;
    double RPhase = 0;
    std::int32_t LAmp = 0;
    std::int32_t RAmp = 0;
    friend bool operator==(const ToneParameters&, const ToneParameters&) = default;
};

enum class ToneRefusal { None, Left, Right };

// The volume step handed to the builder for an amplitude value: rounded half to even,
// saturated to 32 bits (the builder then limits it to 0..MaxVolume). Empty for NaN or a
// value whose rounding does not fit a signed 64-bit integer: such a volume builds nothing.
std::optional<std::int32_t> volumeStep(double amplitude) noexcept;

// Left is tested first; a frequency equal to RefusalLimit is accepted.
ToneRefusal refusalFor(double LFreq, double RFreq) noexcept;

// "Left channel sample rate of 44100 is too Low to play a tone of 30000Hz"; the
// frequency is truncated toward zero to whole hertz (never through an integer cast,
// so any double is safe).
std::string refusalMessage(ToneRefusal refusal, double frequency);

// False when a frequency or phase makes the angle of some frame, computed exactly as
// the sample loop computes it, not finite (NaN, an infinity, or an overflow of
// k * omega): no sample can be computed from it and nothing is built.
bool isBuildable(const ToneParameters& p) noexcept;

// What six values, as the program holds them, give: a tone, a refusal with its message,
// or nothing. The one decision that the window and the tone-image tool both follow.
// In this order: a frequency above RefusalLimit is refused (left first); a volume that
// has no whole-number step (volumeStep) gives nothing; so do angles that are not finite
// (isBuildable). Otherwise the tone's parameters, volumes rounded half to even.
struct ToneDecision {
    enum class Kind { Tone, Refusal, Nothing };
    Kind kind = Kind::Nothing;
    ToneParameters parameters; // Kind::Tone
    ToneRefusal refusal = ToneRefusal::None;
    std::string message; // Kind::Refusal: the text the user is shown
};
ToneDecision decideTone(double LFreq, double RFreq, double LPhase, double RPhase, double LAmplitude,
                        double RAmplitude);

// The 46 header bytes, the same for every image. Another `dataSize` (whole frames, less
// than 4 GiB less the header) heads a file of that much sound in the same format, such as
// a loop written out several times.
std::array<std::uint8_t, HeaderSize> waveHeader(std::uint32_t dataSize = DataSize) noexcept;

// Fills out[0 .. DataSize) with the interleaved samples. Each amplitude is limited to
// 0..MaxVolume first, so no sample wraps. Requires isBuildable(p).
void writeToneSamples(const ToneParameters& p, std::uint8_t* out) noexcept;

// Frames [first, last) of one channel (0 left, 1 right) into the interleaved data.
// Requires finite angles for that channel (see isBuildable).
void writeChannelSamples(double freq, double phase, std::int32_t amp, int channel,
                         std::uint8_t* data, std::size_t first, std::size_t last) noexcept;

// The interleaved samples of the image's first `frames` frames (at most a second's),
// exactly as the image holds them. Requires isBuildable(p).
std::vector<std::uint8_t> firstToneFrames(const ToneParameters& p, std::size_t frames);

// Header plus samples. Requires isBuildable(p).
std::shared_ptr<const ToneImage> buildToneImage(const ToneParameters& p);

} // namespace tonvara
