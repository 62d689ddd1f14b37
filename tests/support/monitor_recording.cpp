// SPDX-License-Identifier: MIT
#include "support/monitor_recording.h"

#include <pipewire/pipewire.h>
#include <pulse/pulseaudio.h>
#include <spa/param/audio/format-utils.h>

#include <algorithm>
#include <cstring>
#include <thread>

namespace tonvara::test {

// Records 16-bit stereo at 44100 Hz from a sound server, over the PulseAudio or the PipeWire
// protocol, and relates recorded samples to time. The library's thread hands each piece of sound
// to take, which copies it into memory reserved at construction and notes a chunk with its end and
// time. The reading side fetches both through bytes and chunks; the two sides share no lock, only
// counters stored with release and loaded with acquire. Indices count samples of both channels, so
// a frame is two of them, and chunkOf leads from an index to the chunk behind the time functions.
int appendPlayedSamples(std::span<const std::uint8_t> s16le, std::vector<std::uint8_t>& out)
{
    int nonZeroLow = 0;
    for (std::size_t i = 0; i + 1 < s16le.size(); i += 2) {
        // A low byte other than zero means the sample is not a plain 8-bit value times 256, so the
        // conversion below loses something.
        if (s16le[i] != 0)
            ++nonZeroLow;
        // The high byte alone is kept, moved from signed to unsigned: 0xC0 is -64 and becomes 64,
        // and silence becomes 128.
        out.push_back(static_cast<std::uint8_t>(static_cast<std::int8_t>(s16le[i + 1]) + 128));
    }
    return nonZeroLow;
}

// Frames times two channels times two bytes: 10 seconds take 1,764,000 bytes. Reserving them here
// spares take any allocation.
MonitorRecording::MonitorRecording(int seconds) : m_store(std::size_t(seconds) * 44100 * 2 * 2) {}

MonitorRecording::~MonitorRecording() = default;

bool MonitorRecording::started()
{
    if (!m_connecting)
        return false;
    // Generous: the machine may be loaded.
    for (int waited = 0;; waited += 100) {
        // Asked before the first wait, so sound that is already there returns at once.
        if (!bytes().empty())
            return true;
        if (waited >= 30'000)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

const std::vector<std::uint8_t>& MonitorRecording::bytes()
{
    // Pairs with the release store in take: the bytes below this count are completely written.
    const std::size_t written = m_written.load(std::memory_order_acquire);
    // Each converted sample used up two stored bytes, so the vector's size tells where to go on.
    // With 1001 bytes written and 600 taken, 400 are converted now and the odd one waits for its
    // other half. Appending may move the vector, so spans over an earlier result do not survive a
    // later call.
    const std::size_t taken = m_samples.size() * 2;
    m_nonZeroLowBytes += appendPlayedSamples(
        std::span(m_store).subspan(taken, written - written % 2 - taken), m_samples);
    return m_samples;
}

void MonitorRecording::take(const void* s16le, std::size_t length, std::int64_t nsec,
                            std::uint64_t ticks) noexcept
{
    const std::size_t written = m_written.load(std::memory_order_relaxed);
    // Once the store is full, n is 0: later sound is dropped and adds no chunk.
    const std::size_t n = std::min(length, m_store.size() - written);
    // Null data stands for a gap of the given length; filling it with zeros keeps what follows at
    // its place.
    if (s16le)
        std::memcpy(m_store.data() + written, s16le, n);
    else
        std::memset(m_store.data() + written, 0, n); // s16 silence: played as 128
    // Stored only after the copy, so that a reader who sees the new count also sees the bytes.
    m_written.store(written + n, std::memory_order_release);
    const std::size_t count = m_chunkCount.load(std::memory_order_relaxed);
    // The entry is filled before the count makes it visible. When the table is full the bytes
    // still go on, and samples past the last chunk have no time.
    if (n > 0 && count < m_chunks.size()) {
        m_chunks[count] = Chunk{(written + n) / 2, nsec, ticks};
        m_chunkCount.store(count + 1, std::memory_order_release);
    }
}

std::span<const MonitorRecording::Chunk> MonitorRecording::chunks() const
{
    return std::span(m_chunks).first(m_chunkCount.load(std::memory_order_acquire));
}

const MonitorRecording::Chunk* MonitorRecording::chunkOf(std::size_t index,
                                                         std::size_t& chunkStart) const
{
    const auto all = chunks();
    // Finds the first chunk that ends after the index. With ends 2048 and 4096, index 2048 belongs
    // to the second chunk, whose start is the first one's end.
    const auto it = std::upper_bound(all.begin(), all.end(), index,
                                     [](std::size_t i, const Chunk& c) { return i < c.end; });
    if (it == all.end()) {
        chunkStart = 0;
        return nullptr;
    }
    chunkStart = it == all.begin() ? 0 : std::prev(it)->end;
    return &*it;
}

// ---- Through the PulseAudio protocol

struct PulseRecording::Connection {
    PulseRecording& recording;
    std::string source;
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    // Stays null until the context is ready; the destructor tells by it whether there is a stream
    // to take down.
    pa_stream* stream = nullptr;

    static void onContext(pa_context* c, void* self)
    {
        auto* r = static_cast<Connection*>(self);
        // Runs at each change of the context's state; the check for an existing stream keeps it to
        // one.
        if (pa_context_get_state(c) != PA_CONTEXT_READY || r->stream)
            return;
        const pa_sample_spec format{PA_SAMPLE_S16LE, 44100, 2};
        r->stream = pa_stream_new(c, "monitor", &format, nullptr);
        pa_stream_set_read_callback(r->stream, &Connection::onRead, r);
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        // A fragment of this size lasts about 23 ms, which keeps the arrival times close together.
        attr.fragsize = 1024 * 4; // 1024 frames of s16le stereo
        pa_stream_connect_record(r->stream, r->source.c_str(), &attr, PA_STREAM_ADJUST_LATENCY);
    }

    static void onRead(pa_stream* s, std::size_t, void* self)
    {
        auto* r = static_cast<Connection*>(self);
        const void* data = nullptr;
        std::size_t length = 0;
        // A length of 0 means nothing to read and needs no drop. A gap comes with null data but a
        // length, and has to be dropped like sound.
        while (pa_stream_readable_size(s) > 0 && pa_stream_peek(s, &data, &length) == 0 &&
               length > 0) {
            const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 Clock::now().time_since_epoch())
                                 .count();
            r->recording.take(data, length, now);
            pa_stream_drop(s);
        }
    }
};

PulseRecording::PulseRecording(const std::string& server, int seconds, const std::string& source)
    : MonitorRecording(seconds), m_connection(new Connection{*this, source})
{
    Connection& c = *m_connection;
    c.loop = pa_threaded_mainloop_new();
    pa_threaded_mainloop_start(c.loop);
    // The loop's thread is already running, so the context is set up under its lock. The callback
    // is set before connecting so that no state change is missed.
    pa_threaded_mainloop_lock(c.loop);
    c.context = pa_context_new(pa_threaded_mainloop_get_api(c.loop), "Tonvara monitor");
    pa_context_set_state_callback(c.context, &Connection::onContext, &c);
    // Success here means only that the attempt is under way; started() waits for actual sound.
    m_connecting =
        pa_context_connect(c.context, server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
    pa_threaded_mainloop_unlock(c.loop);
}

PulseRecording::~PulseRecording()
{
    Connection& c = *m_connection;
    // Under the lock no callback can be running while the callbacks are cleared and the objects
    // they use go away.
    pa_threaded_mainloop_lock(c.loop);
    if (c.stream) {
        pa_stream_set_read_callback(c.stream, nullptr, nullptr);
        pa_stream_disconnect(c.stream);
        pa_stream_unref(c.stream);
    }
    // Cleared first, because disconnecting changes the state and would call onContext again.
    pa_context_set_state_callback(c.context, nullptr, nullptr);
    pa_context_disconnect(c.context);
    pa_context_unref(c.context);
    // Released before stopping: stop waits for the loop's thread, which may itself need the lock
    // to finish.
    pa_threaded_mainloop_unlock(c.loop);
    pa_threaded_mainloop_stop(c.loop);
    pa_threaded_mainloop_free(c.loop);
}

PulseRecording::Clock::time_point PulseRecording::timeOf(std::size_t index) const
{
    std::size_t start = 0;
    const Chunk* chunk = chunkOf(index, start);
    // A sample without a chunk gets the latest possible time, so it compares as after any real
    // one.
    return chunk ? Clock::time_point(std::chrono::nanoseconds(chunk->nsec))
                 : Clock::time_point::max();
}

PulseRecording::Clock::time_point PulseRecording::renderedBy(std::size_t index) const
{
    std::size_t start = 0;
    const Chunk* chunk = chunkOf(index, start);
    if (!chunk)
        return Clock::time_point::max();
    // 88200 samples a second, as bytes() keeps them.
    const auto after = std::chrono::microseconds((chunk->end - index) * 1'000'000 / 88'200);
    return Clock::time_point(std::chrono::nanoseconds(chunk->nsec)) - after;
}

std::size_t PulseRecording::indexAt(Clock::time_point when) const
{
    const std::int64_t nsec =
        std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    std::size_t start = 0;
    // Gives the start of the first chunk that arrived at or after the time, or the end of the last
    // chunk if none did.
    for (const Chunk& c : chunks()) {
        if (c.nsec >= nsec)
            return start;
        start = c.end;
    }
    return start;
}

// ---- Through PipeWire's own protocol

struct NativeRecording::Connection {
    NativeRecording& recording;
    pw_thread_loop* thread = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    spa_hook listener{};

    // The data thread: copies into the reserved memory, nothing else.
    static void onProcess(void* self)
    {
        auto* c = static_cast<Connection*>(self);
        // Every buffer waiting, oldest first: one left behind would hold a buffer back for
        // good, and with all of them held the graph would have nowhere to put a cycle.
        while (pw_buffer* b = pw_stream_dequeue_buffer(c->stream)) {
            c->take(b->buffer->datas[0]);
            pw_stream_queue_buffer(c->stream, b);
        }
    }

    void take(const spa_data& data)
    {
        if (!data.data || !data.chunk)
            return;
        // The offset is limited first so that the room left after it cannot go below zero. With
        // maxsize 8192, offset 4096 and size 8192, 4096 bytes are taken.
        const std::size_t offset = std::min<std::size_t>(data.chunk->offset, data.maxsize);
        const std::size_t size = std::min<std::size_t>(data.chunk->size, data.maxsize - offset);
        if (size == 0)
            return;
        pw_time time{};
        pw_stream_get_time_n(stream, &time, sizeof time);
        recording.take(static_cast<const char*>(data.data) + offset, size, time.now, time.ticks);
    }
};

NativeRecording::NativeRecording(const std::string& socket, const char* sinkName, int seconds)
    : MonitorRecording(seconds), m_connection(new Connection{*this})
{
    Connection& c = *m_connection;
    pw_init(nullptr, nullptr);
    c.thread = pw_thread_loop_new("monitor-recorder", nullptr);
    c.context = pw_context_new(pw_thread_loop_get_loop(c.thread),
                               pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
    pw_thread_loop_start(c.thread);
    pw_thread_loop_lock(c.thread);
    c.core = pw_context_connect(c.context,
                                pw_properties_new(PW_KEY_REMOTE_NAME, socket.c_str(), nullptr), 0);
    if (c.core) {
        c.stream = pw_stream_new(
            c.core, "monitor",
            pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture",
                              PW_KEY_TARGET_OBJECT, sinkName, PW_KEY_STREAM_CAPTURE_SINK, "true",
                              PW_KEY_NODE_RATE, "1/44100", nullptr));
        // The listener keeps a pointer to this table, so it has to outlive the constructor.
        static const pw_stream_events events = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.process = &Connection::onProcess;
            return e;
        }();
        pw_stream_add_listener(c.stream, &c.listener, &events, &c);
        // The format built below lives in this buffer and params points into it, so it must last
        // until the stream is connected.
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
        m_connecting = pw_stream_connect(c.stream, PW_DIRECTION_INPUT, PW_ID_ANY,
                                         static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT |
                                                                      PW_STREAM_FLAG_MAP_BUFFERS |
                                                                      PW_STREAM_FLAG_RT_PROCESS),
                                         params, 1) == 0;
    }
    pw_thread_loop_unlock(c.thread);
}

NativeRecording::~NativeRecording()
{
    Connection& c = *m_connection;
    // With the thread stopped no callback can run, and the rest needs no lock. Stream, core,
    // context and loop then go in this order, as each depends on the next.
    pw_thread_loop_stop(c.thread);
    if (c.stream)
        pw_stream_destroy(c.stream);
    if (c.core)
        pw_core_disconnect(c.core);
    pw_context_destroy(c.context);
    pw_thread_loop_destroy(c.thread);
}

std::int64_t NativeRecording::cycleTimeNsec(std::size_t index) const
{
    const std::size_t sample = index - index % 2; // the frame's left sample
    std::size_t start = 0;
    const Chunk* chunk = chunkOf(sample, start);
    // 0 stands for no known time, whether the chunk is absent or carries no valid one.
    if (!chunk || chunk->nsec <= 0)
        return 0;
    // 8820 samples into the chunk are 4410 frames, or 100,000,000 ns. Multiplying before dividing
    // keeps the fraction.
    return chunk->nsec + std::int64_t((sample - start) / 2) * 1'000'000'000 / 44100;
}

std::size_t NativeRecording::timelineIndex(std::size_t index) const
{
    std::size_t start = 0;
    const Chunk* chunk = chunkOf(index, start);
    if (!chunk)
        return index;
    // Ticks count as frames here. If the first chunk has tick 1000 and this one 3048, the sample
    // at start + 5 lies at 2048 * 2 + 5 = 4101. Lost cycles thus leave a gap instead of pulling
    // later sound forward, as the timeline of BreakCounter::breaks expects.
    return std::size_t(chunk->ticks - chunks().front().ticks) * 2 + (index - start);
}

int NativeRecording::chunksOutOfStep() const
{
    const auto all = chunks();
    int out = 0;
    for (std::size_t i = 1; i < all.size(); ++i) {
        // Sets the advance in ticks against the frames in the later chunk: 1024 frames with ticks
        // 1024 on are in step, 2048 on count once, however much was skipped.
        if (all[i].ticks - all[i - 1].ticks != (all[i].end - all[i - 1].end) / 2)
            ++out;
    }
    return out;
}

std::size_t NativeRecording::indexAtNsec(std::int64_t nsec) const
{
    const auto all = chunks();
    std::size_t chunkStart = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].nsec > nsec)
            break;
        // Moves on to the next chunk while that one's time is not past nsec. With times 100, 200,
        // 300 and nsec 250 the result is the start of the second chunk; a time before the first
        // chunk gives 0.
        if (i + 1 < all.size() && all[i + 1].nsec <= nsec)
            chunkStart = all[i].end;
    }
    return chunkStart;
}

} // namespace tonvara::test
