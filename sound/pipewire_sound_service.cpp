// SPDX-License-Identifier: MIT
#include "sound/pipewire_sound_service.h"

#include <pipewire/pipewire.h>
#include <spa/debug/types.h>
#include <spa/node/io.h>
#include <spa/param/audio/format-utils.h>
#include <spa/param/audio/type-info.h>
#include <spa/param/props.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/play_time.h"
#include "core/sound_log.h"
#include "core/stream_level.h"
#include "core/tone_hand_over.h"
#include "sound/socket_watch.h"

// PipeWire's method and event macros (spa_interface_call, spa_hook_list_call) expand to GNU
// statement expressions; clang counts each use in this file against it.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wgnu-statement-expression"
#endif

namespace tonvara {

namespace {

constexpr std::int64_t FirstRetryNsec = 250'000'000;
constexpr std::int64_t LongestRetryNsec = 2'000'000'000;
// After the server's socket appears: a moment for the server to listen on it, then
// quick retries.
constexpr std::int64_t SocketAppearedRetryNsec = 20'000'000;
constexpr std::int64_t QuickRetryNsec = 50'000'000;
// How long a stop lasts before the stream goes idle. Waking the node costs the graph a
// relink, and an experiment's gaps between Stop and Start are often shorter than this; a
// stop that lasts lets the output idle or suspend.
constexpr std::int64_t IdleAfterStopNsec = 1'000'000'000;
// The longest break of the graph that skips the loop's frames with it, in parts of a
// second of the graph's time (whatever its period): a process held up on a loaded machine
// loses some tens of milliseconds.
constexpr std::uint64_t MaxSkippedPartOfSecond = 2; // half a second
// A cycle that began more than a period (and this much) before its process callback
// runs is not being played in real time: no device is that late and still playing.
constexpr std::int64_t CatchingUpSlackNsec = 2'000'000;
// How long before its time a cue must reach a running stream (cueLeadUsec()): the buffer
// that holds its frame is filled in the cycle that begins a delay (what the graph and the
// stream hold ahead of the output, as the last cycle's timing gives it) before that
// buffer is heard, and a cue that arrives just after a cycle's fill waits up to a period
// for the next one, whose buffer is heard at most a delay and a period after the cue came;
// however late the data thread runs a cycle, that buffer is heard no later. Beyond that,
// this margin: the window's thread between reading the lead and handing the cues over, and
// the delay moving between cycles (measured on the test graph, 44100 Hz in periods of 512
// frames: delay and queued frames 0, the lead 13.6 ms, and every cue given that far ahead
// landed on its frame).
constexpr std::int64_t CueMarginUsec = 3'000;
// An idle stream must first run (pw_stream_set_active): how long from then until its first
// buffer is heard, before the service has seen one of its own. Measured on the test graph
// (periods of 512 frames): 1.6 to 12 ms when a stream woke after a stop, up to 21 ms for a
// stream's first run just after it was linked (the format is settled then); twice the
// longest. The service keeps the longest it sees after that (a device woken from suspend
// can take longer), so the lead while idle grows to cover it.
constexpr std::int64_t IdleWakeUsec = 40'000;

} // namespace

std::string pipeWireSocketPath(const std::string& server)
{
    std::string name = server;
    if (name.empty()) {
        if (const char* env = std::getenv("PIPEWIRE_REMOTE"))
            name = env;
    }
    if (name.empty())
        name = "pipewire-0";
    if (name.starts_with('/'))
        return name;
    for (const char* variable : {"PIPEWIRE_RUNTIME_DIR", "XDG_RUNTIME_DIR", "USERPROFILE"}) {
        if (const char* folder = std::getenv(variable); folder && *folder)
            return std::string(folder) + "/" + name;
    }
    return {};
}

namespace {

void initialiseOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// A relative time for a loop timer.
timespec inNsec(std::int64_t nsec)
{
    // A zero value disarms a timer: the soonest is a nanosecond.
    nsec = std::max<std::int64_t>(nsec, 1);
    return timespec{static_cast<time_t>(nsec / 1'000'000'000),
                    static_cast<long>(nsec % 1'000'000'000)};
}

} // namespace

bool pipeWireAnswers(const std::string& server)
{
    return socketAnswers(pipeWireSocketPath(server));
}

ServerAnswer pipeWireHasAudioOutput(const std::string& server, int timeoutMs)
{
    initialiseOnce();
    struct Asking {
        pw_main_loop* loop = nullptr;
        pw_core* core = nullptr;
        int syncSeq = -1;
        bool output = false;
        bool done = false;
    } asking;
    asking.loop = pw_main_loop_new(nullptr);
    if (!asking.loop)
        return ServerAnswer::NoAnswer;
    pw_loop* loop = pw_main_loop_get_loop(asking.loop);
    pw_context* context = pw_context_new(loop, nullptr, 0);
    pw_registry* registry = nullptr;
    spa_hook coreListener{}, registryListener{};
    spa_source* timer = nullptr;
    if (context) {
        pw_properties* props = pw_properties_new(PW_KEY_APP_NAME, "Tonvara", nullptr);
        const std::string socket = pipeWireSocketPath(server);
        if (!socket.empty())
            pw_properties_set(props, PW_KEY_REMOTE_NAME, socket.c_str());
        asking.core = pw_context_connect(context, props, 0);
    }
    if (asking.core) {
        static const pw_registry_events registryEvents = [] {
            pw_registry_events events{};
            events.version = PW_VERSION_REGISTRY_EVENTS;
            events.global = [](void* self, std::uint32_t, std::uint32_t, const char* type,
                               std::uint32_t, const spa_dict* props) {
                if (std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0 || !props)
                    return;
                const char* mediaClass = spa_dict_lookup(props, PW_KEY_MEDIA_CLASS);
                if (mediaClass && std::strcmp(mediaClass, "Audio/Sink") == 0)
                    static_cast<Asking*>(self)->output = true;
            };
            return events;
        }();
        static const pw_core_events coreEvents = [] {
            pw_core_events events{};
            events.version = PW_VERSION_CORE_EVENTS;
            // Every global is announced before the answer to a sync sent after asking.
            events.done = [](void* self, std::uint32_t id, int seq) {
                auto* a = static_cast<Asking*>(self);
                if (id == PW_ID_CORE && seq == a->syncSeq) {
                    a->done = true;
                    pw_main_loop_quit(a->loop);
                }
            };
            events.error = [](void* self, std::uint32_t id, int, int, const char*) {
                if (id == PW_ID_CORE)
                    pw_main_loop_quit(static_cast<Asking*>(self)->loop);
            };
            return events;
        }();
        pw_core_add_listener(asking.core, &coreListener, &coreEvents, &asking);
        registry = pw_core_get_registry(asking.core, PW_VERSION_REGISTRY, 0);
        if (registry) {
            pw_registry_add_listener(registry, &registryListener, &registryEvents, &asking);
            asking.syncSeq = pw_core_sync(asking.core, PW_ID_CORE, 0);
            timer = pw_loop_add_timer(
                loop,
                [](void* self, std::uint64_t) {
                    pw_main_loop_quit(static_cast<Asking*>(self)->loop);
                },
                &asking);
            timespec value = inNsec(std::int64_t(timeoutMs) * 1'000'000);
            pw_loop_update_timer(loop, timer, &value, nullptr, false);
            pw_main_loop_run(asking.loop);
        }
    }
    if (timer)
        pw_loop_destroy_source(loop, timer);
    if (registry) {
        spa_hook_remove(&registryListener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
    }
    if (asking.core) {
        spa_hook_remove(&coreListener);
        pw_core_disconnect(asking.core);
    }
    if (context)
        pw_context_destroy(context);
    pw_main_loop_destroy(asking.loop);
    if (!asking.done)
        return ServerAnswer::NoAnswer;
    return asking.output ? ServerAnswer::Yes : ServerAnswer::No;
}

struct PipeWireSoundService::Private {
    std::string server;
    std::optional<std::uint32_t> latencyMs;

    pw_thread_loop* thread = nullptr;
    pw_loop* loop = nullptr;
    pw_loop* dataLoop = nullptr; // the real-time thread's
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    spa_hook coreListener{};
    pw_stream* stream = nullptr;
    spa_hook streamListener{};
    spa_source* retryTimer = nullptr;
    spa_source* idleTimer = nullptr;
    bool retryArmed = false;
    std::int64_t retryDelay = FirstRetryNsec;
    spa_source* news = nullptr; // signalled by the data thread
    std::unique_ptr<SocketWatch> socketWatch;
    spa_source* socketSource = nullptr;
    bool shuttingDown = false;
    pw_stream_state lastState = PW_STREAM_STATE_UNCONNECTED;

    ToneHandOver handOver;
    HeardTimes heard;
    // Under the thread loop's lock.
    HeardHandler heardHandler;
    StreamLevelState level;
    bool levelSettling = false; // the new stream has not yet appeared in the graph
    float masterVolume = 1.0f;
    float channelVolumes[2] = {1.0f, 1.0f};
    bool muted = false;
    // Whether the stream runs (pw_stream_set_active); changed under the lock, read anywhere.
    std::atomic<bool> active{false};

    // Set and cleared on the data thread only (onIoChanged hands it over there).
    std::atomic<spa_io_position*> position{nullptr};
    std::atomic<bool> connected{false};
    std::atomic<std::uint64_t> missed{0};
    std::atomic<std::uint32_t> graphRate{0};
    std::atomic<std::uint32_t> graphQuantum{0};
    std::atomic<std::uint64_t> delayUsec{0};
    std::atomic<std::int64_t> queuedFrames{0};
    // When the stream was last made to run (CLOCK_MONOTONIC µs; 0: its first buffer since
    // has been timed), and the longest wait seen from there to the first buffer's first
    // frame being heard.
    std::atomic<std::int64_t> wokenAtUsec{0};
    std::atomic<std::int64_t> longestWakeUsec{0};
    std::atomic<std::int64_t> wakeNews{-1}; // the last wait, for the log; -1: none new
    // The period changed: the loop's thread logs it.
    std::atomic<bool> periodNews{false};
    std::atomic<std::uint64_t> heldCycles{0};
    // Data thread only.
    std::uint64_t nextPosition = 0;
    bool havePosition = false;
    std::uint32_t clockId = 0;
    std::uint32_t loggedQuantum = 0, loggedRate = 0; // the loop's thread

    void connect()
    {
        soundLog("PipeWire: connecting to \"%s\"", pipeWireSocketPath(server).c_str());
        pw_properties* props = pw_properties_new(PW_KEY_APP_NAME, "Tonvara", nullptr);
        if (!server.empty())
            pw_properties_set(props, PW_KEY_REMOTE_NAME, server.c_str());
        core = pw_context_connect(context, props, 0);
        if (!core) {
            soundLog("PipeWire: no connection (%s)", std::strerror(errno));
            scheduleRetry();
            return;
        }
        static const pw_core_events coreEvents = [] {
            pw_core_events events{};
            events.version = PW_VERSION_CORE_EVENTS;
            events.error = &Private::onCoreError;
            return events;
        }();
        pw_core_add_listener(core, &coreListener, &coreEvents, this);
        createStream();
    }

    void createStream()
    {
        pw_properties* props = pw_properties_new(
            PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback",
            // The role the servers' policies leave alone (see the PulseAudio client).
            PW_KEY_MEDIA_ROLE, "Test", PW_KEY_MEDIA_NAME, "Tone", PW_KEY_APP_NAME, "Tonvara",
            PW_KEY_APP_ID, "org.example.Tonvara", PW_KEY_APP_ICON_NAME, "org.example.Tonvara",
            PW_KEY_NODE_NAME, "Tonvara",
            // The graph runs at the tone's rate where the server allows it; elsewhere
            // the stream resamples.
            PW_KEY_NODE_RATE, "1/44100",
            // The two channels reach the output's front left and right as built, never
            // mixed into others (a dichotic experiment on a multichannel output).
            PW_KEY_STREAM_DONT_REMIX, "true",
            // The level is the window's: no remembered stream volume (newer session
            // managers honour this; StreamLevelKeeper sets back what older ones restore).
            "state.restore-props", "false", nullptr);
        if (latencyMs) {
            const std::uint64_t frames =
                std::max<std::uint64_t>(1, (std::uint64_t(*latencyMs) * SampleRate + 500) / 1000);
            pw_properties_setf(props, PW_KEY_NODE_LATENCY, "%llu/%u",
                               static_cast<unsigned long long>(frames), SampleRate);
        }
        stream = pw_stream_new(core, "Tone", props);
        if (!stream) {
            soundLog("PipeWire: no stream (%s)", std::strerror(errno));
            scheduleRetry();
            return;
        }
        static const pw_stream_events streamEvents = [] {
            pw_stream_events events{};
            events.version = PW_VERSION_STREAM_EVENTS;
            events.state_changed = &Private::onStreamState;
            events.control_info = &Private::onControlInfo;
            events.io_changed = &Private::onIoChanged;
            events.param_changed = &Private::onParamChanged;
            events.process = &Private::onProcess;
            return events;
        }();
        pw_stream_add_listener(stream, &streamListener, &streamEvents, this);
        lastState = PW_STREAM_STATE_UNCONNECTED;
        levelSettling = true;

        // A tone that was playing when the connection was lost starts again from frame 0.
        handOver.rewind();
        havePosition = false;
        // Nothing to play: the stream is made idle, so the output may idle too.
        active = !handOver.isStopped();

        std::uint8_t buffer[512];
        spa_pod_builder builder{};
        spa_pod_builder_init(&builder, buffer, sizeof buffer);
        spa_audio_info_raw info{};
        info.format = SPA_AUDIO_FORMAT_U8;
        info.rate = SampleRate;
        info.channels = ChannelCount;
        info.position[0] = SPA_AUDIO_CHANNEL_FL;
        info.position[1] = SPA_AUDIO_CHANNEL_FR;
        const spa_pod* params[1] = {
            spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
        auto flags =
            PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS;
        if (!active)
            flags |= PW_STREAM_FLAG_INACTIVE;
        if (pw_stream_connect(stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                              static_cast<pw_stream_flags>(flags), params, 1) < 0) {
            soundLog("PipeWire: the stream could not connect (%s)", std::strerror(errno));
            scheduleRetry();
        }
    }

    // Only from the retry timer or the destructor: never inside the core's or the
    // stream's own callbacks. Once the stream is destroyed the data thread no longer runs
    // its callback.
    void teardown()
    {
        connected = false;
        graphRate = 0;
        graphQuantum = 0;
        if (stream) {
            spa_hook_remove(&streamListener);
            pw_stream_destroy(stream);
            stream = nullptr;
        }
        position = nullptr;
        level.gone();
        if (core) {
            spa_hook_remove(&coreListener);
            pw_core_disconnect(core);
            core = nullptr;
        }
    }

    void armRetry(std::int64_t delay)
    {
        timespec value = inNsec(delay);
        pw_loop_update_timer(loop, retryTimer, &value, nullptr, false);
        retryArmed = true;
    }

    // A lost or refused connection is not shown: the service tries again later with a
    // fresh connection, made from the timer.
    void scheduleRetry()
    {
        connected = false;
        if (shuttingDown || retryArmed)
            return;
        soundLog("PipeWire: connecting again in %lld ms",
                 static_cast<long long>(retryDelay / 1'000'000));
        armRetry(retryDelay);
        retryDelay = std::min(retryDelay * 2, LongestRetryNsec);
    }

    void retrySoon(std::int64_t delay)
    {
        retryDelay = QuickRetryNsec;
        armRetry(delay);
    }

    static void onRetry(void* self, std::uint64_t)
    {
        auto* d = static_cast<Private*>(self);
        d->retryArmed = false;
        d->teardown();
        if (!d->shuttingDown)
            d->connect();
    }

    static void onCoreError(void* self, std::uint32_t id, int, int res, const char* message)
    {
        auto* d = static_cast<Private*>(self);
        soundLog("PipeWire: error on object %u: %s (%s)", id, message ? message : "",
                 std::strerror(-res));
        // Only a lost connection is made anew. An error about the stream's node (the
        // session manager's "no node available" while no output exists, a refused link)
        // may pass: the stream stays, one client and one node, and waits to be linked.
        if (id == PW_ID_CORE || res == -EPIPE)
            d->scheduleRetry();
    }

    static void onStreamState(void* self, pw_stream_state old, pw_stream_state state,
                              const char* error)
    {
        auto* d = static_cast<Private*>(self);
        d->lastState = state;
        soundLog("PipeWire: stream %s -> %s%s%s", pw_stream_state_as_string(old),
                 pw_stream_state_as_string(state), error ? ": " : "", error ? error : "");
        switch (state) {
        case PW_STREAM_STATE_PAUSED:
        case PW_STREAM_STATE_STREAMING:
            d->connected = true;
            d->retryDelay = FirstRetryNsec;
            if (d->levelSettling) {
                // The node is in the graph: from now on its session manager may set a
                // remembered level, which is set back while the stream settles.
                d->levelSettling = false;
                d->level.appeared(monotonicUsec());
                d->setFullLevel();
            }
            break;
        case PW_STREAM_STATE_ERROR:
            // Kept: the server or its session manager may clear the condition (an output
            // appears), and the stream is linked then.
            d->connected = false;
            break;
        case PW_STREAM_STATE_UNCONNECTED:
            d->scheduleRetry();
            break;
        default:
            break;
        }
    }

    void setFullLevel()
    {
        if (!stream)
            return;
        float one = 1.0f, none = 0.0f;
        float ones[2] = {1.0f, 1.0f};
        pw_stream_set_control(stream, SPA_PROP_volume, 1, &one, SPA_PROP_mute, 1, &none,
                              SPA_PROP_channelVolumes, 2, ones, 0);
        // The stream's own controls now hold what was set; the server tells no more.
        readControls();
        level.shown(currentLevel());
    }

    // The stream's volume, mute and channel volumes as its controls hold them.
    void readControls()
    {
        if (const pw_stream_control* c = pw_stream_get_control(stream, SPA_PROP_volume);
            c && c->n_values > 0)
            masterVolume = c->values[0];
        if (const pw_stream_control* c = pw_stream_get_control(stream, SPA_PROP_mute);
            c && c->n_values > 0)
            muted = c->values[0] > 0.5f;
        if (const pw_stream_control* c = pw_stream_get_control(stream, SPA_PROP_channelVolumes);
            c && c->n_values > 0)
            for (std::uint32_t i = 0; i < 2; ++i)
                channelVolumes[i] = c->values[std::min(i, c->n_values - 1)];
    }

    StreamLevel currentLevel() const
    {
        return {double(masterVolume) * std::min(channelVolumes[0], channelVolumes[1]), muted};
    }

    // The stream's volume and mute as the server has them (a mixer, the session manager).
    static void onControlInfo(void* self, std::uint32_t id, const pw_stream_control* control)
    {
        auto* d = static_cast<Private*>(self);
        if (!control || control->n_values == 0)
            return;
        switch (id) {
        case SPA_PROP_volume:
            d->masterVolume = control->values[0];
            break;
        case SPA_PROP_mute:
            d->muted = control->values[0] > 0.5f;
            break;
        case SPA_PROP_channelVolumes:
            for (std::uint32_t i = 0; i < 2; ++i)
                d->channelVolumes[i] = control->values[std::min(i, control->n_values - 1)];
            break;
        default:
            return;
        }
        // A remembered level is set back, and what was set is shown: the server reports
        // nothing more.
        if (d->level.report(d->currentLevel(), monotonicUsec(), "PipeWire"))
            d->setFullLevel();
    }

    static void onParamChanged(void*, std::uint32_t id, const spa_pod* param)
    {
        if (id != SPA_PARAM_Format || !param)
            return;
        spa_audio_info_raw info{};
        if (spa_format_audio_raw_parse(param, &info) >= 0)
            soundLog("PipeWire: format granted: %s, %u Hz, %u channels",
                     spa_debug_type_find_short_name(spa_type_audio_format, info.format), info.rate,
                     info.channels);
    }

    static int setPosition(spa_loop*, bool, std::uint32_t, const void* data, std::size_t,
                           void* self)
    {
        static_cast<Private*>(self)->position.store(*static_cast<spa_io_position* const*>(data));
        return 0;
    }

    // The graph's position area moves with the driver (a move to another output), and
    // PipeWire unmaps the old one once this returns: the data thread is handed the new one
    // between two of its cycles, never in the middle of one.
    static void onIoChanged(void* self, std::uint32_t id, void* area, std::uint32_t size)
    {
        if (id != SPA_IO_Position)
            return;
        auto* d = static_cast<Private*>(self);
        spa_io_position* next =
            area && size >= sizeof(spa_io_position) ? static_cast<spa_io_position*>(area) : nullptr;
        pw_loop_invoke(d->dataLoop, &Private::setPosition, 0, &next, sizeof next, true, d);
    }

    // The real-time data thread: no lock, no allocation, no freeing, no call of a handler.
    static void onProcess(void* self)
    {
        auto* d = static_cast<Private*>(self);
        // Cycles the graph ran without this stream show as a jump of its position: the
        // sink played those frames without the loop, which skips them, however short the
        // period. A gap of more than half a second is the stream being linked anew, and
        // another driver has a timeline of its own: there the loop goes on where it was.
        std::uint64_t missedFrames = 0;
        std::uint32_t quantum = 0; // the graph's period this cycle
        if (const spa_io_position* position = d->position.load(std::memory_order_acquire)) {
            const spa_io_clock& clock = position->clock;
            const std::uint32_t rate = clock.rate.num > 0 ? clock.rate.denom / clock.rate.num : 0;
            quantum = static_cast<std::uint32_t>(clock.duration);
            if ((rate > 0 && rate != d->graphRate) || quantum != d->graphQuantum)
                d->periodNews = true;
            if (rate > 0)
                d->graphRate = rate;
            d->graphQuantum = quantum;
            if (clock.id != d->clockId) {
                d->clockId = clock.id;
                d->havePosition = false;
            }
            if (d->havePosition && clock.position > d->nextPosition && clock.duration > 0 &&
                rate > 0 && clock.position - d->nextPosition <= rate / MaxSkippedPartOfSecond) {
                const std::uint64_t jump = clock.position - d->nextPosition;
                d->missed += std::max<std::uint64_t>(1, jump / clock.duration);
                missedFrames = jump * SampleRate / rate;
            }
            d->nextPosition = clock.position + clock.duration;
            d->havePosition = true;
        }
        // No buffer free: the last one is still queued, nothing to do this cycle.
        pw_buffer* b = pw_stream_dequeue_buffer(d->stream);
        if (!b)
            return;
        spa_data& data = b->buffer->datas[0];
        if (!data.data || !data.chunk) {
            pw_stream_queue_buffer(d->stream, b);
            return;
        }
        std::uint64_t frames = data.maxsize / BlockAlign;
        if (b->requested > 0)
            frames = std::min<std::uint64_t>(frames, b->requested);

        // The graph's figures for this cycle, before this buffer joins the queue.
        pw_time time{};
        pw_stream_get_time_n(d->stream, &time, sizeof time);
        // A cycle that began well in the past is a server catching up after a stall (a
        // driver without a device of its own runs the cycles it missed back to back):
        // nothing of it is heard when it is due, so a tone offered meanwhile waits for a
        // cycle that is.
        timespec clockNow{};
        clock_gettime(CLOCK_MONOTONIC, &clockNow);
        const std::int64_t nowNsec =
            std::int64_t(clockNow.tv_sec) * 1'000'000'000 + clockNow.tv_nsec;
        const std::int64_t periodNsec =
            time.rate.denom > 0 && quantum > 0
                ? std::int64_t(quantum) * 1'000'000'000 * time.rate.num / time.rate.denom
                : 0;
        const bool catchingUp =
            time.now > 0 && periodNsec > 0 && nowNsec - time.now > periodNsec + CatchingUpSlackNsec;
        if (catchingUp)
            ++d->heldCycles;

        // When this buffer's first frame is heard: after the device's delay and what the
        // stream holds queued before it.
        std::optional<std::uint64_t> heardAt;
        if (time.rate.denom > 0 && time.rate.num > 0) {
            const std::uint64_t ahead = time.queued / BlockAlign + time.buffered;
            const std::uint32_t tickRate = time.rate.denom / time.rate.num;
            heardAt = graphHeardAtUsec(time.now, time.delay, tickRate, ahead, SampleRate);
            d->delayUsec = *heardAt > std::uint64_t(time.now / 1000)
                               ? *heardAt - std::uint64_t(time.now / 1000)
                               : 0;
            d->queuedFrames = std::int64_t(ahead);
            if (const std::int64_t woken = d->wokenAtUsec.exchange(0); woken > 0) {
                const std::int64_t wake = std::int64_t(*heardAt) - woken;
                if (wake > d->longestWakeUsec.load(std::memory_order_relaxed))
                    d->longestWakeUsec = wake;
                d->wakeNews = std::max<std::int64_t>(wake, 0);
            }
        }

        const auto filled = d->handOver.fill(
            std::span<std::uint8_t>(static_cast<std::uint8_t*>(data.data), frames * BlockAlign),
            missedFrames, catchingUp, heardAt);
        data.chunk->offset = 0;
        data.chunk->stride = BlockAlign;
        data.chunk->size = static_cast<std::uint32_t>(frames * BlockAlign);
        if (heardAt)
            for (const auto& change : filled.heard())
                d->heard.push({change.heardAtUsec, change.tag, change.playing});
        pw_stream_queue_buffer(d->stream, b);
        if (filled.changeCount > 0 || filled.somethingToReclaim || filled.stopTaken ||
            filled.cuesTaken || d->periodNews.load(std::memory_order_relaxed) ||
            d->wakeNews.load(std::memory_order_relaxed) >= 0)
            pw_loop_signal_event(d->loop, d->news);
    }

    // The loop's thread, woken by the data thread: announce heard tones, release images,
    // let the output idle once a stop is out.
    static void onNews(void* self, std::uint64_t)
    {
        auto* d = static_cast<Private*>(self);
        d->heard.drain([d](const Heard& heard) {
            if (d->heardHandler)
                d->heardHandler(heard);
        });
        d->handOver.reclaim();
        if (const std::int64_t wake = d->wakeNews.exchange(-1); wake >= 0)
            soundLog("PipeWire: the stream's first frame since it was made to run is heard "
                     "%.1f ms after (the longest so far: %.1f ms)",
                     double(wake) / 1e3, double(d->longestWakeUsec.load()) / 1e3);
        if (d->periodNews.exchange(false)) {
            const std::uint32_t rate = d->graphRate, quantum = d->graphQuantum;
            if (rate != d->loggedRate || quantum != d->loggedQuantum) {
                d->loggedRate = rate;
                d->loggedQuantum = quantum;
                soundLog("PipeWire: the graph runs at %u Hz in periods of %u frames", rate,
                         quantum);
            }
        }
        if (d->active && d->handOver.isStopped()) {
            timespec value = inNsec(IdleAfterStopNsec);
            pw_loop_update_timer(d->loop, d->idleTimer, &value, nullptr, false);
        }
    }

    // A stop has lasted: the stream goes idle, if it is still stopped.
    static void onIdleTime(void* self, std::uint64_t)
    {
        auto* d = static_cast<Private*>(self);
        if (d->active && d->handOver.isStopped())
            d->setActive(false);
    }

    // Under the loop's lock. Going idle is checked once more after: a tone offered while
    // the stream was being made idle makes it run again.
    void setActive(bool on)
    {
        if (!stream || active == on)
            return;
        active = on;
        if (on)
            wokenAtUsec = monotonicUsec();
        pw_stream_set_active(stream, on);
        soundLog("PipeWire: stream %s", on ? "running" : "idle (stopped)");
        if (!on && !handOver.isStopped()) {
            active = true;
            pw_stream_set_active(stream, true);
            soundLog("PipeWire: stream running");
        }
    }

    // The window's thread, after handing something over: an idle stream runs again, and a
    // pending retry is made now, so that a Start (or a cue) after the server came back
    // plays at once. Nothing to do, and no lock, while the stream runs.
    void wakeForNews()
    {
        if (!thread || (connected && active))
            return;
        pw_thread_loop_lock(thread);
        // After the hand-over: see setActive.
        if (stream && !handOver.isStopped())
            setActive(true);
        if (!connected && retryArmed && !shuttingDown)
            retrySoon(0);
        pw_thread_loop_unlock(thread);
    }

    void watchSocketFolder()
    {
        socketWatch = std::make_unique<SocketWatch>(pipeWireSocketPath(server));
        if (socketWatch->fd() >= 0)
            socketSource = pw_loop_add_io(loop, socketWatch->fd(), SPA_IO_IN, false,
                                          &Private::onSocketFolder, this);
    }

    static void onSocketFolder(void* self, int, std::uint32_t)
    {
        auto* d = static_cast<Private*>(self);
        const bool appeared = d->socketWatch->socketAppeared();
        if (appeared && !d->connected && !d->shuttingDown) {
            soundLog("PipeWire: the server's socket appeared");
            d->retrySoon(SocketAppearedRetryNsec);
        }
    }
};

PipeWireSoundService::PipeWireSoundService(const std::string& server,
                                           const SoundServiceOptions& options)
    : d(std::make_unique<Private>())
{
    d->server = server;
    d->latencyMs = options.latencyMs;
    initialiseOnce();
    d->thread = pw_thread_loop_new("tonvara-pw", nullptr);
    if (!d->thread)
        return; // no thread: the service stays silent
    d->loop = pw_thread_loop_get_loop(d->thread);
    // The client's real-time configuration: its data thread asks for real-time priority.
    d->context = pw_context_new(
        d->loop, pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
    if (!d->context) {
        pw_thread_loop_destroy(d->thread);
        d->thread = nullptr;
        return;
    }
    d->dataLoop = pw_data_loop_get_loop(pw_context_get_data_loop(d->context));
    d->retryTimer = pw_loop_add_timer(d->loop, &Private::onRetry, d.get());
    d->idleTimer = pw_loop_add_timer(d->loop, &Private::onIdleTime, d.get());
    d->news = pw_loop_add_event(d->loop, &Private::onNews, d.get());
    if (pw_thread_loop_start(d->thread) < 0) {
        pw_context_destroy(d->context);
        pw_thread_loop_destroy(d->thread);
        d->thread = nullptr;
        return;
    }
    pw_thread_loop_lock(d->thread);
    d->watchSocketFolder();
    d->connect();
    pw_thread_loop_unlock(d->thread);
}

PipeWireSoundService::~PipeWireSoundService()
{
    if (!d->thread)
        return;
    pw_thread_loop_lock(d->thread);
    d->shuttingDown = true;
    d->level.setHandler(nullptr);
    // Destroying the stream ends its sound; nothing waits for the server.
    d->teardown();
    pw_thread_loop_unlock(d->thread);
    pw_thread_loop_stop(d->thread);
    if (d->socketSource)
        pw_loop_destroy_source(d->loop, d->socketSource);
    d->socketWatch.reset();
    pw_loop_destroy_source(d->loop, d->retryTimer);
    pw_loop_destroy_source(d->loop, d->idleTimer);
    pw_loop_destroy_source(d->loop, d->news);
    pw_context_destroy(d->context);
    pw_thread_loop_destroy(d->thread);
}

void PipeWireSoundService::playLooping(std::shared_ptr<const ToneImage> image)
{
    playLooping(std::move(image), 0);
}

void PipeWireSoundService::playLooping(std::shared_ptr<const ToneImage> image, std::uint64_t tag)
{
    // No lock while the stream runs: the data thread takes it at its next buffer.
    d->handOver.offer(std::move(image), tag);
    d->wakeForNews();
}

void PipeWireSoundService::stop()
{
    stop(0);
}

void PipeWireSoundService::stop(std::uint64_t tag)
{
    // Silence from the next buffer; once it is out the stream goes idle (onNews).
    d->handOver.offer(nullptr, tag);
}

void PipeWireSoundService::setCues(std::vector<Cue> cues)
{
    // An idle stream runs at once: its first buffers are silence until the first cue. No
    // cue: nothing to wake for.
    const bool any = !cues.empty();
    d->handOver.setCues(std::move(cues));
    if (any)
        d->wakeForNews();
}

std::optional<std::int64_t> PipeWireSoundService::cueLeadUsec() const
{
    if (!d->connected)
        return std::nullopt;
    const std::int64_t wake =
        std::max(IdleWakeUsec, d->longestWakeUsec.load(std::memory_order_relaxed));
    const std::uint32_t rate = d->graphRate, quantum = d->graphQuantum;
    // Idle, or made to run and not yet timed: the stream must wake first.
    if (!d->active || d->wokenAtUsec != 0 || rate == 0)
        return wake + CueMarginUsec;
    const auto period = std::int64_t(std::uint64_t(quantum) * 1'000'000 / rate);
    return std::int64_t(d->delayUsec.load()) + period + CueMarginUsec;
}

void PipeWireSoundService::setHeardHandler(HeardHandler handler)
{
    if (!d->thread)
        return;
    // Under the lock the loop's thread holds while it calls the handler: once this
    // returns, the old one is never called again.
    pw_thread_loop_lock(d->thread);
    d->heardHandler = std::move(handler);
    pw_thread_loop_unlock(d->thread);
}

void PipeWireSoundService::setStreamLevelHandler(StreamLevelHandler handler)
{
    if (!d->thread)
        return;
    pw_thread_loop_lock(d->thread);
    d->level.setHandler(std::move(handler));
    pw_thread_loop_unlock(d->thread);
}

std::optional<SoundService::StreamLevel> PipeWireSoundService::streamLevel() const
{
    return d->level.level();
}

std::optional<SoundService::Output> PipeWireSoundService::output() const
{
    const std::uint32_t rate = d->graphRate;
    if (!d->connected || rate == 0)
        return std::nullopt;
    return Output{rate, d->graphQuantum};
}

bool PipeWireSoundService::isConnected() const
{
    return d->connected;
}

std::uint64_t PipeWireSoundService::underruns() const
{
    return d->missed;
}

std::optional<SoundProbe::Timing> PipeWireSoundService::timing() const
{
    if (!d->connected || d->graphRate == 0)
        return std::nullopt;
    return Timing{d->delayUsec, d->queuedFrames};
}

std::optional<SoundProbe::Buffer> PipeWireSoundService::buffer() const
{
    const std::uint32_t rate = d->graphRate;
    if (!d->connected || rate == 0)
        return std::nullopt;
    const auto frames =
        static_cast<std::uint32_t>(std::uint64_t(d->graphQuantum) * SampleRate / rate);
    return Buffer{frames, frames};
}

bool PipeWireSoundService::isRunning() const
{
    return d->active;
}

} // namespace tonvara
