// SPDX-License-Identifier: MIT
// Breaks in a playing tone while four busy loops (normal priority) share the processors
// with it: a break is any frame at the sink's monitor that is not the loop's next frame;
// a break after which the loop goes on late or early shifts its timeline, one that only
// skips frames (a lost period) keeps it.
// The program's sound service plays the loop for SECONDS; the baselines, in the same run,
// are pacat streaming the same loop with the client library's default buffer, and on the
// PipeWire client's route also pw-cat, PipeWire's own player, with its default latency.
//
// On PipeWire's own client's route the monitor is also recorded through PipeWire's own
// protocol on a real-time thread (tests/support/monitor_recording.h), which keeps each
// chunk's place on the graph's timeline: a lost graph cycle leaves nothing at the monitor,
// so only there can a skip be told from a shift; and a frame that parec's way through the
// PulseAudio service lost on the loaded machine is not counted as the player's.
//
// With --force-quantum=FRAMES (PipeWire's own client only) another client forces the graph
// into periods of FRAMES for the whole run (pw-metadata ... clock.force-quantum), as
// programs that want short periods do, and sets it back at the end.
//
// The players take turns in ROUNDS rounds of SECONDS / ROUNDS each (Tonvara, pacat, pw-cat,
// then again), so that a spell of a busier machine falls on all of them alike rather than on
// whichever played alone in that minute; each round's breaks are shown.
//
//   build/bench/bench_breaks [--force-quantum=FRAMES] [--rounds=ROUNDS] [--native=SOCKET]
//                            [--latency=MS] SERVER [SECONDS]      (default 60, 4 rounds)

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/child_process.h"
#include "bench/sound_route.h"
#include "bench/wave_file.h"
#include "core/tone_image.h"
#include "core/wave_reader.h"
#include "support/loop_match.h"
#include "support/monitor_recording.h"

using namespace tonvara;
using namespace tonvara::bench;

namespace {

class BusyLoops {
public:
    BusyLoops()
    {
        for (int i = 0; i < 4; ++i)
            m_pids.push_back(spawn({"python3", "-c", "while 1: pass"}));
    }
    ~BusyLoops()
    {
        for (pid_t pid : m_pids)
            stop(pid);
    }
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;

private:
    std::vector<pid_t> m_pids;
};

struct Count {
    std::vector<int> breaksPerRound;
    int breaks = 0;
    int shifted = 0;    // of them, breaks after which the loop went on late or early
    double seconds = 0; // of the loop analysed
    // The same from the real-time recording, shifts on the graph's timeline (native route).
    int graphBreaks = 0;
    int graphShifted = 0;
    double graphSeconds = 0;
    int graphOutOfStep = 0; // the recording's own chunks off the timeline

    void add(const Count& round)
    {
        breaksPerRound.push_back(round.graphSeconds > 0 ? round.graphBreaks : round.breaks);
        breaks += round.breaks;
        shifted += round.shifted;
        seconds += round.seconds;
        graphBreaks += round.graphBreaks;
        graphShifted += round.graphShifted;
        graphSeconds += round.graphSeconds;
        graphOutOfStep += round.graphOutOfStep;
    }
};

// From the loop's first sound to a second before the recording's end (the player's stop
// is not a break).
std::pair<std::size_t, std::size_t> analysed(const std::vector<std::uint8_t>& rec, std::size_t from)
{
    std::size_t first = from;
    while (first < rec.size() && rec[first] == SilenceSample)
        ++first;
    return {first, rec.size() > 44100 ? rec.size() - 44100 : 0};
}

// Records while `play` runs for `seconds`, then counts breaks from the loop's first sound
// to the last frame recorded while it played.
template <class Play>
Count run(const std::string& server, const std::string& nativeSocket,
          std::span<const std::uint8_t> loop, int seconds, Play play)
{
    test::PulseRecording monitor(server, seconds + 20);
    std::unique_ptr<test::NativeRecording> graphMonitor;
    if (!nativeSocket.empty())
        graphMonitor =
            std::make_unique<test::NativeRecording>(nativeSocket, "tonvara_null", seconds + 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    BusyLoops busy;
    const std::size_t from = monitor.bytes().size();
    const std::size_t graphFrom = graphMonitor ? graphMonitor->bytes().size() : 0;
    play(seconds);
    const auto& rec = monitor.bytes();
    Count c;
    if (const auto [first, to] = analysed(rec, from); first < to) {
        const auto found = test::BreakCounter(loop).breaks(rec, first, to);
        c.breaks = found.count;
        c.shifted = found.shifted;
        c.seconds = static_cast<double>(to - first) / (2.0 * SampleRate);
    }
    if (graphMonitor) {
        const auto& graphRec = graphMonitor->bytes();
        if (const auto [first, to] = analysed(graphRec, graphFrom); first < to) {
            const auto found =
                test::BreakCounter(loop).breaks(graphRec, first, to, [&](std::size_t index) {
                    return graphMonitor->timelineIndex(index);
                });
            c.graphBreaks = found.count;
            c.graphShifted = found.shifted;
            c.graphSeconds = static_cast<double>(to - first) / (2.0 * SampleRate);
            c.graphOutOfStep = graphMonitor->chunksOutOfStep();
        }
    }
    return c;
}

} // namespace

// Sets PipeWire's forced period (0: none) through the settings metadata.
bool forceQuantum(const std::string& socket, int frames)
{
    std::string said; // its report of the property set, not wanted here
    return runTool({"pw-metadata", "--remote", socket, "-n", "settings", "0", "clock.force-quantum",
                    std::to_string(frames)},
                   &said);
}

int main(int argc, char* argv[])
{
    int forcedQuantum = 0;
    int rounds = 4;
    while (argc > 1 && (std::string_view(argv[1]).starts_with("--force-quantum=") ||
                        std::string_view(argv[1]).starts_with("--rounds="))) {
        const std::string_view option = argv[1];
        if (option.starts_with("--rounds="))
            rounds = std::max(1, std::atoi(argv[1] + 9));
        else
            forcedQuantum = std::atoi(argv[1] + 16);
        for (int i = 1; i < argc; ++i)
            argv[i] = argv[i + 1];
        --argc;
    }
    SoundRoute route;
    if (!takeRouteOptions(argc, argv, route) || argc < 2 ||
        (forcedQuantum != 0 && !route.native())) {
        std::fprintf(stderr, "usage: bench_breaks [--force-quantum=FRAMES --native=SOCKET | "
                             "--native=SOCKET] [--rounds=ROUNDS] [--latency=MS] SERVER "
                             "[SECONDS]\n");
        return 64;
    }
    if (forcedQuantum != 0 && !forceQuantum(route.nativeSocket, forcedQuantum)) {
        std::fprintf(stderr, "could not force the period\n");
        return 1;
    }
    const std::string server = route.server;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 60;
    const auto image = buildToneImage({1000, 1000, 0, 180, 63, 63}); // the start-up tone
    const auto loop = playableSamples(std::span<const std::uint8_t>(image->bytes)).value();

    const int roundSeconds = std::max(1, seconds / rounds);

    const std::string file = "/tmp/tonvara-breaks-" + std::to_string(getpid()) + ".raw";
    {
        std::ofstream out(file, std::ios::binary);
        for (int s = 0; s < roundSeconds + 10; ++s)
            out.write(reinterpret_cast<const char*>(loop.data()),
                      static_cast<std::streamsize>(loop.size()));
    }
    const std::string wave = "/tmp/tonvara-breaks-" + std::to_string(getpid()) + ".wav";
    if (route.native())
        writeLoopWave(wave, loop, roundSeconds + 10);

    std::uint64_t underruns = 0;
    Count ours;
    Count pacat;
    Count pwCat;
    for (int r = 0; r < rounds; ++r) {
        ours.add(run(server, route.nativeSocket, loop, roundSeconds, [&](int s) {
            const auto sound = route.makeService();
            sound->playLooping(image);
            std::this_thread::sleep_for(std::chrono::seconds(s + 2));
            underruns += sound->underruns();
        }));
        pacat.add(run(server, route.nativeSocket, loop, roundSeconds, [&](int s) {
            const pid_t player = spawn({"pacat", "--server=" + server, "--raw", "--format=u8",
                                        "--rate=44100", "--channels=2", file});
            std::this_thread::sleep_for(std::chrono::seconds(s + 2));
            stop(player);
        }));
        if (route.native()) {
            pwCat.add(run(server, route.nativeSocket, loop, roundSeconds, [&](int s) {
                const pid_t player = spawn({"pw-cat", "--remote", route.nativeSocket, "-p", wave});
                std::this_thread::sleep_for(std::chrono::seconds(s + 2));
                stop(player);
            }));
        }
    }
    std::remove(file.c_str());
    if (route.native())
        std::remove(wave.c_str());

    if (forcedQuantum != 0)
        forceQuantum(route.nativeSocket, 0);
    std::printf("breaks with four busy loops (Tonvara: %s)", route.clientName());
    if (forcedQuantum != 0)
        std::printf(", periods forced to %d frames", forcedQuantum);
    std::printf(", %d rounds of %d s each\n", rounds, roundSeconds);
    std::printf("                                     %10s %10s %10s\n", "Tonvara", "pacat",
                route.native() ? "pw-cat" : "");
    const auto row = [&](const char* what, auto ours, auto pacat, auto pwCat, const char* format) {
        std::printf("%-37s", what);
        std::printf(format, ours);
        std::printf(format, pacat);
        if (route.native())
            std::printf(format, pwCat);
        std::printf("\n");
    };
    row("breaks", ours.breaks, pacat.breaks, pwCat.breaks, "%10d ");
    row("  of them shifting the loop's timeline", ours.shifted, pacat.shifted, pwCat.shifted,
        "%10d ");
    row("seconds of the loop analysed", ours.seconds, pacat.seconds, pwCat.seconds, "%10.1f ");
    if (route.native()) {
        std::printf("real-time recording through PipeWire's own protocol:\n");
        row("breaks", ours.graphBreaks, pacat.graphBreaks, pwCat.graphBreaks, "%10d ");
        row("  of them shifting the graph timeline", ours.graphShifted, pacat.graphShifted,
            pwCat.graphShifted, "%10d ");
        row("seconds of the loop analysed", ours.graphSeconds, pacat.graphSeconds,
            pwCat.graphSeconds, "%10.1f ");
        row("  the recording's chunks out of step", ours.graphOutOfStep, pacat.graphOutOfStep,
            pwCat.graphOutOfStep, "%10d ");
    }
    const auto perRound = [](const Count& c) {
        std::string text;
        for (int b : c.breaksPerRound)
            text += (text.empty() ? "" : " ") + std::to_string(b);
        return text;
    };
    std::printf("breaks in each round%s: Tonvara %s; pacat %s",
                route.native() ? " (real-time recording)" : "", perRound(ours).c_str(),
                perRound(pacat).c_str());
    if (route.native())
        std::printf("; pw-cat %s", perRound(pwCat).c_str());
    std::printf("\n");
    std::printf("underruns or xruns the server reported %8llu\n",
                static_cast<unsigned long long>(underruns));
    return 0;
}
