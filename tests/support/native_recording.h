// SPDX-License-Identifier: MIT
#pragma once

// A recording of a PipeWire sink's monitor through PipeWire's own protocol, made on a
// real-time thread into memory reserved up front. parec reaches the monitor through the
// PulseAudio service and its own ordinary threads; on a loaded machine they can fall behind
// and the recording loses frames the sink played. This recorder runs as the native player
// runs, so what holds up the one holds up the other. Same samples as test::Recording: one
// unsigned byte per sample; what the reserved memory cannot hold is not recorded. Each chunk also
// keeps the graph's time of the cycle that delivered it (CLOCK_MONOTONIC). The monitor passes a
// cycle's sound on in the next cycle: a player's frame that PipeWire's timing places in the cycle
// at t arrives here with the time of the cycle after t (measured: exactly one period later, at 256
// and 512 frames).

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <QString>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "support/sound_support.h"

namespace tonvara::test {

class NativeRecording {
public:
    // `socket` is the server's own socket; records at most `seconds` of sound.
    NativeRecording(const QString& socket, const char* sinkName, int seconds)
        : m_store(std::size_t(seconds) * 44100 * 2 * 2)
    {
        pw_init(nullptr, nullptr);
        m_thread = pw_thread_loop_new("monitor-recorder", nullptr);
        m_context =
            pw_context_new(pw_thread_loop_get_loop(m_thread),
                           pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
        pw_thread_loop_start(m_thread);
        pw_thread_loop_lock(m_thread);
        m_core = pw_context_connect(
            m_context, pw_properties_new(PW_KEY_REMOTE_NAME, socket.toUtf8().constData(), nullptr),
            0);
        if (m_core) {
            m_stream = pw_stream_new(
                m_core, "monitor",
                pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture",
                                  PW_KEY_TARGET_OBJECT, sinkName, PW_KEY_STREAM_CAPTURE_SINK,
                                  "true", PW_KEY_NODE_RATE, "1/44100", nullptr));
            static const pw_stream_events events = [] {
                pw_stream_events e{};
                e.version = PW_VERSION_STREAM_EVENTS;
                e.process = &NativeRecording::onProcess;
                return e;
            }();
            pw_stream_add_listener(m_stream, &m_listener, &events, this);
            std::uint8_t buffer[512];
            spa_pod_builder builder{};
            spa_pod_builder_init(&builder, buffer, sizeof buffer);
            spa_audio_info_raw info{};
            info.format = SPA_AUDIO_FORMAT_S16_LE;
            info.rate = 44100;
            info.channels = 2;
            info.position[0] = SPA_AUDIO_CHANNEL_FL;
            info.position[1] = SPA_AUDIO_CHANNEL_FR;
            const spa_pod* params[1] = {
                spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
            m_connected =
                pw_stream_connect(m_stream, PW_DIRECTION_INPUT, PW_ID_ANY,
                                  static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT |
                                                               PW_STREAM_FLAG_MAP_BUFFERS |
                                                               PW_STREAM_FLAG_RT_PROCESS),
                                  params, 1) == 0;
        }
        pw_thread_loop_unlock(m_thread);
    }
    ~NativeRecording()
    {
        pw_thread_loop_stop(m_thread);
        if (m_stream)
            pw_stream_destroy(m_stream);
        if (m_core)
            pw_core_disconnect(m_core);
        pw_context_destroy(m_context);
        pw_thread_loop_destroy(m_thread);
    }
    NativeRecording(const NativeRecording&) = delete;
    NativeRecording& operator=(const NativeRecording&) = delete;

    // Waits until the recorder delivers sound, so nothing played later is missed.
    bool started()
    {
        return m_connected && waitFor([this] { return !bytes().empty(); });
    }
    // The graph's time of the frame of the sample at `index` of bytes(), in nanoseconds on
    // CLOCK_MONOTONIC: the time of the cycle that delivered its chunk and the frames
    // before it in that chunk. 0 while unknown.
    std::int64_t cycleTimeNsec(std::size_t index) const
    {
        const std::size_t byte = index / 2 * 4;
        std::size_t chunkStart = 0;
        const Mark* m = chunkOf(byte, chunkStart);
        if (!m || m->cycleNsec <= 0)
            return 0;
        return m->cycleNsec + std::int64_t((byte - chunkStart) / 4) * 1'000'000'000 / 44100;
    }

    // Where the sample at `index` of bytes() lies on the graph's timeline, in samples (two
    // a frame) from the first chunk's cycle: cycles the recording lacks (a graph cycle
    // lost on a loaded machine) still count, so a break that only skips frames keeps the
    // loop in place on this timeline. For a graph at the recording's 44100 Hz.
    std::size_t timelineIndex(std::size_t index) const
    {
        const std::size_t byte = index / 2 * 4;
        std::size_t chunkStart = 0;
        const Mark* m = chunkOf(byte, chunkStart);
        if (!m)
            return index;
        return std::size_t(m->cycleTicks - m_marks[0].cycleTicks) * 2 + (byte - chunkStart) / 2 +
               index % 2;
    }

    // Chunks that do not follow the one before on the graph's timeline: cycles the
    // recording lacks, or chunks it took late. While there are none, timelineIndex() is
    // exact.
    int chunksOutOfStep() const
    {
        const std::size_t count = m_markCount.load(std::memory_order_acquire);
        int out = 0;
        for (std::size_t i = 1; i < count; ++i) {
            if (m_marks[i].cycleTicks - m_marks[i - 1].cycleTicks !=
                (m_marks[i].end - m_marks[i - 1].end) / 4)
                ++out;
        }
        return out;
    }

    // The first sample of the chunk delivered at or before `nsec` (CLOCK_MONOTONIC): nothing
    // delivered after that moment lies before it.
    std::size_t indexAtNsec(std::int64_t nsec) const
    {
        const std::size_t count = m_markCount.load(std::memory_order_acquire);
        std::size_t chunkStart = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (m_marks[i].cycleNsec > nsec)
                break;
            if (i + 1 < count && m_marks[i + 1].cycleNsec <= nsec)
                chunkStart = m_marks[i].end;
        }
        return chunkStart / 4 * 2;
    }

    // Everything recorded so far, one byte per sample.
    const std::vector<std::uint8_t>& bytes()
    {
        const std::size_t written = m_written.load(std::memory_order_acquire);
        const std::size_t taken = m_samples.size() * 2;
        appendPlayedSamples(std::span(m_store).subspan(taken, written - written % 2 - taken),
                            m_samples);
        return m_samples;
    }

private:
    // The data thread: copies into the reserved memory, nothing else.
    static void onProcess(void* self)
    {
        auto* r = static_cast<NativeRecording*>(self);
        // Every buffer waiting, oldest first: one left behind would hold a buffer back for
        // good, and with all of them held the graph would have nowhere to put a cycle.
        while (pw_buffer* b = pw_stream_dequeue_buffer(r->m_stream)) {
            r->take(b->buffer->datas[0]);
            pw_stream_queue_buffer(r->m_stream, b);
        }
    }

    void take(const spa_data& data)
    {
        if (!data.data || !data.chunk)
            return;
        const std::size_t offset = std::min<std::size_t>(data.chunk->offset, data.maxsize);
        const std::size_t size = std::min<std::size_t>(data.chunk->size, data.maxsize - offset);
        const std::size_t written = m_written.load(std::memory_order_relaxed);
        const std::size_t n = std::min(size, m_store.size() - written);
        std::memcpy(m_store.data() + written, static_cast<const char*>(data.data) + offset, n);
        m_written.store(written + n, std::memory_order_release);
        const std::size_t marks = m_markCount.load(std::memory_order_relaxed);
        if (n > 0 && marks < m_marks.size()) {
            pw_time time{};
            pw_stream_get_time_n(m_stream, &time, sizeof time);
            m_marks[marks] = Mark{written + n, time.now, time.ticks};
            m_markCount.store(marks + 1, std::memory_order_release);
        }
    }

    // A chunk as it arrived: the byte after its last, and its cycle's time.
    struct Mark {
        std::size_t end;
        std::int64_t cycleNsec;
        std::uint64_t cycleTicks; // the graph's position, in frames at its rate
    };

    // The chunk that holds the stored byte `byte`, and where that chunk starts; null while
    // it is not recorded yet.
    const Mark* chunkOf(std::size_t byte, std::size_t& chunkStart) const
    {
        const std::size_t count = m_markCount.load(std::memory_order_acquire);
        chunkStart = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (byte < m_marks[i].end)
                return &m_marks[i];
            chunkStart = m_marks[i].end;
        }
        return nullptr;
    }

    std::vector<std::uint8_t> m_store;
    std::vector<Mark> m_marks = std::vector<Mark>(1 << 18);
    std::atomic<std::size_t> m_markCount{0};
    std::atomic<std::size_t> m_written{0};
    std::vector<std::uint8_t> m_samples;
    pw_thread_loop* m_thread = nullptr;
    pw_context* m_context = nullptr;
    pw_core* m_core = nullptr;
    pw_stream* m_stream = nullptr;
    spa_hook m_listener{};
    bool m_connected = false;
};

} // namespace tonvara::test
