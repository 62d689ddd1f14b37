// SPDX-License-Identifier: MIT
// Breaks in a playing tone while four busy loops (normal priority) share the processors
// with it: a break is any frame at the sink's monitor that is not the loop's next frame.
// The program's sound service plays the loop for SECONDS; the baseline, in the same run,
// is pacat streaming the same loop with the client library's default buffer.
//
//   build/bench/bench_breaks SERVER [SECONDS]      (default 60)

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/monitor_recorder.h"
#include "core/tone_image.h"
#include "core/wave_reader.h"
#include "sound/pulse_sound_service.h"

extern char** environ;

using namespace tonvara;
using namespace tonvara::bench;

namespace {

pid_t spawn(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    return pid;
}

void stop(pid_t pid)
{
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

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
    int breaks = 0;
    double seconds = 0; // of the loop analysed
};

// Records while `play` runs for `seconds`, then counts breaks from the loop's first sound
// to the last frame recorded while it played.
template <class Play>
Count run(const std::string& server, std::span<const std::uint8_t> loop, int seconds, Play play)
{
    MonitorRecorder monitor(server);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    BusyLoops busy;
    const std::size_t from = monitor.size();
    play(seconds);
    const auto rec = monitor.bytes();
    std::size_t first = from;
    while (first < rec.size() && rec[first] == 128)
        ++first;
    // Leave out the end: the player's stop is not a break.
    const std::size_t to = rec.size() > 44100 ? rec.size() - 44100 : 0;
    Count c;
    if (first < to) {
        c.breaks = BreakCounter(loop).count(rec, first, to);
        c.seconds = static_cast<double>(to - first) / (2.0 * SampleRate);
    }
    return c;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_breaks SERVER [SECONDS]\n");
        return 64;
    }
    const std::string server = argv[1];
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 60;
    const auto image = buildToneImage({1000, 1000, 0, 180, 63, 63}); // the start-up tone
    const auto loop = playableSamples(std::span<const std::uint8_t>(image->bytes)).value();

    std::uint64_t underruns = 0;
    const Count ours = run(server, loop, seconds, [&](int s) {
        PulseSoundService sound(server);
        sound.playLooping(image);
        std::this_thread::sleep_for(std::chrono::seconds(s + 2));
        underruns = sound.underruns();
    });

    const std::string file = "/tmp/tonvara-breaks-" + std::to_string(getpid()) + ".raw";
    {
        std::ofstream out(file, std::ios::binary);
        for (int s = 0; s < seconds + 10; ++s)
            out.write(reinterpret_cast<const char*>(loop.data()),
                      static_cast<std::streamsize>(loop.size()));
    }
    const Count baseline = run(server, loop, seconds, [&](int s) {
        const pid_t pacat = spawn({"pacat", "--server=" + server, "--raw", "--format=u8",
                                   "--rate=44100", "--channels=2", file});
        std::this_thread::sleep_for(std::chrono::seconds(s + 2));
        stop(pacat);
    });
    std::remove(file.c_str());

    std::printf("breaks with four busy loops          %10s %10s\n", "Tonvara", "pacat");
    std::printf("breaks                               %10d %10d\n", ours.breaks, baseline.breaks);
    std::printf("seconds of the loop analysed         %10.1f %10.1f\n", ours.seconds,
                baseline.seconds);
    std::printf("underruns the server reported        %10llu\n",
                static_cast<unsigned long long>(underruns));
    return 0;
}
