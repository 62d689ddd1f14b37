// SPDX-License-Identifier: MIT
// Figures of the sound service against a running server (best a private one:
// bench/sound_bench.sh starts one and runs this), on the route sound_route.h describes.
//
//   bench_sound [--native=SOCKET] [SERVER]    SERVER as for PULSE_SERVER, e.g. unix:/tmp/x/native
//
// 1. CPU time of a process that plays one tone for 10 s with no changes, and the
//    underruns the server reported for its stream.
// 2. Restart latency after a replacement, as the server reports it: the delay until a
//    frame handed over now is heard (the sink's or graph's latency and the transport),
//    from a fresh timing update, since the new image starts at once. Beside it a baseline measured
//    in the same run: one stream with the client library's default buffer attributes that appends
//    each new image after what is already queued, so its restart latency also holds the queued
//    audio.
//
// This measuring program talks to the PulseAudio client library directly for the baseline
// stream; the program itself does so only in sound/.

#include <pulse/pulseaudio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/sound_route.h"
#include "bench/spread.h"
#include "core/tone_image.h"

using namespace tonvara;
using tonvara::bench::SoundRoute;
using tonvara::bench::Spread;
using tonvara::bench::spread;
using namespace std::chrono_literals;

namespace {

constexpr int Replacements = 12;
constexpr auto PlayingTime = 10s;

std::shared_ptr<const ToneImage> toneA()
{
    return buildToneImage({440, 660, 0, 0, 100, 90});
}
std::shared_ptr<const ToneImage> toneB()
{
    return buildToneImage({550, 825, 90, 90, 100, 90});
}

double seconds(const timeval& t)
{
    return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6;
}

// The null sink renders far ahead while idle; the first figures after a start are not
// the steady state. Waits until the sink's latency has come down.
bool settle(const SoundProbe& sound)
{
    for (int i = 0; i < 200; ++i) {
        if (const auto t = sound.timing(); t && t->delayUsec < 200'000)
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// A child process plays one tone for PlayingTime; its whole CPU time is taken from the
// kernel when it ends. Runs before this process has any thread of its own.
void measureCpu(const SoundRoute& route)
{
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        return;
    }
    if (child == 0) {
        std::uint64_t underruns = 0;
        {
            const auto sound = route.makeService();
            sound->playLooping(toneA());
            std::this_thread::sleep_for(PlayingTime);
            underruns = sound->underruns();
            if (!sound->isConnected())
                std::printf("  (not connected to the server)\n");
        }
        std::printf("  underruns the server reported: %llu\n",
                    static_cast<unsigned long long>(underruns));
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child)
        return;
    const double user = seconds(usage.ru_utime);
    const double system = seconds(usage.ru_stime);
    std::printf("  CPU time of the process: user %.3f s + system %.3f s = %.3f s "
                "(%.2f %% of one core over %lld s)\n",
                user, system, user + system, 100 * (user + system) / PlayingTime.count(),
                static_cast<long long>(PlayingTime.count()));
}

std::vector<double> serviceRestartLatencies(const SoundRoute& route, std::uint64_t& underruns)
{
    std::vector<double> ms;
    const auto service = route.makeService();
    ProbedSoundService& sound = *service;
    const auto a = toneA();
    const auto b = toneB();
    sound.playLooping(a);
    for (int i = 0; i < 200 && !sound.isConnected(); ++i)
        std::this_thread::sleep_for(50ms);
    if (!settle(sound))
        return ms;
    if (const auto granted = sound.buffer())
        std::printf("  service buffer granted: target %u, request %u frames\n",
                    granted->targetFrames, granted->requestFrames);
    if (const auto output = sound.output())
        std::printf("  output: %u Hz, period %u frames\n", output->rate, output->periodFrames);
    for (int i = 0; i < Replacements; ++i) {
        std::this_thread::sleep_for(1200ms);
        sound.playLooping(i % 2 ? a : b);
        if (const auto t = sound.timing())
            ms.push_back(static_cast<double>(t->delayUsec) / 1000);
    }
    underruns = sound.underruns();
    return ms;
}

// The baseline: a stream with the library's default buffer attributes, looping an image
// from a cursor like the service, but a new image is appended after what is queued.
class AppendingStream {
public:
    explicit AppendingStream(const std::string& server)
    {
        m_loop = pa_threaded_mainloop_new();
        pa_threaded_mainloop_start(m_loop);
        pa_threaded_mainloop_lock(m_loop);
        m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "Tonvara baseline");
        pa_context_set_state_callback(m_context, &AppendingStream::signal, m_loop);
        pa_context_connect(m_context, server.empty() ? nullptr : server.c_str(),
                           PA_CONTEXT_NOAUTOSPAWN, nullptr);
        pa_threaded_mainloop_unlock(m_loop);
    }

    ~AppendingStream()
    {
        pa_threaded_mainloop_lock(m_loop);
        if (m_stream) {
            pa_stream_set_write_callback(m_stream, nullptr, nullptr);
            pa_stream_disconnect(m_stream);
            pa_stream_unref(m_stream);
        }
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        pa_threaded_mainloop_unlock(m_loop);
        pa_threaded_mainloop_stop(m_loop);
        pa_threaded_mainloop_free(m_loop);
    }

    AppendingStream(const AppendingStream&) = delete;
    AppendingStream& operator=(const AppendingStream&) = delete;

    // Connects and starts looping `image`; false if the server is not there.
    bool start(std::shared_ptr<const ToneImage> image)
    {
        pa_threaded_mainloop_lock(m_loop);
        while (pa_context_get_state(m_context) != PA_CONTEXT_READY) {
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context))) {
                pa_threaded_mainloop_unlock(m_loop);
                return false;
            }
            pa_threaded_mainloop_wait(m_loop);
        }
        setImage(std::move(image));
        const pa_sample_spec spec{PA_SAMPLE_U8, SampleRate, ChannelCount};
        m_stream = pa_stream_new(m_context, "Baseline tone", &spec, nullptr);
        pa_stream_set_state_callback(m_stream, &AppendingStream::signal, m_loop);
        pa_stream_set_write_callback(m_stream, &AppendingStream::onWritable, this);
        pa_stream_set_underflow_callback(
            m_stream,
            [](pa_stream*, void* self) { ++static_cast<AppendingStream*>(self)->underruns; }, this);
        pa_stream_connect_playback(m_stream, nullptr, nullptr, PA_STREAM_NOFLAGS, nullptr, nullptr);
        while (pa_stream_get_state(m_stream) != PA_STREAM_READY) {
            if (!PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream))) {
                pa_threaded_mainloop_unlock(m_loop);
                return false;
            }
            pa_threaded_mainloop_wait(m_loop);
        }
        if (const pa_buffer_attr* attr = pa_stream_get_buffer_attr(m_stream))
            std::printf("  baseline buffer attributes: tlength %u, minreq %u, prebuf %u, "
                        "maxlength %u bytes\n",
                        attr->tlength, attr->minreq, attr->prebuf, attr->maxlength);
        pa_threaded_mainloop_unlock(m_loop);
        return true;
    }

    // Appends `image` after what is queued; the restart latency is what plays before its
    // first frame: the sink's latency, the transport and the queued audio, taken from a
    // timing update just before the write.
    std::optional<double> appendMs(std::shared_ptr<const ToneImage> image)
    {
        std::optional<double> result;
        pa_threaded_mainloop_lock(m_loop);
        if (pa_operation* op = pa_stream_update_timing_info(m_stream, nullptr, nullptr)) {
            pa_operation_set_state_callback(
                op,
                [](pa_operation*, void* loop) {
                    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
                },
                m_loop);
            while (pa_operation_get_state(op) == PA_OPERATION_RUNNING)
                pa_threaded_mainloop_wait(m_loop);
            pa_operation_unref(op);
        }
        const pa_timing_info* info = pa_stream_get_timing_info(m_stream);
        if (info && !info->write_index_corrupt && !info->read_index_corrupt) {
            const pa_sample_spec* spec = pa_stream_get_sample_spec(m_stream);
            const auto queued = static_cast<std::size_t>(
                std::max<std::int64_t>(0, info->write_index - info->read_index));
            result = static_cast<double>(info->sink_usec + info->transport_usec +
                                         pa_bytes_to_usec(queued, spec)) /
                     1000;
        }
        setImage(std::move(image));
        pa_stream_write(m_stream, m_samples.data(), m_samples.size(), nullptr, 0, PA_SEEK_RELATIVE);
        pa_threaded_mainloop_unlock(m_loop);
        return result;
    }

    std::atomic<std::uint64_t> underruns{0};

private:
    void setImage(std::shared_ptr<const ToneImage> image)
    {
        m_image = std::move(image);
        const auto data = m_image->data();
        m_samples.assign(data.begin(), data.end());
        m_cursor = 0;
    }

    static void signal(pa_context*, void* loop)
    {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
    }
    static void signal(pa_stream*, void* loop)
    {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
    }

    static void onWritable(pa_stream* s, std::size_t requested, void* self)
    {
        auto* d = static_cast<AppendingStream*>(self);
        std::vector<std::uint8_t> out(requested - requested % BlockAlign);
        for (std::size_t filled = 0; filled < out.size();) {
            const std::size_t run =
                std::min(out.size() - filled, d->m_samples.size() - d->m_cursor);
            std::memcpy(out.data() + filled, d->m_samples.data() + d->m_cursor, run);
            filled += run;
            d->m_cursor = (d->m_cursor + run) % d->m_samples.size();
        }
        pa_stream_write(s, out.data(), out.size(), nullptr, 0, PA_SEEK_RELATIVE);
    }

    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    pa_stream* m_stream = nullptr;
    std::shared_ptr<const ToneImage> m_image;
    std::vector<std::uint8_t> m_samples;
    std::size_t m_cursor = 0;
};

std::vector<double> baselineRestartLatencies(const std::string& server, std::uint64_t& underruns)
{
    std::vector<double> ms;
    AppendingStream stream(server);
    const auto a = toneA();
    const auto b = toneB();
    if (!stream.start(a))
        return ms;
    // Let the default two-second buffer fill and the idle sink's head start play out.
    std::this_thread::sleep_for(4s);
    for (int i = 0; i < Replacements; ++i) {
        if (const auto latency = stream.appendMs(i % 2 ? a : b))
            ms.push_back(*latency);
        // Each append adds a second to the queue; wait until it has played out.
        std::this_thread::sleep_for(2500ms);
    }
    underruns = stream.underruns;
    return ms;
}

void printSpread(const char* what, const std::vector<double>& ms)
{
    const Spread s = spread(ms);
    std::printf("  %s: median %.2f ms (min %.2f, max %.2f, %zu replacements)\n", what, s.median,
                s.min, s.max, ms.size());
}

} // namespace

int main(int argc, char* argv[])
{
    SoundRoute route;
    if (!tonvara::bench::takeRouteOptions(argc, argv, route)) {
        std::fprintf(stderr, "usage: bench_sound [--native=SOCKET] [SERVER]\n");
        return 64;
    }
    if (route.server.empty())
        if (const char* env = std::getenv("PULSE_SERVER"))
            route.server = env;
    const std::string& server = route.server;
    std::printf("Sound server: %s; %s%s%s\n", server.empty() ? "(default)" : server.c_str(),
                route.clientName(), route.native() ? " on " : "", route.nativeSocket.c_str());

    std::printf("One tone playing for %lld s with no changes:\n",
                static_cast<long long>(PlayingTime.count()));
    measureCpu(route);

    std::printf("Restart latency after a replacement (the server's delay until heard):\n");
    std::uint64_t serviceUnderruns = 0;
    const auto service = serviceRestartLatencies(route, serviceUnderruns);
    std::uint64_t baselineUnderruns = 0;
    const auto baseline = baselineRestartLatencies(server, baselineUnderruns);
    if (service.empty() || baseline.empty()) {
        std::printf("  no figures: the server did not answer\n");
        return 1;
    }
    printSpread("service, new image written at the read position", service);
    printSpread("baseline, default buffer attributes, new image appended", baseline);
    std::printf("  ratio baseline / service (medians): %.1f\n",
                spread(baseline).median / spread(service).median);
    std::printf("  underruns: service %llu, baseline %llu\n",
                static_cast<unsigned long long>(serviceUnderruns),
                static_cast<unsigned long long>(baselineUnderruns));
    return 0;
}
