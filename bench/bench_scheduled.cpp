// SPDX-License-Identifier: MIT
// Changes at a named time, through the sound service alone (no window): how exactly each
// cue's first frame (or first silent frame) lands at the sink's monitor, and what Heard says.
//
// The service is handed cues as the window hands them: every tenth of a second the cues of
// the next second (at most 32; those whose time has just passed are given again, which the
// service must not play twice). Each tone is a frequency of its own (both channels, the
// right one inverted), so each first frame is found in the monitor's recording by the
// tone's own samples, searched from the frame of the cue before it. Three parts, one after
// the other on one stream:
//   (a) CHANGES changes 250 ms apart, each to a new tone while the tone plays;
//   (b) 50 tones of 50 ms with gaps of 50 ms (a cue with a tone, then a stop);
//   (c) 8 two-interval trials, 1.5 s apart: two tones of 300 ms, their onsets 500 ms apart
//       (the manual page's example script, through the service).
// For each part:
// - spacing error at the monitor: between the frames of consecutive cues, the frames
//   recorded less round((t2 - t1) * 44100 / 10^6), their times' distance; the largest and
//   how many are off by more than 1 frame. For (b) and (c) also by kind: a tone's length
//   (tone to stop), a gap (stop to tone), and in (c) the onsets' distance;
// - Heard - asked: the time Heard reports for each cue's tag less the time asked for
//   (median, and the largest either way), and how many cues were reported once, twice or
//   not at all;
// - monitor - asked: when the monitor got each cue's frame less the time asked for. On
//   PipeWire's own client, and with --record-native on PipeWire's PulseAudio service, the
//   monitor is recorded through PipeWire's own protocol on a real-time thread, and the
//   time is the graph's, of the cycle that delivered the frame: a constant one period
//   later than the sink's. Through the PulseAudio protocol it is when the frame was due by
//   its chunk's arrival here (PulseRecording::renderedBy): no bound, jittered by the
//   recorder's chunks; and that recorder, on ordinary threads through the PulseAudio
//   service, may lose frames on a loaded machine. Its spread shows whether the cues keep
//   the clock's time.
// and the route's cueLeadUsec(), at the start and at the end.
//
// With TONVARA_BENCH_SOUND_LOG set, the service's log goes to standard error, each line
// after the time of CLOCK_MONOTONIC in microseconds.
//
//   build/bench/bench_scheduled [--record-native=SOCKET] [--native=SOCKET] [--latency=MS]
//                               SERVER [CHANGES]
//   (SERVER as for PULSE_SERVER; the route's options as in sound_route.h; CHANGES 100)

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/sound_route.h"
#include "bench/spread.h"
#include "core/number_text.h"
#include "core/play_time.h"
#include "core/sound_log.h"
#include "core/tone_image.h"
#include "support/loop_match.h"
#include "support/monitor_recording.h"

using namespace tonvara;
using namespace tonvara::bench;

namespace {

// As the window hands cues over (window/scheduling.cpp).
constexpr std::int64_t CueHorizonUsec = 1'000'000;
constexpr std::size_t MaxCues = 32;
constexpr std::int64_t HandOverEveryUsec = 100'000;

enum class Part { A, B, C, None };

// A cue of the run, and what was found of it.
struct Event {
    Part part = Part::None;
    std::int64_t atUsec = 0;
    std::shared_ptr<const ToneImage> image; // none: a stop
    std::uint64_t tag = 0;
    // At the monitor: the sample index of its first frame (of the tone, or the first
    // silent one), and the monitor's time of it in microseconds.
    std::optional<std::size_t> index;
    // Its frame on the sink's timeline: the recording's, where a recording through
    // PipeWire lacks a cycle counted too.
    std::optional<std::int64_t> frame;
    std::optional<std::int64_t> monitorUsec;
};

std::shared_ptr<const ToneImage> toneOf(double frequency)
{
    return buildToneImage({frequency, frequency, 0, 180, 63, 63});
}

std::int64_t framesBetween(std::int64_t fromUsec, std::int64_t toUsec)
{
    return roundHalfEven(double(toUsec - fromUsec) * SampleRate / 1e6).value_or(0);
}

// The whole run's cues, from `startUsec` on.
std::vector<Event> plan(std::int64_t startUsec, int changes)
{
    std::vector<Event> events;
    std::uint64_t tag = 1; // the tone played at once has tag 1
    const auto add = [&](Part part, std::int64_t at, std::shared_ptr<const ToneImage> image) {
        events.push_back({part, at, std::move(image), ++tag, {}, {}, {}});
    };
    std::int64_t t = startUsec;
    for (int i = 0; i < changes; ++i, t += 250'000)
        add(Part::A, t, toneOf(500 + 5 * i));
    // Silence before the tones of (b).
    add(Part::None, t + 250'000, nullptr);
    t += 500'000;
    for (int i = 0; i < 50; ++i, t += 100'000) {
        add(Part::B, t, toneOf(1100 + 10 * i));
        add(Part::B, t + 50'000, nullptr);
    }
    t += 1'000'000;
    const auto standard = toneOf(1000);
    const auto comparison = toneOf(1050);
    for (int i = 0; i < 8; ++i, t += 1'500'000) {
        add(Part::C, t, standard);
        add(Part::C, t + 300'000, nullptr);
        add(Part::C, t + 500'000, comparison);
        add(Part::C, t + 800'000, nullptr);
    }
    return events;
}

// Hands the service the cues of the next second until the last has passed.
void handOver(SoundService& sound, const std::vector<Event>& events)
{
    const std::int64_t end = events.back().atUsec + 500'000;
    for (std::int64_t now = monotonicUsec(); now < end; now = monotonicUsec()) {
        std::vector<SoundService::Cue> cues;
        for (const Event& e : events) {
            if (e.atUsec > now - HandOverEveryUsec && e.atUsec <= now + CueHorizonUsec &&
                cues.size() < MaxCues)
                cues.push_back({e.atUsec, e.image, e.tag});
        }
        sound.setCues(std::move(cues));
        std::this_thread::sleep_for(std::chrono::microseconds(HandOverEveryUsec));
    }
    sound.setCues({});
}

bool silentAt(const std::vector<std::uint8_t>& rec, std::size_t index)
{
    return index + 1 < rec.size() && rec[index] == SilenceSample && rec[index + 1] == SilenceSample;
}

// Finds each cue's frame in `rec`, in order: a tone's first frame from the frame of the cue
// before it on (its tone running on for most of its time), and a stop's where the tone
// before it ends in silence.
void find(std::vector<Event>& events, const std::vector<std::uint8_t>& rec)
{
    std::size_t from = 0;
    const Event* lastTone = nullptr;
    for (std::size_t k = 0; k < events.size(); ++k) {
        Event& e = events[k];
        const std::int64_t untilNext =
            k + 1 < events.size() ? events[k + 1].atUsec - e.atUsec : 100'000;
        if (e.image) {
            // Most of its time, and at most a tenth of a second.
            const std::size_t length =
                std::size_t(std::min<std::int64_t>(framesBetween(0, untilNext) * 8 / 10, 4410)) * 2;
            const std::size_t at = test::firstLoopStartFrom(rec, from, e.image->data(), length);
            lastTone = &e;
            if (at >= rec.size())
                continue;
            e.index = at;
            from = at + 2;
        } else if (lastTone && lastTone->index && *lastTone->index + 2 >= from) {
            // The tone before it, found, runs until the silence.
            std::size_t run =
                test::loopRunLength(rec, *lastTone->index, lastTone->image->data(), 0);
            run -= run % 2;
            const std::size_t at = *lastTone->index + run;
            lastTone = nullptr;
            if (!silentAt(rec, at))
                continue;
            e.index = at;
            from = at + 2;
        }
    }
}

struct Report {
    int cues = 0;
    int found = 0;
    std::vector<double> spacingFrames; // |error| of each pair of consecutive cues found
    std::vector<double> toneFrames, gapFrames, onsetFrames; // the same by kind
    std::vector<double> heardMs;                            // Heard - asked, signed
    int heardOnce = 0, heardTwice = 0, heardNever = 0;
    std::vector<double> monitorMs; // monitor - asked
    // The pairs off by more than a frame: the later cue's number in its part, whether it
    // is a tone, and the frames recorded less those asked for.
    struct Off {
        int cue;
        bool tone;
        std::int64_t frames;
        std::int64_t atUsec;
    };
    std::vector<Off> off;
};

Report report(const std::vector<Event>& events, Part part,
              const std::multimap<std::uint64_t, SoundService::Heard>& heard)
{
    Report r;
    const Event* previous = nullptr;
    const Event* previousOnset = nullptr;
    for (const Event& e : events) {
        if (e.part != part) {
            previous = previousOnset = nullptr;
            continue;
        }
        ++r.cues;
        const auto [first, last] = heard.equal_range(e.tag);
        const auto reports = std::distance(first, last);
        (reports == 0 ? r.heardNever : reports == 1 ? r.heardOnce : r.heardTwice)++;
        for (auto h = first; h != last; ++h) {
            if (h->second.playing == bool(e.image))
                r.heardMs.push_back(double(std::int64_t(h->second.monotonicUsec) - e.atUsec) /
                                    1000);
        }
        if (e.index) {
            ++r.found;
            if (e.monitorUsec)
                r.monitorMs.push_back(double(*e.monitorUsec - e.atUsec) / 1000);
        }
        if (previous && previous->frame && e.frame) {
            const std::int64_t recorded = *e.frame - *previous->frame;
            const std::int64_t signedError = recorded - framesBetween(previous->atUsec, e.atUsec);
            const double error = std::abs(double(signedError));
            r.spacingFrames.push_back(error);
            if (error > 1)
                r.off.push_back({r.cues, bool(e.image), signedError, e.atUsec});
            if (previous->image && !e.image)
                r.toneFrames.push_back(error);
            else if (!previous->image && e.image)
                r.gapFrames.push_back(error);
        }
        if (e.image && previousOnset && previousOnset->frame && e.frame && previous &&
            !previous->image) {
            const std::int64_t recorded = *e.frame - *previousOnset->frame;
            r.onsetFrames.push_back(
                std::abs(double(recorded - framesBetween(previousOnset->atUsec, e.atUsec))));
        }
        previous = &e;
        if (e.image)
            previousOnset = &e;
    }
    return r;
}

void printErrors(const char* what, const std::vector<double>& errors)
{
    if (errors.empty())
        return;
    const auto over = std::count_if(errors.begin(), errors.end(), [](double e) { return e > 1; });
    std::printf("    %-34s max %3.0f frames, off by more than 1 frame: %td of %zu\n", what,
                spread(errors).max, over, errors.size());
}

void print(const char* title, const Report& r, bool graphClock)
{
    std::printf("  %s\n", title);
    std::printf("    found at the monitor: %d of %d cues\n", r.found, r.cues);
    printErrors("spacing error, consecutive cues:", r.spacingFrames);
    printErrors("  a tone's length (tone to stop):", r.toneFrames);
    printErrors("  a gap (stop to tone):", r.gapFrames);
    printErrors("  onsets' distance:", r.onsetFrames);
    for (const Report::Off& off : r.off)
        std::printf("      cue %d (%s at %lld us): %+lld frames from the cue before it\n", off.cue,
                    off.tone ? "a tone" : "a stop", static_cast<long long>(off.atUsec),
                    static_cast<long long>(off.frames));
    std::printf("    Heard: %d of %d cues reported once, %d twice or more, %d never\n", r.heardOnce,
                r.cues, r.heardTwice, r.heardNever);
    if (!r.heardMs.empty()) {
        const Spread s = spread(r.heardMs);
        std::printf("    Heard - asked: median %+.3f ms (min %+.3f, max %+.3f)\n", s.median, s.min,
                    s.max);
    }
    if (!r.monitorMs.empty()) {
        const Spread s = spread(r.monitorMs);
        std::printf("    monitor - asked (%s): median %+.3f ms (min %+.3f, max %+.3f)\n",
                    graphClock ? "the graph's time of the monitor's cycle"
                               : "due by the recorder's chunks",
                    s.median, s.min, s.max);
    }
}

void printLead(const char* when, const std::optional<std::int64_t>& lead)
{
    if (lead)
        std::printf("  cueLeadUsec %s: %lld us\n", when, static_cast<long long>(*lead));
    else
        std::printf("  cueLeadUsec %s: none\n", when);
}

} // namespace

int main(int argc, char* argv[])
{
    // The PipeWire socket to record the monitor through, where the PulseAudio client plays
    // to PipeWire's PulseAudio service.
    std::string recordSocket;
    if (argc > 1 && std::string_view(argv[1]).starts_with("--record-native=")) {
        recordSocket = argv[1] + 16;
        for (int i = 1; i < argc; ++i)
            argv[i] = argv[i + 1];
        --argc;
    }
    SoundRoute route;
    if (!takeRouteOptions(argc, argv, route) || argc < 2) {
        std::fprintf(stderr, "usage: bench_scheduled [--record-native=SOCKET] [--native=SOCKET] "
                             "[--latency=MS] SERVER [CHANGES]\n");
        return 64;
    }
    if (route.native())
        recordSocket = route.nativeSocket;
    const int changes = argc > 2 ? std::max(2, std::atoi(argv[2])) : 100;
    if (std::getenv("TONVARA_BENCH_SOUND_LOG"))
        setSoundLogSink([](std::string_view line) {
            std::fprintf(stderr, "%lld %.*s\n", static_cast<long long>(monotonicUsec()),
                         int(line.size()), line.data());
        });
    constexpr int RecordSeconds = 120;

    std::unique_ptr<test::PulseRecording> pulseMonitor;
    std::unique_ptr<test::NativeRecording> graphMonitor;
    if (!recordSocket.empty())
        graphMonitor =
            std::make_unique<test::NativeRecording>(recordSocket, "tonvara_null", RecordSeconds);
    else
        pulseMonitor = std::make_unique<test::PulseRecording>(route.server, RecordSeconds);
    test::MonitorRecording& monitor = graphMonitor
                                          ? static_cast<test::MonitorRecording&>(*graphMonitor)
                                          : static_cast<test::MonitorRecording&>(*pulseMonitor);
    if (!monitor.started()) {
        std::fprintf(stderr, "the monitor's recording did not start\n");
        return 1;
    }

    std::mutex heardMutex;
    std::multimap<std::uint64_t, SoundService::Heard> heard;
    std::vector<Event> events;
    std::optional<std::int64_t> leadAtStart, leadAtEnd;
    std::optional<SoundService::Output> output;
    std::uint64_t underruns = 0;
    {
        const auto sound = route.makeService();
        sound->setHeardHandler([&](const SoundService::Heard& h) {
            const std::lock_guard lock(heardMutex);
            heard.emplace(h.tag, h);
        });
        sound->playLooping(toneOf(440), 1);
        std::this_thread::sleep_for(std::chrono::seconds(3)); // connected, playing, settled
        leadAtStart = sound->cueLeadUsec();
        events = plan(monotonicUsec() + 1'500'000, changes);
        handOver(*sound, events);
        leadAtEnd = sound->cueLeadUsec();
        output = sound->output();
        underruns = sound->underruns();
        sound->setHeardHandler(nullptr);
        sound->stop();
    }

    const auto& rec = monitor.bytes();
    find(events, rec);
    for (Event& e : events) {
        if (!e.index)
            continue;
        e.frame = std::int64_t(graphMonitor ? graphMonitor->timelineIndex(*e.index) : *e.index) / 2;
        if (graphMonitor) {
            if (const std::int64_t nsec = graphMonitor->cycleTimeNsec(*e.index); nsec != 0)
                e.monitorUsec = nsec / 1000;
        } else {
            e.monitorUsec = std::chrono::duration_cast<std::chrono::microseconds>(
                                pulseMonitor->renderedBy(*e.index).time_since_epoch())
                                .count();
        }
    }

    std::printf("  Tonvara's sound service through the %s, cues handed over as the window "
                "does\n",
                route.clientName());
    printLead("at the start", leadAtStart);
    printLead("at the end", leadAtEnd);
    if (output)
        std::printf("  output: %u Hz, period %u frames\n", output->rate, output->periodFrames);
    std::printf("  underruns or xruns: %llu\n", static_cast<unsigned long long>(underruns));
    if (graphMonitor)
        std::printf("  the recording's chunks out of step with the graph: %d\n",
                    graphMonitor->chunksOutOfStep());

    const std::string a = std::to_string(changes) + " changes 250 ms apart";
    const Report ra = report(events, Part::A, heard);
    const Report rb = report(events, Part::B, heard);
    const Report rc = report(events, Part::C, heard);
    print(("(a) " + a).c_str(), ra, bool(graphMonitor));
    print("(b) 50 tones of 50 ms, gaps of 50 ms", rb, bool(graphMonitor));
    print("(c) 8 trials: two tones of 300 ms, onsets 500 ms apart", rc, bool(graphMonitor));
    if (ra.found + rb.found + rc.found == 0 && heard.size() <= 1)
        std::printf("  No cue was placed: none of their frames is at the monitor and Heard "
                    "reported none of them. This back end does not place cues.\n");
    return 0;
}
