// SPDX-License-Identifier: MIT
#include "sound/pulse_sound_service.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/loop_cursor.h"
#include "core/play_time.h"
#include "core/sound_log.h"
#include "core/stream_level.h"
#include "core/wave_reader.h"
#include "core/written_stream.h"
#include "sound/socket_watch.h"

namespace tonvara {

namespace {

// With PA_STREAM_ADJUST_LATENCY both servers give the sink (tlength - 2 * minreq) / 2 of
// latency and hold the rest (almost a second) queued for us. A new image is written at the
// read position, so the queue does not delay it: only the sink's latency does. PipeWire
// runs its graph in periods of the largest power of two of frames within that latency;
// with 256 frames (a 10 ms sink) the graph itself missed periods on a 2-core virtual
// machine even when idle, with 512 (18 ms) under four busy loops, heard as holes of one
// period, so there the sink gets 25 ms (1024-frame periods). PulseAudio's sinks run in no
// such periods and its null sink held 10 ms under the same load, so there it gets 10 ms
// and a change is heard up to 15 ms sooner. The long queue lets the sound thread wait
// almost half a second for the processor before the stream runs dry, and the half-second
// requests wake it twice a second.
constexpr pa_usec_t TargetLatencyUsec = 1'000'000;
constexpr pa_usec_t PipeWireRequestUsec = 475'000;   // a 25 ms sink
constexpr pa_usec_t PulseAudioRequestUsec = 490'000; // a 10 ms sink

constexpr pa_usec_t FirstRetryUsec = 250'000;
constexpr pa_usec_t LongestRetryUsec = 2'000'000;
// After the server's socket appears: a moment for the server to listen on it, then
// quick retries.
constexpr pa_usec_t SocketAppearedRetryUsec = 20'000;
constexpr pa_usec_t QuickRetryUsec = 50'000;
// How often and how long the stream waits for PipeWire's PulseAudio service to name a
// default sink (see onServerInfo).
constexpr pa_usec_t DefaultSinkAskUsec = 50'000;
constexpr int DefaultSinkAsks = 60; // 3 s
// How often a tone whose time has come is looked for again while the server has not read
// its first frame.
constexpr std::int64_t HeardRecheckUsec = 20'000;

// pipewire-pulse names itself "PulseAudio (on PipeWire 0.3.65)"; PulseAudio "pulseaudio".
bool servedByPipeWire(const char* serverName)
{
    return serverName && std::strstr(serverName, "PipeWire");
}

// Whether the server names a default sink: PipeWire's PulseAudio service says
// "@DEFAULT_SINK@" until its session manager has chosen one.
bool namesADefaultSink(const pa_server_info& info)
{
    return info.default_sink_name && *info.default_sink_name &&
           std::strcmp(info.default_sink_name, "@DEFAULT_SINK@") != 0;
}

const pa_sample_spec StreamSpec{PA_SAMPLE_U8, SampleRate, ChannelCount};

// Who plays, for the desktop's mixers and sound settings (name and icon), on the
// connection and on the stream. The role "test" is the one PulseAudio names for test
// tones; the servers' usual policies duck or cork other roles ("music" under a call,
// everything under "phone"), which would change the samples of an experiment, and they
// leave "test" alone.
pa_proplist* identity()
{
    pa_proplist* list = pa_proplist_new();
    pa_proplist_sets(list, PA_PROP_APPLICATION_NAME, "Tonvara");
    pa_proplist_sets(list, PA_PROP_APPLICATION_ID, "org.example.Tonvara");
    pa_proplist_sets(list, PA_PROP_APPLICATION_ICON_NAME, "org.example.Tonvara");
    pa_proplist_sets(list, PA_PROP_MEDIA_ROLE, "test");
    // The level is the window's: no remembered stream volume (PipeWire's session manager
    // honours this in newer versions; StreamLevelKeeper sets back what others restore).
    pa_proplist_sets(list, "state.restore-props", "false");
    return list;
}

void unrefOperation(pa_operation* op)
{
    if (op)
        pa_operation_unref(op);
}

// Holds the main loop's lock for a scope. Both threads touch the private data only under
// it; the main loop thread holds it while it runs any callback.
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : m_loop(loop)
    {
        if (m_loop)
            pa_threaded_mainloop_lock(m_loop);
    }
    ~LoopLock()
    {
        if (m_loop)
            pa_threaded_mainloop_unlock(m_loop);
    }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* m_loop;
};

} // namespace

std::string pulseSocketPath(const std::string& server)
{
    std::string name = server;
    if (name.empty()) {
        if (const char* env = std::getenv("PULSE_SERVER"))
            name = env;
    }
    if (!name.empty()) {
        name = name.substr(0, name.find(' ')); // a list: the first entry
        if (name.starts_with("unix:"))
            name = name.substr(5);
        return name.starts_with('/') ? name : std::string();
    }
    if (const char* runtime = std::getenv("PULSE_RUNTIME_PATH"))
        return std::string(runtime) + "/native";
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"))
        return std::string(runtime) + "/pulse/native";
    return {};
}

ServerAnswer pulseServedByPipeWire(const std::string& server, int timeoutMs)
{
    // A main loop of this thread's own, run by hand until the answer or the deadline.
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop)
        return ServerAnswer::NoAnswer;
    struct Asking {
        ServerAnswer answer = ServerAnswer::NoAnswer;
        bool done = false;
    } asking;
    pa_proplist* props = identity();
    pa_context* context = pa_context_new_with_proplist(pa_mainloop_get_api(loop), "Tonvara", props);
    pa_proplist_free(props);
    if (context) {
        pa_context_set_state_callback(
            context,
            [](pa_context* c, void* self) {
                auto* a = static_cast<Asking*>(self);
                switch (pa_context_get_state(c)) {
                case PA_CONTEXT_READY:
                    unrefOperation(pa_context_get_server_info(
                        c,
                        [](pa_context*, const pa_server_info* info, void* self) {
                            auto* a = static_cast<Asking*>(self);
                            a->answer = info && servedByPipeWire(info->server_name)
                                            ? ServerAnswer::Yes
                                            : ServerAnswer::No;
                            a->done = true;
                        },
                        a));
                    break;
                case PA_CONTEXT_FAILED:
                case PA_CONTEXT_TERMINATED:
                    a->done = true;
                    break;
                default:
                    break;
                }
            },
            &asking);
        if (pa_context_connect(context, server.empty() ? nullptr : server.c_str(),
                               PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
            const std::int64_t deadline = monotonicUsec() + std::int64_t(timeoutMs) * 1000;
            for (std::int64_t left; !asking.done && (left = deadline - monotonicUsec()) > 0;) {
                if (pa_mainloop_prepare(loop, int(left)) < 0 || pa_mainloop_poll(loop) < 0 ||
                    pa_mainloop_dispatch(loop) < 0)
                    break;
            }
        }
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
    pa_mainloop_free(loop);
    return asking.answer;
}

struct PulseSoundService::Private {
    std::string server;
    std::optional<std::uint32_t> latencyMs;
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    pa_time_event* retryTimer = nullptr;
    pa_usec_t retryDelay = FirstRetryUsec;
    bool shuttingDown = false;
    // Watches the folder of the server's socket, so a server that comes back is connected
    // to at once instead of at the next back-off retry.
    std::unique_ptr<SocketWatch> socketWatch;
    pa_io_event* socketSource = nullptr;

    // What plays and when it is heard (core/written_stream.h), over this stream.
    class Port final : public WrittenStreamPort {
    public:
        explicit Port(Private& d) : m_d(d) {}
        bool isCorked() const override { return pa_stream_is_corked(m_d.stream) > 0; }
        void setCorked(bool corked) override { m_d.setCorked(corked); }
        void flush() override { unrefOperation(pa_stream_flush(m_d.stream, nullptr, nullptr)); }
        std::size_t write(std::size_t length, bool atRead,
                          const std::function<void(std::span<std::uint8_t>)>& fill) override
        {
            return m_d.write(length, atRead ? PA_SEEK_RELATIVE_ON_READ : PA_SEEK_RELATIVE, 0, fill);
        }
        std::size_t writeAt(std::int64_t index, std::size_t length,
                            const std::function<void(std::span<std::uint8_t>)>& fill) override
        {
            return m_d.write(length, PA_SEEK_ABSOLUTE, index, fill);
        }
        std::int64_t nowUsec() const override { return monotonicUsec(); }
        void askTiming(bool afterHandOver) override
        {
            m_d.timingAskedAt = monotonicUsec();
            if (afterHandOver)
                m_d.handOver =
                    pa_stream_update_timing_info(m_d.stream, &Private::onHandedOver, &m_d);
            else
                unrefOperation(
                    pa_stream_update_timing_info(m_d.stream, &Private::onHeardCheck, &m_d));
        }
        void withdrawHandOverTiming() override { m_d.forgetHandOver(); }
        void wakeAt(std::int64_t monotonicUsec) override { m_d.armHeardTimer(monotonicUsec); }

    private:
        Private& m_d;
    };
    Port port{*this};
    WrittenStreamPlayback playback{port};
    // The request sent after a hand-over, until the server answers it.
    pa_operation* handOver = nullptr;
    pa_time_event* heardTimer = nullptr;
    // Asks the server again while it names no default sink yet.
    pa_time_event* serverInfoTimer = nullptr;
    int serverInfoAsks = 0;

    std::atomic<std::uint64_t> underruns{0};
    std::atomic<bool> ready{false};
    // Uncorked: the stream runs (read by probes).
    std::atomic<bool> running{false};
    // The stream's level on the server (SoundService::streamLevel), kept as the window's.
    StreamLevelState level;
    // The rate of the sink that plays the stream; 0 while unknown.
    std::atomic<std::uint32_t> sinkRate{0};
    // SoundService::cueLeadUsec; 0 while there is no stream.
    std::atomic<std::int64_t> cueLead{0};
    // Cue lists from the window's thread, for the main loop's thread: only the newest.
    std::optional<std::vector<SoundService::Cue>> postedCues;
    pa_defer_event* cuesEvent = nullptr;
    bool throughPipeWire = false; // the server is PipeWire's PulseAudio service

    pa_mainloop_api* api() { return pa_threaded_mainloop_get_api(loop); }

    void watchSocketFolder()
    {
        socketWatch = std::make_unique<SocketWatch>(pulseSocketPath(server));
        if (socketWatch->fd() >= 0)
            socketSource = api()->io_new(api(), socketWatch->fd(), PA_IO_EVENT_INPUT,
                                         &Private::onSocketFolder, this);
    }

    static void onSocketFolder(pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t, void* self)
    {
        auto* d = static_cast<Private*>(self);
        const bool appeared = d->socketWatch->socketAppeared();
        if (appeared && !d->ready && !d->shuttingDown)
            d->retrySoon(SocketAppearedRetryUsec);
    }

    // Connects again after `delay` instead of at the back-off's time; later failures retry
    // quickly at first.
    void retrySoon(pa_usec_t delay)
    {
        retryDelay = QuickRetryUsec;
        timeval when{};
        pa_timeval_add(pa_gettimeofday(&when), delay);
        if (retryTimer)
            api()->time_restart(retryTimer, &when);
        else
            retryTimer = api()->time_new(api(), &when, &Private::onRetry, this);
    }

    void connect()
    {
        soundLog("PulseAudio client: connecting to %s",
                 server.empty() ? "the default server" : server.c_str());
        pa_proplist* props = identity();
        context = pa_context_new_with_proplist(api(), "Tonvara", props);
        pa_proplist_free(props);
        if (!context) {
            scheduleRetry();
            return;
        }
        pa_context_set_state_callback(context, &Private::onContextState, this);
        // Never start a server of our own: a missing one is waited for instead.
        if (pa_context_connect(context, server.empty() ? nullptr : server.c_str(),
                               PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            scheduleRetry();
    }

    // Only from the retry timer or the destructor: the library must not be inside one of
    // this context's or stream's callbacks when they are released.
    void teardown()
    {
        ready = false;
        cueLead = 0;
        sinkRate = 0;
        if (serverInfoTimer) {
            api()->time_free(serverInfoTimer);
            serverInfoTimer = nullptr;
        }
        serverInfoAsks = 0;
        forgetHandOver();
        playback.streamGone();
        running = false;
        level.gone();
        if (stream) {
            pa_stream_set_write_callback(stream, nullptr, nullptr);
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_set_underflow_callback(stream, nullptr, nullptr);
            pa_stream_set_moved_callback(stream, nullptr, nullptr);
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
            stream = nullptr;
        }
        if (context) {
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_set_subscribe_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
            context = nullptr;
        }
    }

    // A lost or refused connection is not shown: the service tries again later with a
    // fresh context. The old one is released from the timer, never from its own callback.
    void scheduleRetry()
    {
        ready = false;
        cueLead = 0;
        // The stream has failed or is about to go: nothing it queued plays any more.
        forgetHandOver();
        playback.streamGone();
        if (shuttingDown || retryTimer)
            return;
        soundLog("PulseAudio client: connecting again in %llu ms",
                 static_cast<unsigned long long>(retryDelay / 1000));
        timeval when{};
        pa_timeval_add(pa_gettimeofday(&when), retryDelay);
        retryDelay = std::min(retryDelay * 2, LongestRetryUsec);
        retryTimer = api()->time_new(api(), &when, &Private::onRetry, this);
    }

    static void onRetry(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* self)
    {
        auto* d = static_cast<Private*>(self);
        api->time_free(event);
        d->retryTimer = nullptr;
        d->teardown();
        d->connect();
    }

    static void onContextState(pa_context* c, void* self)
    {
        auto* d = static_cast<Private*>(self);
        const pa_context_state_t state = pa_context_get_state(c);
        if (state == PA_CONTEXT_READY)
            soundLog("PulseAudio client: connected");
        else if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED)
            soundLog("PulseAudio client: connection %s: %s",
                     state == PA_CONTEXT_FAILED ? "failed" : "ended",
                     pa_strerror(pa_context_errno(c)));
        switch (state) {
        case PA_CONTEXT_READY:
            // Which server answers decides the stream's buffer; the stream is made when
            // it has said.
            if (pa_operation* op = pa_context_get_server_info(c, &Private::onServerInfo, d))
                pa_operation_unref(op);
            else
                d->scheduleRetry();
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            d->scheduleRetry();
            break;
        default:
            break;
        }
    }

    static void onServerInfo(pa_context*, const pa_server_info* info, void* self)
    {
        auto* d = static_cast<Private*>(self);
        if (d->stream || d->serverInfoTimer)
            return;
        const bool pipeWire = info && servedByPipeWire(info->server_name);
        // A stream made while PipeWire's PulseAudio service is still starting (its session
        // manager has named no default sink yet) now and then leaves that service
        // answering no client for 30 s, this one included: the stream waits for the
        // default sink, 3 s at most, so that a server without any sink still gets it.
        if (pipeWire && !namesADefaultSink(*info) && d->serverInfoAsks < DefaultSinkAsks) {
            ++d->serverInfoAsks;
            timeval when{};
            pa_timeval_add(pa_gettimeofday(&when), DefaultSinkAskUsec);
            d->serverInfoTimer = d->api()->time_new(d->api(), &when, &Private::onAskAgain, d);
            return;
        }
        d->serverInfoAsks = 0;
        soundLog("PulseAudio client: the server is %s %s, default sink %s",
                 info && info->server_name ? info->server_name : "(unnamed)",
                 info && info->server_version ? info->server_version : "",
                 info && info->default_sink_name ? info->default_sink_name : "(none)");
        d->createStream(pipeWire);
    }

    static void onAskAgain(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* self)
    {
        auto* d = static_cast<Private*>(self);
        api->time_free(event);
        d->serverInfoTimer = nullptr;
        if (!d->context || d->stream || pa_context_get_state(d->context) != PA_CONTEXT_READY)
            return;
        if (pa_operation* op = pa_context_get_server_info(d->context, &Private::onServerInfo, d))
            pa_operation_unref(op);
        else
            d->scheduleRetry();
    }

    // The request that gives the sink the latency asked for (--latency), or this server's
    // own.
    pa_usec_t requestUsec(bool pipeWire) const
    {
        if (!latencyMs)
            return pipeWire ? PipeWireRequestUsec : PulseAudioRequestUsec;
        const pa_usec_t sink =
            std::clamp<pa_usec_t>(pa_usec_t(*latencyMs) * 1000, 1000, TargetLatencyUsec / 4);
        return TargetLatencyUsec / 2 - sink;
    }

    void createStream(bool pipeWire)
    {
        throughPipeWire = pipeWire;
        pa_channel_map map;
        pa_channel_map_init_stereo(&map);
        pa_proplist* props = identity();
        stream = pa_stream_new_with_proplist(context, "Tone", &StreamSpec, &map, props);
        pa_proplist_free(props);
        if (!stream) {
            soundLog("PulseAudio client: no stream: %s", pa_strerror(pa_context_errno(context)));
            scheduleRetry();
            return;
        }
        pa_stream_set_state_callback(stream, &Private::onStreamState, this);
        pa_stream_set_write_callback(stream, &Private::onWritable, this);
        pa_stream_set_underflow_callback(stream, &Private::onUnderflow, this);
        pa_stream_set_moved_callback(stream, &Private::onMoved, this);

        pa_buffer_attr attr;
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(TargetLatencyUsec, &StreamSpec));
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq =
            static_cast<std::uint32_t>(pa_usec_to_bytes(requestUsec(pipeWire), &StreamSpec));
        attr.fragsize = static_cast<std::uint32_t>(-1);

        // Full volume, set explicitly, so no saved volume changes the samples.
        pa_cvolume volume;
        pa_cvolume_set(&volume, ChannelCount, PA_VOLUME_NORM);
        // Not remixed: the two channels reach the sink's front left and right as built.
        const auto flags = static_cast<pa_stream_flags_t>(
            PA_STREAM_ADJUST_LATENCY | PA_STREAM_RELATIVE_VOLUME | PA_STREAM_START_UNMUTED |
            PA_STREAM_START_CORKED | PA_STREAM_NO_REMIX_CHANNELS);
        running = false;
        // A tone that was playing when the connection was lost starts again from frame 0.
        playback.streamGone();
        if (pa_stream_connect_playback(stream, nullptr, &attr, flags, &volume, nullptr) < 0)
            scheduleRetry();
    }

    static void onStreamState(pa_stream* s, void* self)
    {
        auto* d = static_cast<Private*>(self);
        switch (pa_stream_get_state(s)) {
        case PA_STREAM_READY: {
            d->ready = true;
            d->retryDelay = FirstRetryUsec;
            std::size_t leadIn = 0;
            if (const pa_buffer_attr* attr = pa_stream_get_buffer_attr(s)) {
                leadIn = LoopCursor::leadInBytes(pa_usec_to_bytes(TargetLatencyUsec, &StreamSpec),
                                                 attr->tlength);
                d->setLead(*attr, leadIn);
                soundLog("PulseAudio client: stream ready on sink %s: U8, 44100 Hz, 2 channels, "
                         "target %u frames, request %u frames",
                         pa_stream_get_device_name(s) ? pa_stream_get_device_name(s) : "?",
                         attr->tlength / BlockAlign, attr->minreq / BlockAlign);
            }
            d->askSinkRate();
            d->watchLevel();
            d->playback.streamReady(leadIn);
            break;
        }
        case PA_STREAM_FAILED:
            soundLog("PulseAudio client: stream failed: %s",
                     pa_strerror(pa_context_errno(d->context)));
            d->scheduleRetry();
            break;
        default:
            break;
        }
    }

    // The stream's level: set to full as it appears, then followed through the server's
    // news of its sink inputs; a remembered level restored while the stream settles is
    // set back (StreamLevelKeeper).
    void watchLevel()
    {
        level.appeared(monotonicUsec());
        setFullLevel();
        pa_context_set_subscribe_callback(context, &Private::onServerNews, this);
        unrefOperation(
            pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr));
        askLevel();
    }

    void setFullLevel()
    {
        const std::uint32_t index = pa_stream_get_index(stream);
        if (index == PA_INVALID_INDEX)
            return;
        pa_cvolume full;
        pa_cvolume_set(&full, ChannelCount, PA_VOLUME_NORM);
        unrefOperation(pa_context_set_sink_input_volume(context, index, &full, nullptr, nullptr));
        unrefOperation(pa_context_set_sink_input_mute(context, index, 0, nullptr, nullptr));
    }

    void askLevel()
    {
        const std::uint32_t index = stream ? pa_stream_get_index(stream) : PA_INVALID_INDEX;
        if (index != PA_INVALID_INDEX)
            unrefOperation(
                pa_context_get_sink_input_info(context, index, &Private::onSinkInputInfo, this));
    }

    static void onServerNews(pa_context*, pa_subscription_event_type_t type, std::uint32_t index,
                             void* self)
    {
        auto* d = static_cast<Private*>(self);
        if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT ||
            (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE)
            return;
        if (d->stream && index == pa_stream_get_index(d->stream))
            d->askLevel();
    }

    static void onSinkInputInfo(pa_context*, const pa_sink_input_info* info, int eol, void* self)
    {
        auto* d = static_cast<Private*>(self);
        if (eol != 0 || !info || !d->stream)
            return;
        const StreamLevel now{pa_sw_volume_to_linear(pa_cvolume_min(&info->volume)),
                              info->mute != 0};
        // Set back: the server's news of the change shows the full level.
        if (d->level.report(now, monotonicUsec(), "PulseAudio client"))
            d->setFullLevel();
    }

    static void onUnderflow(pa_stream*, void* self) { ++static_cast<Private*>(self)->underruns; }

    static void onMoved(pa_stream* s, void* self)
    {
        soundLog("PulseAudio client: stream moved to sink %s",
                 pa_stream_get_device_name(s) ? pa_stream_get_device_name(s) : "?");
        auto* d = static_cast<Private*>(self);
        d->askSinkRate();
        // Another sink, another latency: the times of the stream's bytes are found anew.
        d->playback.timingChanged();
    }

    // The sink's rate, for output(): asked here so that the window's thread never waits.
    // PipeWire's PulseAudio service shows each sink at the rate it was made with while the
    // graph may run at another and resample: there the rate the output really runs at is
    // not known, and is not claimed.
    void askSinkRate()
    {
        if (throughPipeWire)
            return;
        const std::uint32_t sink = pa_stream_get_device_index(stream);
        if (sink == PA_INVALID_INDEX)
            return;
        unrefOperation(
            pa_context_get_sink_info_by_index(context, sink, &Private::onSinkInfo, this));
    }

    static void onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* self)
    {
        if (eol == 0 && info)
            static_cast<Private*>(self)->sinkRate = info->sample_spec.rate;
    }

    // A reading of the server's timing for the stream, on CLOCK_MONOTONIC.
    // When the last timing request went out, and how much older than that a reading may be.
    std::int64_t timingAskedAt = 0;
    static constexpr std::int64_t StaleReadingUsec = 100'000;

    std::optional<StreamTiming> readTiming() const
    {
        const pa_timing_info* info = pa_stream_get_timing_info(stream);
        if (!info || info->write_index_corrupt || info->read_index_corrupt)
            return std::nullopt;
        const std::int64_t serverTime =
            std::int64_t(info->timestamp.tv_sec) * 1'000'000 + info->timestamp.tv_usec;
        const std::int64_t taken = serverTime + (monotonicUsec() - realtimeUsec());
        // A reading from long before it was asked for is no reading of now: PipeWire's
        // PulseAudio service, stopped and running again, first answers with the account of
        // its last cycle before the stop. (A period late is usual there and is kept.)
        if (taken < timingAskedAt - StaleReadingUsec)
            return std::nullopt;
        return StreamTiming{taken, info->sink_usec, info->read_index, info->write_index};
    }

    // The server has read everything written before its answer.
    static void onHandedOver(pa_stream*, int success, void* self)
    {
        auto* d = static_cast<Private*>(self);
        if (d->handOver) {
            pa_operation_unref(d->handOver);
            d->handOver = nullptr;
        }
        d->playback.handedOver(success ? d->readTiming() : std::nullopt);
    }

    static void onHeardCheck(pa_stream*, int success, void* self)
    {
        auto* d = static_cast<Private*>(self);
        if (d->streamReady())
            d->playback.heardCheck(success ? d->readTiming() : std::nullopt);
    }

    void armHeardTimer(std::int64_t atMonotonicUsec)
    {
        timeval when{};
        pa_gettimeofday(&when);
        const std::int64_t wait = atMonotonicUsec - monotonicUsec();
        pa_timeval_add(&when, pa_usec_t(std::max<std::int64_t>(wait, 0)));
        if (heardTimer)
            api()->time_restart(heardTimer, &when);
        else
            heardTimer = api()->time_new(api(), &when, &Private::onHeardTime, this);
    }

    static void onHeardTime(pa_mainloop_api*, pa_time_event*, const timeval*, void* self)
    {
        static_cast<Private*>(self)->playback.wake();
    }

    void forgetHandOver()
    {
        if (handOver) {
            pa_operation_cancel(handOver);
            pa_operation_unref(handOver);
            handOver = nullptr;
        }
    }

    // The server asks for more: continue the loop from the cursor.
    static void onWritable(pa_stream*, std::size_t requested, void* self)
    {
        static_cast<Private*>(self)->playback.writable(requested);
    }

    // Hands `length` bytes to the server in the pieces its buffers allow, each filled by
    // `fill`; the first piece is placed by `seek` and `offset`, the rest follow it.
    // Returns how many bytes it wrote.
    std::size_t write(std::size_t length, pa_seek_mode_t seek, std::int64_t offset,
                      const std::function<void(std::span<std::uint8_t>)>& fill)
    {
        std::size_t written = 0;
        while (length > 0) {
            void* buffer = nullptr;
            std::size_t piece = length;
            if (pa_stream_begin_write(stream, &buffer, &piece) < 0 || !buffer)
                return written;
            piece = std::min(piece, length);
            piece -= piece % BlockAlign;
            if (piece == 0) {
                pa_stream_cancel_write(stream);
                return written;
            }
            fill(std::span<std::uint8_t>(static_cast<std::uint8_t*>(buffer), piece));
            if (pa_stream_write(stream, buffer, piece, nullptr, offset, seek) < 0)
                return written;
            seek = PA_SEEK_RELATIVE;
            offset = 0;
            length -= piece;
            written += piece;
        }
        return written;
    }

    // How far ahead of its time a cue's bytes must reach the server, and how far ahead a cue
    // must reach the service. The sink holds its latency, (tlength - 2 * minreq) / 2 as
    // both servers grant it, and the server takes the stream's data ahead of that: PulseAudio
    // renders the sink in blocks of up to its latency, PipeWire's graph pulls a period at
    // the start of each cycle, the largest power of two of frames within the latency, so
    // up to the latency again on either; 5 ms more for the write on its way. The lead adds
    // what a start from the corked state costs (the lead-in that the server drops, before
    // which no cue's frame can lie) and 10 ms for the service's own thread to take the cue.
    // PulseAudio (10 ms sink): 25 ms safety, lead 55 ms; PipeWire's PulseAudio service
    // (25 ms sink): 55 ms, lead 115 ms.
    void setLead(const pa_buffer_attr& attr, std::size_t leadIn)
    {
        // Of the target asked for, as the servers work it out.
        const auto asked = std::int64_t(pa_usec_to_bytes(TargetLatencyUsec, &StreamSpec));
        const std::int64_t sinkBytes = (asked - 2 * std::int64_t(attr.minreq)) / 2;
        const std::int64_t sinkUsec = std::max<std::int64_t>(sinkBytes, 0) * 1'000'000 / ByteRate;
        const std::int64_t safety = 2 * sinkUsec + 5'000;
        playback.setSafetyUsec(safety);
        cueLead = safety + std::int64_t(leadIn) * 1'000'000 / ByteRate + 10'000;
        soundLog("PulseAudio client: a cue is placed %lld ms ahead and must come %lld ms ahead",
                 static_cast<long long>(safety / 1000), static_cast<long long>(cueLead / 1000));
    }

    void setCorked(bool corked)
    {
        running = !corked;
        if ((pa_stream_is_corked(stream) > 0) != corked) {
            unrefOperation(pa_stream_cork(stream, corked ? 1 : 0, nullptr, nullptr));
            soundLog("PulseAudio client: stream %s", corked ? "corked (stopped)" : "running");
        }
    }

    bool streamReady() const { return stream && pa_stream_get_state(stream) == PA_STREAM_READY; }

    void play(std::shared_ptr<const ToneImage> next, std::uint64_t tag)
    {
        // Without a stream it plays once the stream is ready; a pending retry is made now,
        // so a Start after the server or its sink came back plays at once.
        if (!playback.play(std::move(next), tag) && retryTimer && !shuttingDown)
            retrySoon(0);
    }

    // Runs on the main loop's thread (under its lock, as every event there).
    static void onCuesPosted(pa_mainloop_api* api, pa_defer_event* event, void* self)
    {
        auto* d = static_cast<Private*>(self);
        api->defer_free(event);
        d->cuesEvent = nullptr;
        std::optional<std::vector<SoundService::Cue>> cues;
        cues.swap(d->postedCues);
        if (cues && !d->shuttingDown)
            d->playback.setCues(std::move(*cues));
    }
};

PulseSoundService::PulseSoundService(const std::string& server, const SoundServiceOptions& options)
    : d(std::make_unique<Private>())
{
    d->server = server;
    d->latencyMs = options.latencyMs;
    d->loop = pa_threaded_mainloop_new();
    if (!d->loop)
        return; // no thread: the service stays silent
    pa_threaded_mainloop_set_name(d->loop, "tonvara-sound");
    if (pa_threaded_mainloop_start(d->loop) < 0) {
        pa_threaded_mainloop_free(d->loop);
        d->loop = nullptr;
        return;
    }
    LoopLock lock(d->loop);
    d->watchSocketFolder();
    d->connect();
}

PulseSoundService::~PulseSoundService()
{
    if (!d->loop)
        return;
    {
        LoopLock lock(d->loop);
        d->shuttingDown = true;
        d->level.setHandler(nullptr);
        if (d->retryTimer) {
            d->api()->time_free(d->retryTimer);
            d->retryTimer = nullptr;
        }
        if (d->heardTimer) {
            d->api()->time_free(d->heardTimer);
            d->heardTimer = nullptr;
        }
        if (d->cuesEvent) {
            d->api()->defer_free(d->cuesEvent);
            d->cuesEvent = nullptr;
        }
        if (d->socketSource) {
            d->api()->io_free(d->socketSource);
            d->socketSource = nullptr;
        }
        // Disconnecting the stream ends its sound; nothing waits for the server.
        d->teardown();
        d->playback.stop();
    }
    pa_threaded_mainloop_stop(d->loop);
    d->socketWatch.reset();
    pa_threaded_mainloop_free(d->loop);
}

void PulseSoundService::playLooping(std::shared_ptr<const ToneImage> image)
{
    playLooping(std::move(image), 0);
}

void PulseSoundService::stop()
{
    stop(0);
}

void PulseSoundService::playLooping(std::shared_ptr<const ToneImage> image, std::uint64_t tag)
{
    if (!d->loop)
        return;
    LoopLock lock(d->loop);
    d->play(std::move(image), tag);
}

void PulseSoundService::stop(std::uint64_t tag)
{
    if (!d->loop)
        return;
    LoopLock lock(d->loop);
    d->playback.stop(tag);
}

void PulseSoundService::setCues(std::vector<Cue> cues)
{
    if (!d->loop)
        return;
    // Handed to the main loop's thread, which places them: the caller takes the lock only
    // to leave them there (as the other calls do), never waiting for the server.
    LoopLock lock(d->loop);
    d->postedCues = std::move(cues);
    if (!d->cuesEvent && !d->shuttingDown)
        d->cuesEvent = d->api()->defer_new(d->api(), &Private::onCuesPosted, d.get());
}

std::optional<std::int64_t> PulseSoundService::cueLeadUsec() const
{
    const std::int64_t lead = d->cueLead;
    if (lead <= 0)
        return std::nullopt;
    return lead;
}

void PulseSoundService::setStreamLevelHandler(StreamLevelHandler handler)
{
    if (!d->loop)
        return;
    LoopLock lock(d->loop);
    d->level.setHandler(std::move(handler));
}

std::optional<SoundService::StreamLevel> PulseSoundService::streamLevel() const
{
    return d->level.level();
}

bool PulseSoundService::isRunning() const
{
    return d->ready && d->running;
}

void PulseSoundService::setHeardHandler(HeardHandler handler)
{
    if (!d->loop)
        return;
    // Under the lock the sound thread holds while it calls the handler: once this returns,
    // the old one is never called again.
    LoopLock lock(d->loop);
    d->playback.setAnnounce(std::move(handler));
}

bool PulseSoundService::isConnected() const
{
    return d->ready;
}

std::uint64_t PulseSoundService::underruns() const
{
    return d->underruns;
}

std::optional<SoundProbe::Timing> PulseSoundService::timing() const
{
    std::optional<Timing> result;
    if (!d->loop)
        return result;
    LoopLock lock(d->loop);
    if (!d->streamReady())
        return result;
    // Ask the server for fresh figures and wait for them (or for the connection to end).
    // Only tests and measurements call this; the window never does.
    auto wake = [](pa_operation*, void* loop) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
    };
    pa_operation* op = pa_stream_update_timing_info(d->stream, nullptr, nullptr);
    if (!op)
        return result;
    pa_operation_set_state_callback(op, wake, d->loop);
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING)
        pa_threaded_mainloop_wait(d->loop);
    const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
    pa_operation_unref(op);
    const pa_timing_info* info =
        done && d->streamReady() ? pa_stream_get_timing_info(d->stream) : nullptr;
    if (info) {
        Timing t;
        t.delayUsec = info->sink_usec + info->transport_usec;
        t.queuedFrames = (info->write_index - info->read_index) / BlockAlign;
        result = t;
    }
    return result;
}

std::optional<SoundProbe::Buffer> PulseSoundService::buffer() const
{
    if (!d->loop)
        return std::nullopt;
    LoopLock lock(d->loop);
    const pa_buffer_attr* attr = d->streamReady() ? pa_stream_get_buffer_attr(d->stream) : nullptr;
    if (!attr)
        return std::nullopt;
    return Buffer{attr->tlength / BlockAlign, attr->minreq / BlockAlign};
}

std::optional<SoundService::Output> PulseSoundService::output() const
{
    const std::uint32_t rate = d->sinkRate;
    if (rate == 0)
        return std::nullopt;
    return Output{rate, 0};
}

} // namespace tonvara
