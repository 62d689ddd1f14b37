// SPDX-License-Identifier: MIT
// Change latency through the real window: from a mouse-wheel step on the left frequency
// field (a real wheel event, the whole chain: field, GenerateTone, the sound service) to
// the new tone's first frame at the sound server's null sink, timed on the monitor stream
// (PulseRecording, monitor_recording.h); on the native route also by the graph's own
// clock: the cycle in which the monitor delivered that frame (a real-time recording,
// NativeRecording; the sink was handed it one cycle before), which the recorder's chunks
// of 1024 frames do not blur. Each step is also checked at the sink: the new tone must
// start at its first frame. Beside it the baseline, through the same window: a sound
// service that stops its stream and starts a new one with the new tone, as a simple player
// does (through the PulseAudio client library, on every route).
// With --start each step is Start after a Stop instead (the stream idle since the Stop,
// the output free to idle or suspend): Start -> the tone's first frame at the monitor.
//
//   build/bench/bench_change_latency [--native=SOCKET] [--latency=MS] [--start] SERVER [STEPS]
//   (SERVER as for PULSE_SERVER; the route's options as in sound_route.h)

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/sound_route.h"
#include "bench/spread.h"
#include "core/tone_image.h"
#include "core/wave_reader.h"
#include "support/form_access.h"
#include "support/loop_match.h"
#include "support/monitor_recording.h"
#include "support/test_support.h"
#include "widgets/float_spin_edit.h"
#include "window/main_form.h"

using namespace tonvara;
using namespace tonvara::bench;

namespace {

// The baseline: every image gets a stream of its own (the library's default buffer); the
// old stream is disconnected first.
class RestartingPlayer final : public SoundService {
public:
    explicit RestartingPlayer(const std::string& server)
    {
        m_loop = pa_threaded_mainloop_new();
        pa_threaded_mainloop_start(m_loop);
        pa_threaded_mainloop_lock(m_loop);
        m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "Restarting player");
        pa_context_connect(m_context, server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr);
        pa_threaded_mainloop_unlock(m_loop);
    }
    ~RestartingPlayer() override
    {
        pa_threaded_mainloop_lock(m_loop);
        closeStream();
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        pa_threaded_mainloop_unlock(m_loop);
        pa_threaded_mainloop_stop(m_loop);
        pa_threaded_mainloop_free(m_loop);
    }
    RestartingPlayer(const RestartingPlayer&) = delete;
    RestartingPlayer& operator=(const RestartingPlayer&) = delete;

    void playLooping(std::shared_ptr<const ToneImage> image) override
    {
        pa_threaded_mainloop_lock(m_loop);
        closeStream();
        const auto samples = playableSamples(std::span<const std::uint8_t>(image->bytes));
        if (samples && pa_context_get_state(m_context) == PA_CONTEXT_READY) {
            m_image = std::move(image);
            m_samples = *samples;
            m_cursor = 0;
            const pa_sample_spec format{PA_SAMPLE_U8, SampleRate, ChannelCount};
            m_stream = pa_stream_new(m_context, "Tone", &format, nullptr);
            pa_stream_set_write_callback(m_stream, &RestartingPlayer::onWritable, this);
            pa_stream_connect_playback(m_stream, nullptr, nullptr, PA_STREAM_NOFLAGS, nullptr,
                                       nullptr);
        }
        pa_threaded_mainloop_unlock(m_loop);
    }
    void stop() override
    {
        pa_threaded_mainloop_lock(m_loop);
        closeStream();
        pa_threaded_mainloop_unlock(m_loop);
    }

private:
    void closeStream()
    {
        if (!m_stream)
            return;
        pa_stream_set_write_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
    }
    static void onWritable(pa_stream* s, std::size_t requested, void* self)
    {
        auto* p = static_cast<RestartingPlayer*>(self);
        std::vector<std::uint8_t> out(requested - requested % BlockAlign);
        for (std::size_t filled = 0; filled < out.size();) {
            const std::size_t run =
                std::min(out.size() - filled, p->m_samples.size() - p->m_cursor);
            std::memcpy(out.data() + filled, p->m_samples.data() + p->m_cursor, run);
            filled += run;
            p->m_cursor = (p->m_cursor + run) % p->m_samples.size();
        }
        pa_stream_write(s, out.data(), out.size(), nullptr, 0, PA_SEEK_RELATIVE);
    }

    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    pa_stream* m_stream = nullptr;
    std::shared_ptr<const ToneImage> m_image;
    std::span<const std::uint8_t> m_samples;
    std::size_t m_cursor = 0;
};

struct Result {
    std::vector<double> ms;
    std::vector<double> sinkMs; // by the graph's clock (native route only)
    int fromFrameZero = 0;
    int steps = 0;
};

// Wheel steps through a window playing on `sound`, each timed at the monitor.
Result measure(SoundService& sound, const std::string& server, const std::string& nativeSocket,
               int steps, bool startSteps)
{
    Result result;
    test::PulseRecording monitor(server, steps * 3 + 30);
    std::unique_ptr<test::NativeRecording> graphMonitor;
    if (!nativeSocket.empty())
        graphMonitor =
            std::make_unique<test::NativeRecording>(nativeSocket, "tonvara_null", steps * 3 + 30);
    TMainForm form(sound);
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return result;
    test::access(form).Timer1Timer();
    QTest::mouseClick(form.findChild<QPushButton*>("StartButton"), Qt::LeftButton);
    QTest::qWait(3000); // connected, playing, the sink settled
    QWidget* field = test::fieldOf(form, LeftFreq);
    auto* startButton = form.findChild<QPushButton*>("StartButton");
    for (int i = 0; i < steps; ++i) {
        if (startSteps) {
            QTest::mouseClick(startButton, Qt::LeftButton); // Stop
            test::turnWheel(field, i % 2 ? -1 : 1);         // a tone not heard yet
        }
        QTest::qWait(1000 + 37 * (i % 7)); // not in step with the sink's period
        const auto at = test::PulseRecording::Clock::now();
        if (startSteps)
            QTest::mouseClick(startButton, Qt::LeftButton);
        else
            test::turnWheel(field, i % 2 ? -1 : 1);
        const std::vector<std::uint8_t> samples = test::access(form).state().SampleBuffer;
        QTest::qWait(900);
        const auto rec = monitor.bytes();
        const std::size_t from = monitor.indexAt(at);
        ++result.steps;
        // The new tone's first frame, running on for a tenth of a second.
        const std::size_t start = test::firstLoopStartFrom(rec, from, samples, 8820);
        if (start >= rec.size())
            continue;
        ++result.fromFrameZero;
        result.ms.push_back(
            std::chrono::duration<double, std::milli>(monitor.timeOf(start) - at).count());
        if (graphMonitor) {
            // steady_clock is CLOCK_MONOTONIC, the graph's clock.
            const std::int64_t atNsec =
                std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
            const auto& graphRec = graphMonitor->bytes();
            const std::size_t graphStart = test::firstLoopStartFrom(
                graphRec, graphMonitor->indexAtNsec(atNsec), samples, 8820);
            if (graphStart < graphRec.size())
                result.sinkMs.push_back(double(graphMonitor->cycleTimeNsec(graphStart) - atNsec) /
                                        1e6);
        }
    }
    return result;
}

void print(const char* what, const Result& r)
{
    if (r.ms.empty()) {
        std::printf("  %-58s no new tone found (%d steps)\n", what, r.steps);
        return;
    }
    const Spread s = spread(r.ms);
    std::printf("  %-58s median %6.1f ms (min %5.1f, max %6.1f); %d of %d from frame 0\n", what,
                s.median, s.min, s.max, r.fromFrameZero, r.steps);
    if (!r.sinkMs.empty()) {
        const Spread g = spread(r.sinkMs);
        std::printf("  %-58s median %6.1f ms (min %5.1f, max %6.1f); %zu steps\n",
                    "  the same, by the graph clock of the monitor's cycle", g.median, g.min, g.max,
                    r.sinkMs.size());
    }
}

} // namespace

int main(int argc, char* argv[])
{
    bool startSteps = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--start") == 0) {
            startSteps = true;
            std::copy(argv + i + 1, argv + argc + 1, argv + i);
            --argc;
            break;
        }
    }
    SoundRoute route;
    if (!takeRouteOptions(argc, argv, route) || argc < 2) {
        std::fprintf(
            stderr, "usage: bench_change_latency [--native=SOCKET] [--latency=MS] [--start] SERVER "
                    "[STEPS]\n");
        return 64;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::string server = route.server;
    const int steps = argc > 2 ? std::atoi(argv[2]) : 12;
    Result ours;
    {
        const auto sound = route.makeService();
        ours = measure(*sound, server, route.nativeSocket, steps, startSteps);
        if (const auto granted = sound->buffer())
            std::printf("  granted: target %u, request %u frames\n", granted->targetFrames,
                        granted->requestFrames);
        if (const auto output = sound->output())
            std::printf("  output: %u Hz, period %u frames\n", output->rate, output->periodFrames);
        if (const auto t = sound->timing())
            std::printf("  timing: delay %llu us, queued %lld frames\n",
                        static_cast<unsigned long long>(t->delayUsec),
                        static_cast<long long>(t->queuedFrames));
        std::printf("  underruns or xruns: %llu\n",
                    static_cast<unsigned long long>(sound->underruns()));
    }
    Result baseline;
    {
        RestartingPlayer player(server);
        QTest::qWait(500);
        baseline = measure(player, server, route.nativeSocket, steps, startSteps);
    }
    std::printf("  Tonvara through the %s\n", route.clientName());
    print(startSteps ? "Tonvara: Start after Stop -> first frame at the monitor"
                     : "Tonvara: wheel step -> first new frame at the monitor",
          ours);
    print("baseline: new stream per tone -> first new frame", baseline);
    return 0;
}
