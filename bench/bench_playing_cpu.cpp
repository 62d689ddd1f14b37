// SPDX-License-Identifier: MIT
// CPU use while a tone plays with no changes, and the underruns the server reports.
//
// The window (offscreen, the program's own classes and the real sound service) plays
// the start-up tone for SECONDS; its process CPU time is read before and after. The
// baseline, measured next in the same run against the same server, is the command-line
// player of the same client library playing the same tone from a file for as long:
// PulseAudio's paplay, or on the PipeWire client's route PipeWire's pw-cat.
//
//   build/bench/bench_playing_cpu [--native=SOCKET] SERVER [SECONDS]   (as in sound_route.h)

#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/sound_route.h"
#include "bench/wave_file.h"
#include "core/tone_image.h"
#include "support/form_access.h"
#include "window/main_form.h"

using namespace tonvara;

extern char** environ;

namespace {

double ownCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The time the scheduler ran every thread of `pid` on a processor. Not the clock ticks of
// /proc/PID/stat: at 10 ms a tick, a player's 30 s of a tenth of a percent are three
// ticks, and an idle one reads as zero or one.
double processCpuSeconds(pid_t pid)
{
    double seconds = 0;
    const auto tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        std::ifstream schedstat(task.path() / "schedstat");
        unsigned long long runNs = 0;
        if (schedstat >> runNs)
            seconds += double(runNs) / 1e9;
    }
    return seconds;
}

// The start-up tone, repeated for `seconds` + 5 seconds, as one WAVE file.
std::string writeToneFile(const QString& dir, int seconds)
{
    const auto image = tonvara::buildToneImage({1000, 1000, 0, 180, 63, 63});
    const std::string path = (dir + "/tone.wav").toStdString();
    tonvara::bench::writeLoopWave(path, image->data(), seconds + 5);
    return path;
}

} // namespace

int main(int argc, char* argv[])
{
    tonvara::bench::SoundRoute route;
    if (!tonvara::bench::takeRouteOptions(argc, argv, route) || argc < 2) {
        std::fprintf(stderr, "usage: bench_playing_cpu [--native=SOCKET] SERVER [SECONDS]\n");
        return 64;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::string server = route.server;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 30;

    double ours = 0;
    std::uint64_t underruns = 0;
    {
        const auto service = route.makeService();
        tonvara::ProbedSoundService& sound = *service;
        TMainForm form(sound);
        form.show();
        test::access(form).Timer1Timer();
        QTest::mouseClick(form.findChild<QPushButton*>("StartButton"), Qt::LeftButton);
        QTest::qWait(2000); // connected and playing
        // A plain event loop: the test library's waiting would poll and cost CPU itself.
        QEventLoop loop;
        QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
        const double before = ownCpuSeconds();
        loop.exec();
        ours = ownCpuSeconds() - before;
        underruns = sound.underruns();
    }

    QTemporaryDir dir;
    const std::string file = writeToneFile(dir.path(), seconds);
    const std::string player = route.native() ? "pw-cat" : "paplay";
    std::vector<std::string> arguments{player};
    if (route.native())
        arguments.insert(arguments.end(), {"--remote", route.nativeSocket, "-p", file});
    else
        arguments.insert(arguments.end(), {"--server=" + server, file});
    std::vector<char*> args;
    for (auto& a : arguments)
        args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, player.c_str(), nullptr, nullptr, args.data(), environ) != 0)
        return 1;
    usleep(2'000'000);
    const double before = processCpuSeconds(pid);
    usleep(useconds_t(seconds) * 1'000'000);
    const double baseline = processCpuSeconds(pid) - before;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);

    std::printf("Tonvara through the %s\n", route.clientName());
    std::printf("playing, no changes, %d s         %10s %10s %7s\n", seconds, "Tonvara",
                player.c_str(), "ratio");
    std::printf("CPU use, %% of one core            %9.2f %% %8.2f %% %7.2f\n",
                100 * ours / seconds, 100 * baseline / seconds,
                baseline > 0 ? ours / baseline : 0.0);
    std::printf("underruns or xruns reported       %10llu\n",
                static_cast<unsigned long long>(underruns));
    return 0;
}
