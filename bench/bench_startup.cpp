// SPDX-License-Identifier: MIT
// Start-up of the real program: from starting the process to its window being mapped on
// the X display (FormShow runs just before the window maps), and the resident memory one
// second later (after the start-up tick has built the first tone). The baseline, started
// the same way in the same run, is a minimal Qt Widgets program showing a window.
//
//   build/bench/bench_startup [RUNS]      (needs $DISPLAY; scripts/bench provides one)

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

long residentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

struct Sample {
    double startMs;
    double residentMiB;
};

// Starts `program`, waits for it to map a top-level window, then for one second more.
Sample measure(Display* display, const std::string& program)
{
    // Drop events of earlier runs.
    while (XPending(display)) {
        XEvent e;
        XNextEvent(display, &e);
    }
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    const auto started = Clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", program.c_str());
        std::exit(1);
    }
    double startMs = -1;
    while (startMs < 0) {
        if (!XPending(display)) {
            if (Clock::now() - started > std::chrono::seconds(30)) {
                std::fprintf(stderr, "%s showed no window (is QT_QPA_PLATFORM xcb?)\n",
                             program.c_str());
                kill(pid, SIGKILL);
                std::exit(1);
            }
            usleep(200);
            continue;
        }
        XEvent e;
        XNextEvent(display, &e);
        if (e.type == MapNotify && !e.xmap.override_redirect)
            startMs = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    }
    usleep(1'000'000);
    const long kib = residentKiB(pid);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return {startMs, kib / 1024.0};
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char* argv[])
{
    const int runs = argc > 1 ? std::atoi(argv[1]) : 10;
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);

    const std::string programs[2] = {TONVARA_PROGRAM, TONVARA_BASELINE_PROGRAM};
    std::vector<double> start[2], memory[2];
    for (int i = 0; i < runs; ++i) {
        for (int p = 0; p < 2; ++p) { // interleaved, so both see the same machine
            const Sample s = measure(display, programs[p]);
            start[p].push_back(s.startMs);
            memory[p].push_back(s.residentMiB);
        }
    }
    std::printf("median of %d runs                   %10s %10s %7s\n", runs, "Tonvara", "baseline",
                "ratio");
    std::printf("%-34s %8.1f ms %7.1f ms %7.2f\n", "process start to window shown",
                median(start[0]), median(start[1]), median(start[0]) / median(start[1]));
    std::printf("%-34s %7.1f MiB %6.1f MiB %7.2f\n", "resident memory after start-up",
                median(memory[0]), median(memory[1]), median(memory[0]) / median(memory[1]));
    XCloseDisplay(display);
    return 0;
}
