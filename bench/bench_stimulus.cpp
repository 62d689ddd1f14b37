// SPDX-License-Identifier: MIT
// The tone as a listener's output receives it, measured from the program's own images
// (the window's builder, from the six values as the window holds them): for each volume
// step the levels a channel uses, its peak, its fundamental, and the distortion of the
// 8-bit samples as THD+N over the whole second; the start-up defaults summed into one
// channel; step 1 over every whole-number frequency; the step at the loop's seam; the step
// a change makes. No sound server, no Qt:
// every figure comes from the bytes the program hands to the server.
//
//   bench_stimulus [FREQUENCY [STEP...]]     default: 1000 Hz, steps 1 2 4 8 16 32 63 64 127
//
// Full scale is a peak of 128 levels about the format's centre 128 (half of the 256 codes
// of unsigned 8-bit samples): dB FS = 20 log10(peak / 128) for a peak, and for an RMS value
// 20 log10(rms / (128 / sqrt 2)), so a sine reads the same either way.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench/spread.h"
#include "core/field_text.h"
#include "core/number_text.h"
#include "core/tone_builder.h"
#include "core/tone_image.h"

using namespace tonvara;

namespace {

constexpr double FullScale = 128.0;
constexpr double FormatCentre = 128.0;
constexpr double Pi = 3.141592653589793;

double dB(double ratio)
{
    return 20.0 * std::log10(ratio);
}

// The image the window would build and play for these six values (its own decision and
// its own builder), or nothing where the window would build none.
std::shared_ptr<const ToneImage> imageFor(ToneBuilder& builder, double LFreq, double RFreq,
                                          double LPhase, double RPhase, double LVolume,
                                          double RVolume)
{
    const ToneDecision d = decideTone(LFreq, RFreq, LPhase, RPhase, LVolume, RVolume);
    if (d.kind != ToneDecision::Kind::Tone)
        return nullptr;
    return builder.build(d.parameters);
}

std::vector<int> channelOf(const ToneImage& image, int channel)
{
    const auto data = image.data();
    std::vector<int> samples(SampleRate);
    for (std::size_t k = 0; k < SampleRate; ++k)
        samples[k] = data[2 * k + static_cast<std::size_t>(channel)];
    return samples;
}

// Least squares: samples - 128 = offset + a cos(w k) + b sin(w k) + residual, solved from
// the normal equations (the three columns are not quite orthogonal for a frequency with a
// fraction of a hertz).
struct SineFit {
    double offset = 0;    // levels against the format's centre 128
    double amplitude = 0; // peak of the fitted sinusoid, levels
    double residualRms = 0;
    std::vector<double> residual;
};

SineFit fitSine(const std::vector<int>& samples, double frequency)
{
    const double w = 2.0 * Pi * frequency / SampleRate;
    long double m[3][4] = {};
    for (std::size_t k = 0; k < samples.size(); ++k) {
        const long double basis[3] = {1.0L, std::cos(w * double(k)), std::sin(w * double(k))};
        const long double y = samples[k] - FormatCentre;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j)
                m[i][j] += basis[i] * basis[j];
            m[i][3] += basis[i] * y;
        }
    }
    // Gauss-Jordan on the 3 x 4 system (symmetric, positive definite: no pivoting needed).
    for (int i = 0; i < 3; ++i) {
        const long double pivot = m[i][i];
        for (int j = 0; j < 4; ++j)
            m[i][j] /= pivot;
        for (int r = 0; r < 3; ++r) {
            if (r == i)
                continue;
            const long double factor = m[r][i];
            for (int j = 0; j < 4; ++j)
                m[r][j] -= factor * m[i][j];
        }
    }
    SineFit fit;
    const double c = double(m[0][3]), a = double(m[1][3]), b = double(m[2][3]);
    fit.offset = c;
    fit.amplitude = std::hypot(a, b);
    fit.residual.resize(samples.size());
    long double power = 0;
    for (std::size_t k = 0; k < samples.size(); ++k) {
        const double model = c + a * std::cos(w * double(k)) + b * std::sin(w * double(k));
        fit.residual[k] = (samples[k] - FormatCentre) - model;
        power += (long double)fit.residual[k] * fit.residual[k];
    }
    fit.residualRms = double(std::sqrt(power / samples.size()));
    return fit;
}

// The residual's harmonics of `frequency` below half the sample rate, as one RMS figure:
// each harmonic's amplitude by projection (orthogonal over the whole second for a
// whole-number frequency, where this is exact).
double harmonicRms(const std::vector<double>& residual, double frequency)
{
    long double power = 0;
    for (int h = 2; h * frequency < SampleRate / 2.0; ++h) {
        const double w = 2.0 * Pi * h * frequency / SampleRate;
        long double a = 0, b = 0;
        for (std::size_t k = 0; k < residual.size(); ++k) {
            a += residual[k] * std::cos(w * double(k));
            b += residual[k] * std::sin(w * double(k));
        }
        a *= 2.0L / residual.size();
        b *= 2.0L / residual.size();
        power += (a * a + b * b) / 2.0L;
    }
    return double(std::sqrt(power));
}

std::string levels(int n)
{
    return std::to_string(n) + (n == 1 ? " level" : " levels");
}

// A level and its dB FS: "63 levels, -6.16 dB FS".
std::string peakText(double peak, const char* format)
{
    char text[96];
    if (peak <= 0)
        return "0 levels";
    const int n = std::snprintf(text, sizeof text, format, peak);
    std::snprintf(text + n, sizeof text - std::size_t(n), " level%s, %.2f dB FS",
                  peak == 1 ? "" : "s", dB(peak / FullScale));
    return text;
}

void distortionTable(ToneBuilder& builder, double frequency, const std::vector<double>& steps)
{
    std::printf("## Left channel of a %s Hz tone at phase 0, the whole second (44100 frames)\n\n",
                wholeNumberText(frequency).c_str());
    std::printf("Fit: the least-squares sinusoid at %s Hz plus a constant. THD+N: the RMS of what "
                "is left against the RMS of the fitted sinusoid. THD: the part of it at the "
                "harmonics below 22050 Hz. Rest: what is left, against full scale.\n\n",
                wholeNumberText(frequency).c_str());
    std::printf("| step | nominal peak | samples used | frames off 127 | peak as built | "
                "fundamental | offset against 128 | THD+N | THD | rest |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    for (const double step : steps) {
        const auto image = imageFor(builder, frequency, frequency, 0, 180, step, step);
        if (!image) {
            std::printf("| %s | the window builds no tone |\n", wholeNumberText(step).c_str());
            continue;
        }
        const std::vector<int> left = channelOf(*image, 0);
        const auto [low, high] = std::minmax_element(left.begin(), left.end());
        std::map<int, int> used;
        int peak = 0;
        int off = 0;
        for (const int s : left) {
            ++used[s];
            peak = std::max(peak, std::abs(s - 127));
            off += s != 127;
        }
        const int nominal = std::clamp(*volumeStep(step), 0, MaxVolume);
        const SineFit fit = fitSine(left, frequency);
        std::printf("| %s | %s | %d – %d (%s) | %d frames | %s", wholeNumberText(step).c_str(),
                    peakText(nominal, "%.0f").c_str(), *low, *high,
                    levels(int(used.size())).c_str(), off, levels(peak).c_str());
        // Below a thousandth of a level there is no tone to measure against.
        if (fit.amplitude < 1e-3) {
            std::printf(" | none (%.4f levels) | %.3f levels | — | — | — |\n", fit.amplitude,
                        fit.offset);
            continue;
        }
        const double fundamentalRms = fit.amplitude / std::sqrt(2.0);
        const double thdn = fit.residualRms / fundamentalRms;
        const double thd = harmonicRms(fit.residual, frequency) / fundamentalRms;
        char thdText[32] = "none";
        if (thd > 0)
            std::snprintf(thdText, sizeof thdText, "%.1f dB", dB(thd));
        std::printf(" | %s | %.3f levels | %.2f %%, %.1f dB | %s | %.1f dB FS |\n",
                    peakText(fit.amplitude, "%.2f").c_str(), fit.offset, 100.0 * thdn, dB(thdn),
                    thdText, dB(fit.residualRms / (FullScale / std::sqrt(2.0))));
    }
    std::printf("\n");
}

// Step 1 over every whole-number frequency at phase 0: sin(...) * 1 truncates to 0 unless
// the sine is exactly 1 or -1 at some frame, so a frame off 127 marks a frame that falls on
// the sine's peak or trough.
void stepOneSurvey()
{
    std::printf("## Step 1 over the whole-number frequencies 1 to 20000 Hz, phase 0\n\n");
    int withFrames = 0, odd = 0;
    std::vector<double> perSecond;
    std::vector<std::uint8_t> data(2 * SampleRate);
    for (int f = 1; f <= 20000; ++f) {
        writeChannelSamples(f, 0, 1, 0, data.data(), 0, SampleRate);
        int off = 0;
        for (std::size_t k = 0; k < SampleRate; ++k)
            off += data[2 * k] != 127;
        if (off == 0)
            continue;
        ++withFrames;
        odd += f % 2;
        perSecond.push_back(off);
    }
    std::printf("| frequencies with any frame off 127 | of them odd | frames off 127 in the "
                "second: fewest, median, most |\n");
    std::printf("|---|---|---|\n");
    if (perSecond.empty()) {
        std::printf("| none | — | — |\n\n");
        return;
    }
    const bench::Spread spread = bench::spread(perSecond);
    std::printf("| %d | %d | %.0f frames, %.0f frames, %.0f frames |\n\n", withFrames, odd,
                spread.min, spread.median, spread.max);
}

// The start-up defaults (1000 Hz both, phases 0 and 180, volume 63 both) summed into one
// channel, as a mono output or one speaker does: how much of the tone is left.
void summedDefaults(ToneBuilder& builder)
{
    std::printf("## The start-up defaults summed into one channel\n\n");
    std::printf("| left, right | frames whose sum is not 127 + 127 | largest (L - 127) + "
                "(R - 127), either sign | RMS of (L + R) / 2 against 127 |\n");
    std::printf("|---|---|---|---|\n");
    for (const double rightPhase : {180.0, 0.0}) {
        const auto image = imageFor(builder, 1000, 1000, 0, rightPhase, 63, 63);
        const std::vector<int> left = channelOf(*image, 0), right = channelOf(*image, 1);
        int differing = 0, largest = 0;
        long double power = 0;
        for (std::size_t k = 0; k < left.size(); ++k) {
            const int sum = (left[k] - 127) + (right[k] - 127);
            differing += sum != 0;
            largest = std::max(largest, std::abs(sum));
            power += (sum / 2.0L) * (sum / 2.0L);
        }
        const double rms = double(std::sqrt(power / left.size()));
        char level[64] = "silence: no frame differs";
        if (rms > 0)
            std::snprintf(level, sizeof level, "%.1f dB FS",
                          dB(rms / (FullScale / std::sqrt(2.0))));
        std::printf("| 1000 Hz at 63 and 63, phases 0 and %s | %d frames | %s | %s |\n",
                    wholeNumberText(rightPhase).c_str(), differing, levels(largest).c_str(), level);
    }
    std::printf("\n");
}

// Where the loop starts again: the last frames of the second, the first frames that follow
// them in the loop, and the frames the same formula gives past the second's end (where the
// wave would have gone on). A whole-number frequency goes on as it would; a fraction of a
// hertz sets the wave back by that fraction of a cycle once a second.
void loopSeam(ToneBuilder& builder)
{
    std::printf("## The loop's seam (left channel, phase 0, step 63)\n\n");
    std::printf("| frequency | set back by | played: frames 44098, 44099, then 0, 1, 2 | had "
                "the wave gone on: frames 44100, 44101, 44102 | step at the seam | largest step "
                "inside the second |\n");
    std::printf("|---|---|---|---|---|---|\n");
    constexpr std::size_t Past = 3;
    for (const double frequency : {1000.0, 440.0, 1000.3, 1000.5, 440.25}) {
        const auto image = imageFor(builder, frequency, frequency, 0, 180, 63, 63);
        const std::vector<int> left = channelOf(*image, 0);
        // Frames 44100 on by the builder's own per-frame routine, in a longer buffer.
        std::vector<std::uint8_t> longer(2 * (SampleRate + Past));
        writeChannelSamples(frequency, 0, 63, 0, longer.data(), SampleRate, SampleRate + Past);
        int inside = 0;
        for (std::size_t k = 1; k < left.size(); ++k)
            inside = std::max(inside, std::abs(left[k] - left[k - 1]));
        // The fraction of a cycle the second's end falls short of, in degrees.
        char back[32] = "nothing";
        if (const double cycles = frequency - std::floor(frequency); cycles > 0)
            std::snprintf(back, sizeof back, "%.1f degrees", cycles * 360);
        std::printf("| %s Hz | %s | %d, %d, then %d, %d, %d | %d, %d, %d | %s | %s |\n",
                    wholeNumberText(frequency).c_str(), back, left[SampleRate - 2],
                    left[SampleRate - 1], left[0], left[1], left[2], int(longer[2 * SampleRate]),
                    int(longer[2 * (SampleRate + 1)]), int(longer[2 * (SampleRate + 2)]),
                    levels(std::abs(left.front() - left.back())).c_str(), levels(inside).c_str());
    }
    std::printf("\n");
}

// A change replaces the playing image at whatever frame it has reached with the new
// image's frame 0. From the defaults' left channel, at each of its 44100 frames, to a new
// tone starting at phase 0 (frame 0 at 127) or at phase 90 (frame 0 at 127 + 63): the
// step between the last old frame and the first new one.
void changeSteps(ToneBuilder& builder)
{
    std::printf("## The step a change makes, from the defaults' left channel (1000 Hz, step "
                "63), over the 44100 frames at which it can fall\n\n");
    std::printf("| new tone's first frame | smallest step | median | largest |\n");
    std::printf("|---|---|---|---|\n");
    const auto old = imageFor(builder, 1000, 1000, 0, 180, 63, 63);
    const std::vector<int> left = channelOf(*old, 0);
    for (const double newPhase : {0.0, 90.0}) {
        const auto next = imageFor(builder, 1001, 1001, newPhase, 180, 63, 63);
        const int first = channelOf(*next, 0).front();
        std::vector<double> steps;
        for (const int s : left)
            steps.push_back(std::abs(s - first));
        const bench::Spread spread = bench::spread(std::move(steps));
        std::printf("| %d (1001 Hz at phase %s) | %s | %s | %s |\n", first,
                    wholeNumberText(newPhase).c_str(), levels(int(spread.min)).c_str(),
                    levels(int(spread.median)).c_str(), levels(int(spread.max)).c_str());
    }
    std::printf("\n");
}

// A value as the window holds it once typed into a field and left: in the field's
// two-decimal form.
std::optional<double> entered(const char* text)
{
    if (!tryTextToNumber(text))
        return std::nullopt;
    return tryTextToNumber(endOfEditingText(text));
}

} // namespace

int main(int argc, char* argv[])
{
    double frequency = 1000;
    std::vector<double> steps{1, 2, 4, 8, 16, 32, 63, 64, 127};
    if (argc > 1) {
        const auto f = entered(argv[1]);
        if (!f || !(*f >= 1 && *f <= 20000)) {
            std::fprintf(stderr, "usage: bench_stimulus [FREQUENCY (1 to 20000) [STEP...]]\n");
            return 64;
        }
        frequency = *f;
    }
    if (argc > 2) {
        steps.clear();
        for (int i = 2; i < argc; ++i) {
            const auto step = entered(argv[i]);
            if (!step || !(*step >= 0 && *step <= MaxVolume)) {
                std::fprintf(stderr, "bench_stimulus: a step is a number from 0 to 127\n");
                return 64;
            }
            steps.push_back(*step);
        }
    }
    ToneBuilder builder;
    distortionTable(builder, frequency, steps);
    if (argc <= 1) {
        stepOneSurvey();
        summedDefaults(builder);
        loopSeam(builder);
        changeSteps(builder);
    }
    return 0;
}
