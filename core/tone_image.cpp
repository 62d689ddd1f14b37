// SPDX-License-Identifier: MIT
#include "core/tone_image.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/number_text.h"

namespace tonvara {

namespace {

constexpr double Pi = 3.141592653589793;
constexpr double TwoPi = 6.283185307179586;

void putU16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v & 0xFF);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void putU32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF);
}

void putTag(std::uint8_t* p, const char (&tag)[5])
{
    std::copy(tag, tag + 4, p);
}

struct Channel {
    double omega;
    double phi;
    double amplitude;
};

Channel makeChannel(double freq, double phase, std::int32_t amp)
{
    return {TwoPi * freq, (phase * Pi) / 180.0,
            static_cast<double>(std::clamp<std::int32_t>(amp, 0, MaxVolume))};
}

// The angle of frame k, exactly as the sample loop computes it: k * omega first, then
// the division, then the phase. Deciding what can be built with any other arithmetic
// would let a product that overflows slip through.
double angleAt(const Channel& c, std::size_t k)
{
    return (static_cast<double>(k) * c.omega) / static_cast<double>(SampleRate) + c.phi;
}

// Every angle of the second is finite when those of the first and the last frame are:
// rounding is monotonic, so |k * omega| and its quotient grow with k; added to a phase of
// the same sign the sum grows with them, and to one of the other sign it stays within
// the larger of the two. The first frame's angle is the phase alone, and NaN for an
// infinite omega (0 * inf).
bool finiteAngles(double freq, double phase)
{
    const Channel c = makeChannel(freq, phase, 0);
    return std::isfinite(angleAt(c, 0)) && std::isfinite(angleAt(c, SampleRate - 1));
}

std::string wholeHertzText(double frequency)
{
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::trunc(frequency),
                                      std::chars_format::fixed, 0);
    return std::string(buffer, result.ptr);
}

} // namespace

std::optional<std::int32_t> volumeStep(double amplitude) noexcept
{
    const auto rounded = roundHalfEven(amplitude);
    if (!rounded)
        return std::nullopt;
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(*rounded, std::numeric_limits<std::int32_t>::min(),
                                 std::numeric_limits<std::int32_t>::max()));
}

ToneRefusal refusalFor(double LFreq, double RFreq) noexcept
{
    const double limit = SampleRate * 0.6;
    if (LFreq > limit)
        return ToneRefusal::Left;
    if (RFreq > limit)
        return ToneRefusal::Right;
    return ToneRefusal::None;
}

std::string refusalMessage(ToneRefusal refusal, double frequency)
{
    const char* side = refusal == ToneRefusal::Right ? "Right" : "Left";
    return std::string(side) + " channel sample rate of " + std::to_string(SampleRate) +
           " is too Low to play a tone of " + wholeHertzText(frequency) + "Hz";
}

bool isBuildable(const ToneParameters& p) noexcept
{
    return finiteAngles(p.LFreq, p.LPhase) && finiteAngles(p.RFreq, p.RPhase);
}

ToneDecision decideTone(double LFreq, double RFreq, double LPhase, double RPhase, double LAmplitude,
                        double RAmplitude)
{
    ToneDecision d;
    d.refusal = refusalFor(LFreq, RFreq);
    if (d.refusal != ToneRefusal::None) {
        d.kind = ToneDecision::Kind::Refusal;
        d.message = refusalMessage(d.refusal, d.refusal == ToneRefusal::Left ? LFreq : RFreq);
        return d;
    }
    const auto LAmp = volumeStep(LAmplitude);
    const auto RAmp = volumeStep(RAmplitude);
    if (!LAmp || !RAmp)
        return d;
    d.parameters = {LFreq, RFreq, LPhase, RPhase, *LAmp, *RAmp};
    if (isBuildable(d.parameters))
        d.kind = ToneDecision::Kind::Tone;
    return d;
}

std::array<std::uint8_t, HeaderSize> waveHeader(std::uint32_t dataSize) noexcept
{
    std::array<std::uint8_t, HeaderSize> h{};
    std::uint8_t* p = h.data();
    putTag(p + 0, "RIFF");
    putU32(p + 4, dataSize + 38);
    putTag(p + 8, "WAVE");
    putTag(p + 12, "fmt ");
    putU32(p + 16, 18);
    putU16(p + 20, 1);
    putU16(p + 22, ChannelCount);
    putU32(p + 24, SampleRate);
    putU32(p + 28, ByteRate);
    putU16(p + 32, BlockAlign);
    putU16(p + 34, BitsPerSample);
    putU16(p + 36, 0);
    putTag(p + 38, "data");
    putU32(p + 42, dataSize);
    return h;
}

namespace {

// The C library's sine runs AVX code, the loop around it plain SSE. If code that ran
// earlier in the thread left the upper halves of the vector registers in use (something
// in the window's process does), every switch between the two costs the processor a
// state change: measured in the running window, a channel took 4 - 10 ms instead of
// 0.5 ms. VZEROUPPER clears those halves; the loop uses only the lower ones, so no value
// changes.
void clearUpperVectorHalves() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    static const bool hasAvx = __builtin_cpu_supports("avx");
    if (hasAvx)
        asm volatile("vzeroupper");
#endif
}

} // namespace

void writeChannelSamples(double freq, double phase, std::int32_t amp, int channel,
                         std::uint8_t* data, std::size_t first, std::size_t last) noexcept
{
    clearUpperVectorHalves();
    const Channel c = makeChannel(freq, phase, amp);
    std::uint8_t* out = data + channel;
    for (std::size_t k = first; k < last; ++k) {
        // With finite angles and amplitudes in 0..127 each value lies in -127..127, so
        // the truncating conversion is always defined.
        const double value = std::sin(angleAt(c, k)) * c.amplitude;
        out[2 * k] = static_cast<std::uint8_t>(static_cast<int>(value) + 127);
    }
}

void writeToneSamples(const ToneParameters& p, std::uint8_t* out) noexcept
{
    writeChannelSamples(p.LFreq, p.LPhase, p.LAmp, 0, out, 0, SampleRate);
    writeChannelSamples(p.RFreq, p.RPhase, p.RAmp, 1, out, 0, SampleRate);
}

std::vector<std::uint8_t> firstToneFrames(const ToneParameters& p, std::size_t frames)
{
    frames = std::min<std::size_t>(frames, SampleRate);
    std::vector<std::uint8_t> samples(2 * frames);
    if (samples.empty())
        return samples; // no storage to point into
    writeChannelSamples(p.LFreq, p.LPhase, p.LAmp, 0, samples.data(), 0, frames);
    writeChannelSamples(p.RFreq, p.RPhase, p.RAmp, 1, samples.data(), 0, frames);
    return samples;
}

std::shared_ptr<const ToneImage> buildToneImage(const ToneParameters& p)
{
    auto image = std::make_shared<ToneImage>();
    image->bytes.resize(ImageSize);
    const auto header = waveHeader();
    std::copy(header.begin(), header.end(), image->bytes.begin());
    writeToneSamples(p, image->bytes.data() + HeaderSize);
    return image;
}

} // namespace tonvara
