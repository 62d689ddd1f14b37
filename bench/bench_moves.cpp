// SPDX-License-Identifier: MIT
// Where the loop goes on when its stream is moved to another sink, as sound settings move
// it (the stream's target.object in PipeWire's metadata), against pw-cat, PipeWire's own
// player, moved the same way in the same run.
//
// The loop is a ramp in which every frame of its second differs from every other (left:
// the frame's number modulo 256, right: the number divided by 256), so the last frame one
// sink played before the move and the first frame the other sink played after it tell how
// many of the loop's frames played on neither: 0 is a move from where it was, a graph
// period is a period lost in the move, a negative count frames played on both sinks.
// Frames that reached a sink with one channel only (the other at the silent level, as when
// one channel's link is gone a cycle before the other's) are counted apart.
// Both null sinks' monitors are recorded through PipeWire's own protocol on real-time threads
// (tests/support/monitor_recording.h): the PulseAudio service's recording of an idle machine
// now and then lost or broke frames that the sink had played.
//
// With TONVARA_MOVES_DUMP=DIR set, both recordings of each player are kept there (one
// unsigned byte per sample, NODE-first.raw and NODE-other.raw).
//
//   build/bench/bench_moves --native=SOCKET SERVER [MOVES]      (default 20 for each player)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/child_process.h"
#include "bench/sound_route.h"
#include "bench/wave_file.h"
#include "core/tone_image.h"
#include "support/monitor_recording.h"

using namespace tonvara;
using namespace tonvara::bench;

namespace {

constexpr const char* FirstSink = "tonvara_null";
constexpr const char* OtherSink = "tonvara_other";
constexpr std::size_t LoopFrames = SampleRate;
constexpr int SilentFrame = SilenceSample + 256 * SilenceSample; // both channels silent

// The ramp: frame n is (n mod 256, n / 256).
std::vector<std::uint8_t> rampSamples()
{
    std::vector<std::uint8_t> samples(2 * LoopFrames);
    for (std::size_t n = 0; n < LoopFrames; ++n) {
        samples[2 * n] = static_cast<std::uint8_t>(n % 256);
        samples[2 * n + 1] = static_cast<std::uint8_t>(n / 256);
    }
    return samples;
}

// A node's id from pw-cli's list, by its node.name.
std::string nodeId(const std::string& socket, const std::string& name)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        std::string list;
        if (runTool({"pw-cli", "--remote", socket, "ls", "Node"}, &list)) {
            const auto at = list.find("node.name = \"" + name + "\"");
            if (at != std::string::npos) {
                const auto id = list.rfind("\tid ", at);
                if (id != std::string::npos)
                    return list.substr(id + 4, list.find(',', id) - id - 4);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return {};
}

struct Segment {
    // The loop's frame numbers of the first and last frames with both channels, how many
    // frames before and after those had one channel only, and the frames between them that
    // were not the loop's next.
    int first = 0;
    int last = 0;
    int oneChannelBefore = 0;
    int oneChannelAfter = 0;
    int breaks = 0;
};

// The stretches of sound in a recording, silences shorter than `bridged` frames counted
// as breaks inside a stretch.
std::vector<Segment> segments(const std::vector<std::uint8_t>& rec, std::size_t bridged)
{
    const std::size_t frames = rec.size() / 2;
    const auto frame = [&](std::size_t i) { return rec[2 * i] + 256 * rec[2 * i + 1]; };
    // A silent frame beside another: the loop's own frame with that value has neighbours
    // that differ from it.
    const auto silent = [&](std::size_t i) {
        return frame(i) == SilentFrame && ((i > 0 && frame(i - 1) == SilentFrame) ||
                                           (i + 1 < frames && frame(i + 1) == SilentFrame));
    };
    // One channel at the silent level: in the loop that happens for single frames on the
    // left and for a run of 256 frames on the right, so a run at a stretch's end counts
    // from two frames on.
    const auto oneChannel = [&](std::size_t i) {
        return rec[2 * i] == SilenceSample || rec[2 * i + 1] == SilenceSample;
    };
    std::vector<std::pair<std::size_t, std::size_t>> stretches;
    std::optional<std::size_t> lastSound;
    for (std::size_t i = 0; i < frames; ++i) {
        if (silent(i))
            continue;
        if (!lastSound || i - *lastSound > bridged)
            stretches.emplace_back(i, i);
        stretches.back().second = i;
        lastSound = i;
    }
    std::vector<Segment> found;
    for (auto [from, to] : stretches) {
        Segment s;
        std::size_t a = from;
        while (a < to && oneChannel(a))
            ++a;
        std::size_t b = to;
        while (b > a && oneChannel(b))
            --b;
        s.oneChannelBefore = a - from >= 2 ? int(a - from) : 0;
        s.oneChannelAfter = to - b >= 2 ? int(to - b) : 0;
        if (s.oneChannelBefore == 0)
            a = from;
        if (s.oneChannelAfter == 0)
            b = to;
        s.first = frame(a);
        s.last = frame(b);
        int previous = s.first;
        for (std::size_t i = a + 1; i <= b; ++i) {
            if (silent(i))
                continue;
            if (frame(i) != (previous + 1) % int(LoopFrames))
                ++s.breaks;
            previous = frame(i);
        }
        found.push_back(s);
    }
    return found;
}

struct Result {
    // Frames on neither sink, frames with one channel only: moves.
    std::map<std::pair<int, int>, int> lostFrames;
    int moves = 0;
    int unpaired = 0;         // moves whose sound was not found on one side
    int breaks = 0;           // breaks while playing on one sink
    int outOfStep = 0;        // the recordings' own chunks off the graph's timeline
    std::uint32_t period = 0; // the graph's, as the program's service saw it
};

// Moves the player's stream `moves` times between the two sinks, 0.8 s apart.
template <class Player>
Result measure(const SoundRoute& route, const std::string& node, int moves, Player player)
{
    const int seconds = moves + 10;
    test::NativeRecording first(route.nativeSocket, FirstSink, seconds);
    test::NativeRecording other(route.nativeSocket, OtherSink, seconds);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Result result;
    {
        auto playing = player();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const std::string id = nodeId(route.nativeSocket, node);
        if (id.empty()) {
            std::fprintf(stderr, "no node named %s\n", node.c_str());
            return result;
        }
        for (int m = 0; m < moves; ++m) {
            std::string said; // its report of the property set, not wanted here
            runTool({"pw-metadata", "--remote", route.nativeSocket, id, "target.object",
                     m % 2 == 0 ? OtherSink : FirstSink},
                    &said);
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
        }
        if constexpr (requires { playing->output(); }) {
            if (const auto out = playing->output())
                result.period = out->periodFrames;
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // A move leaves the other sink silent for 0.8 s; a lost cycle is a period or a few.
    const auto a = segments(first.bytes(), 8192);
    const auto b = segments(other.bytes(), 8192);
    if (const char* dump = std::getenv("TONVARA_MOVES_DUMP")) {
        for (auto [rec, name] : {std::pair{&first, "first"}, std::pair{&other, "other"}}) {
            std::ofstream out(std::string(dump) + "/" + node + "-" + name + ".raw",
                              std::ios::binary);
            out.write(reinterpret_cast<const char*>(rec->bytes().data()),
                      std::streamsize(rec->bytes().size()));
        }
    }
    result.outOfStep = first.chunksOutOfStep() + other.chunksOutOfStep();
    for (const auto& s : a)
        result.breaks += s.breaks;
    for (const auto& s : b)
        result.breaks += s.breaks;
    // The stream plays a0, b0, a1, b1, ...
    for (int m = 0; m < moves; ++m) {
        const auto& from = m % 2 == 0 ? a : b;
        const auto& to = m % 2 == 0 ? b : a;
        const std::size_t fromIndex = std::size_t(m / 2);
        const std::size_t toIndex = std::size_t(m % 2 == 0 ? m / 2 : m / 2 + 1);
        if (fromIndex >= from.size() || toIndex >= to.size()) {
            ++result.unpaired;
            continue;
        }
        const Segment& before = from[fromIndex];
        const Segment& after = to[toIndex];
        const int oneChannel = before.oneChannelAfter + after.oneChannelBefore;
        int lost =
            (after.first - before.last - 1 - oneChannel + 2 * int(LoopFrames)) % int(LoopFrames);
        if (lost > int(LoopFrames) / 2)
            lost -= int(LoopFrames);
        ++result.lostFrames[{lost, oneChannel}];
        ++result.moves;
    }
    return result;
}

void print(const char* who, const Result& r)
{
    std::printf("%-8s moves %2d, not found on one sink %d, breaks on a sink %d, recording's "
                "chunks out of step %d\n",
                who, r.moves, r.unpaired, r.breaks, r.outOfStep);
    std::printf("         frames on neither sink / with one channel only: moves\n");
    for (const auto& [lost, count] : r.lostFrames)
        std::printf("         %5d / %4d: %d\n", lost.first, lost.second, count);
}

// Stops the player it holds when it goes.
struct Process {
    pid_t pid = -1;
    ~Process() { stop(pid); }
};

} // namespace

int main(int argc, char* argv[])
{
    SoundRoute route;
    if (!takeRouteOptions(argc, argv, route) || argc < 2 || !route.native()) {
        std::fprintf(stderr, "usage: bench_moves --native=SOCKET SERVER [MOVES]\n");
        return 64;
    }
    const int moves = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
    std::string module;
    if (!runTool({"pactl", "--server=" + route.server, "load-module", "module-null-sink",
                  std::string("sink_name=") + OtherSink, "format=s16le", "rate=44100", "channels=2",
                  "channel_map=front-left,front-right"},
                 &module)) {
        std::fprintf(stderr, "could not make the second sink\n");
        return 1;
    }
    while (!module.empty() && (module.back() == '\n' || module.back() == ' '))
        module.pop_back();

    const auto samples = rampSamples();
    auto image = std::make_shared<ToneImage>();
    const auto header = waveHeader(); // a one-second image, as the ramp is
    image->bytes.assign(header.begin(), header.end());
    image->bytes.insert(image->bytes.end(), samples.begin(), samples.end());

    const std::string wave = "/tmp/tonvara-moves-" + std::to_string(getpid()) + ".wav";
    writeLoopWave(wave, samples, moves + 10);

    const Result ours = measure(route, "Tonvara", moves, [&] {
        auto sound = route.makeService();
        sound->playLooping(image);
        return sound;
    });
    const Result pwCat = measure(route, "tonvara-pw-cat", moves, [&] {
        auto player = std::make_unique<Process>();
        player->pid = spawn({"pw-cat", "--remote", route.nativeSocket, "-P",
                             "{ node.name = tonvara-pw-cat }", "-p", wave});
        return player;
    });
    std::remove(wave.c_str());
    runTool({"pactl", "--server=" + route.server, "unload-module", module});

    std::printf("moved between two null sinks every 0.8 s (Tonvara: %s)\n", route.clientName());
    std::printf("the graph's period %u frames\n", ours.period);
    print("Tonvara", ours);
    print("pw-cat", pwCat);
    return 0;
}
