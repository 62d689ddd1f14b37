// SPDX-License-Identifier: MIT
#pragma once

// Records a sound server's null sink monitor in this process and tells when each frame
// arrived here: the moment the chunk holding it was read. A frame cannot arrive before
// the sink rendered it, so these times are upper bounds: they hold the delivery to this
// recorder too. The recorder asks for chunks of 1024 frames: one PipeWire period, so no
// chunk waits for a second period, and no shorter than either server's sink latency for
// the player, so neither server runs its sink or graph faster because of the recorder
// (under PipeWire both nodes then ask for periods of 1024 frames). The finer ways were
// wrong here: the record stream's latency report under PipeWire moved with the fragment
// size by tens of milliseconds, and PulseAudio's null sink renders a block ahead and
// rewinds, so the monitor's byte count is no clock. The bytes are kept as the unsigned
// 8-bit samples the program played (the monitor is read as s16le: (s >> 8) + 128).
//
// Also holds the loop matching the benchmarks share: where a loop starts at its first
// frame, and how often a recording breaks out of a loop.

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace tonvara::bench {

using Clock = std::chrono::steady_clock;

class MonitorRecorder {
public:
    explicit MonitorRecorder(const std::string& server,
                             const std::string& source = "tonvara_null.monitor")
        : m_source(source)
    {
        m_loop = pa_threaded_mainloop_new();
        pa_threaded_mainloop_start(m_loop);
        pa_threaded_mainloop_lock(m_loop);
        m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "Tonvara monitor");
        pa_context_set_state_callback(m_context, &MonitorRecorder::onContext, this);
        pa_context_connect(m_context, server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr);
        pa_threaded_mainloop_unlock(m_loop);
    }

    ~MonitorRecorder()
    {
        pa_threaded_mainloop_lock(m_loop);
        if (m_stream) {
            pa_stream_set_read_callback(m_stream, nullptr, nullptr);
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

    MonitorRecorder(const MonitorRecorder&) = delete;
    MonitorRecorder& operator=(const MonitorRecorder&) = delete;

    // A copy of what was recorded so far.
    std::vector<std::uint8_t> bytes() const
    {
        std::lock_guard lock(m_mutex);
        return m_bytes;
    }
    std::size_t size() const
    {
        std::lock_guard lock(m_mutex);
        return m_bytes.size();
    }

    // When the byte at `index` arrived here.
    Clock::time_point timeOf(std::size_t index) const
    {
        std::lock_guard lock(m_mutex);
        const auto it = std::upper_bound(m_marks.begin(), m_marks.end(), index,
                                         [](std::size_t i, const Mark& m) { return i < m.end; });
        return it == m_marks.end() ? Clock::time_point::max() : it->arrival;
    }

    // When the byte at `index` was due if its chunk's last byte was due the moment the
    // chunk arrived: the arrival less the play time of the bytes after it in that chunk
    // (88200 bytes a second, as kept here). No bound: a sink that renders a block ahead
    // delivers frames before they are due (PulseAudio's null sink, by one block of its
    // latency), and a late delivery makes it late.
    Clock::time_point renderedBy(std::size_t index) const
    {
        std::lock_guard lock(m_mutex);
        const auto it = std::upper_bound(m_marks.begin(), m_marks.end(), index,
                                         [](std::size_t i, const Mark& m) { return i < m.end; });
        if (it == m_marks.end())
            return Clock::time_point::max();
        const auto after = std::chrono::microseconds((it->end - index) * 1'000'000 / 88'200);
        return it->arrival - after;
    }

    // The first byte that reached the monitor at or after `when` (by the arrivals).
    std::size_t indexAt(Clock::time_point when) const
    {
        std::lock_guard lock(m_mutex);
        std::size_t start = 0;
        for (const Mark& m : m_marks) {
            if (m.arrival >= when)
                return start;
            start = m.end;
        }
        return m_bytes.size();
    }

private:
    // A chunk as it arrived: the byte after its last, and when.
    struct Mark {
        std::size_t end;
        Clock::time_point arrival;
    };

    static void onContext(pa_context* c, void* self)
    {
        auto* r = static_cast<MonitorRecorder*>(self);
        if (pa_context_get_state(c) != PA_CONTEXT_READY || r->m_stream)
            return;
        const pa_sample_spec format{PA_SAMPLE_S16LE, 44100, 2};
        r->m_stream = pa_stream_new(c, "monitor", &format, nullptr);
        pa_stream_set_read_callback(r->m_stream, &MonitorRecorder::onRead, r);
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.fragsize = 1024 * 4; // 1024 frames of s16le stereo
        pa_stream_connect_record(r->m_stream, r->m_source.c_str(), &attr, PA_STREAM_ADJUST_LATENCY);
    }

    static void onRead(pa_stream* s, std::size_t, void* self)
    {
        auto* r = static_cast<MonitorRecorder*>(self);
        const void* data = nullptr;
        std::size_t length = 0;
        while (pa_stream_readable_size(s) > 0 && pa_stream_peek(s, &data, &length) == 0 &&
               length > 0) {
            const auto now = Clock::now();
            {
                std::lock_guard lock(r->m_mutex);
                if (data) {
                    const auto* in = static_cast<const std::uint8_t*>(data);
                    for (std::size_t i = 0; i + 1 < length; i += 2)
                        r->m_bytes.push_back(
                            static_cast<std::uint8_t>(static_cast<std::int8_t>(in[i + 1]) + 128));
                } else {
                    r->m_bytes.insert(r->m_bytes.end(), length / 2, 128); // a hole
                }
                r->m_marks.push_back({r->m_bytes.size(), now});
            }
            pa_stream_drop(s);
        }
    }

    std::string m_source;
    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    pa_stream* m_stream = nullptr;
    mutable std::mutex m_mutex;
    std::vector<std::uint8_t> m_bytes;
    std::vector<Mark> m_marks;
};

// How many bytes from `from` on follow `loop` played round and round from `phase`.
inline std::size_t loopRun(const std::vector<std::uint8_t>& rec, std::size_t from,
                           std::span<const std::uint8_t> loop, std::size_t phase)
{
    std::size_t n = 0;
    for (std::size_t i = from; i < rec.size() && rec[i] == loop[(phase + n) % loop.size()]; ++i)
        ++n;
    return n;
}

// The first frame at or after `from` where `loop` starts at its first frame and runs on
// for `length` bytes; rec.size() if none.
inline std::size_t loopStart(const std::vector<std::uint8_t>& rec, std::size_t from,
                             std::span<const std::uint8_t> loop, std::size_t length)
{
    for (std::size_t at = from - from % 2; at + 1 < rec.size(); at += 2) {
        if (rec[at] == loop[0] && rec[at + 1] == loop[1] && loopRun(rec, at, loop, 0) >= length)
            return at;
    }
    return rec.size();
}

// Breaks in a recording of `loop` between `from` and `to`: frames that are not the loop's
// next frame. Each break is counted once; the count goes on from wherever the loop is
// found again.
class BreakCounter {
public:
    explicit BreakCounter(std::span<const std::uint8_t> loop)
        : m_loop(loop), m_repeat(repeatOf(loop))
    {
        for (std::size_t phase = 0; phase < loop.size(); phase += 2)
            m_phases[key(loop, phase)].push_back(phase);
    }

    // Breaks in rec[from, to): places where the loop does not go on with its next frame.
    // A break that leaves the loop's timeline in place (what follows it is the frame the
    // loop would have reached without it: frames were skipped, as when a period is lost)
    // is told from one that shifts it (the loop goes on late or early).
    struct Breaks {
        int count = 0;
        int shifted = 0;
    };
    // `timeline` places a recorded sample on the sink's timeline; without it the recording
    // is taken to have every frame the sink played.
    Breaks breaks(const std::vector<std::uint8_t>& rec, std::size_t from, std::size_t to,
                  const std::function<std::size_t(std::size_t)>& timeline = {}) const
    {
        Breaks result;
        bool started = false;
        std::size_t origin = 0; // where in rec the loop's frame 0 falls, modulo its length
        for (std::size_t at = from - from % 2; at + 16 <= to;) {
            std::size_t best = 0;
            std::size_t bestPhase = 0;
            std::vector<std::uint8_t> head(rec.begin() + static_cast<std::ptrdiff_t>(at),
                                           rec.begin() + static_cast<std::ptrdiff_t>(at + 8));
            if (auto it = m_phases.find(key(head, 0)); it != m_phases.end()) {
                for (std::size_t phase : it->second) {
                    if (const std::size_t run = loopRun(rec, at, m_loop, phase); run > best) {
                        best = run;
                        bestPhase = phase;
                    }
                }
            }
            if (best >= 16) {
                const std::size_t place = timeline ? timeline(at) : at;
                const std::size_t runOrigin =
                    (place % m_loop.size() + m_loop.size() - bestPhase) % m_loop.size();
                if (started) {
                    ++result.count; // the first run is the start, not a break
                    // A loop that repeats within itself (the start-up tone's 1000 Hz
                    // every 441 frames) cannot tell its whole repeats apart: a shift is
                    // a move off the timeline by anything else.
                    if (runOrigin % m_repeat != origin % m_repeat)
                        ++result.shifted;
                }
                started = true;
                origin = runOrigin;
                at += best - best % 2;
            } else {
                at += 2; // not the loop here: inside a break
            }
        }
        return result;
    }

    int count(const std::vector<std::uint8_t>& rec, std::size_t from, std::size_t to) const
    {
        return breaks(rec, from, to).count;
    }

    // The length in bytes after which the loop repeats itself (its own length if it does
    // not repeat within it).
    static std::size_t repeatOf(std::span<const std::uint8_t> loop)
    {
        for (std::size_t repeat = 2; repeat < loop.size(); repeat += 2) {
            if (loop.size() % repeat != 0)
                continue;
            bool repeats = true;
            for (std::size_t i = 0; repeats && i < loop.size(); ++i)
                repeats = loop[i] == loop[(i + repeat) % loop.size()];
            if (repeats)
                return repeat;
        }
        return loop.size();
    }

private:
    static std::uint64_t key(std::span<const std::uint8_t> bytes, std::size_t at)
    {
        std::uint64_t k = 0;
        for (std::size_t i = 0; i < 8; ++i)
            k = k << 8 | bytes[(at + i) % bytes.size()];
        return k;
    }

    std::span<const std::uint8_t> m_loop;
    std::size_t m_repeat;
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> m_phases;
};

} // namespace tonvara::bench
