// SPDX-License-Identifier: MIT
// Time to build one tone image (46 header bytes and one second of stereo samples), the
// work every change of a setting does before the new tone is handed to the sound server.
//
//   build/bench_tone --benchmark_repetitions=10 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include "core/tone_image.h"

namespace {

void buildImage(benchmark::State& state, tonvara::ToneParameters p)
{
    for (auto _ : state) {
        auto image = tonvara::buildToneImage(p);
        benchmark::DoNotOptimize(image);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(tonvara::ImageSize));
}

// The same build after code that left the vector registers' upper halves in use, as
// something in the window's process does: the builder clears them itself, so this must
// cost what a build from a clean state costs (it cost 13 times as much before).
void buildImageAfterWideVectorCode(benchmark::State& state)
{
    if (!__builtin_cpu_supports("avx")) {
        state.SkipWithError("no AVX on this processor");
        return;
    }
    const tonvara::ToneParameters p{1000, 1000, 0, 180, 63, 63};
    for (auto _ : state) {
        asm volatile("vpcmpeqd %%ymm8, %%ymm8, %%ymm8" ::: "xmm8");
        auto image = tonvara::buildToneImage(p);
        benchmark::DoNotOptimize(image);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(tonvara::ImageSize));
}

} // namespace

BENCHMARK_CAPTURE(buildImage, start_up_defaults,
                  tonvara::ToneParameters{1000, 1000, 0, 180, 63, 63})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(buildImage, high_fractional,
                  tonvara::ToneParameters{19999.5, 26460, 33, 147, 127, 1})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK(buildImageAfterWideVectorCode)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
