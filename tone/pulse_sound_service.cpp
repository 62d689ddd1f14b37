/*
 * Plays a tone image as an endless loop on a PulseAudio server and reconnects by itself when the
 * server is lost. The calls that change playback take the main loop's lock and set the image, its
 * samples and a cursor; the server's write requests, handled on the loop's thread, copy from the
 * cursor and wrap at the end. Connecting runs from context to stream through state callbacks, and
 * a failure sets a timer that releases both and starts afresh. The image is kept across a lost
 * connection, so its tone begins again on the new stream.
 */
#include "tone/pulse_sound_service.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "tone/wave_reader.h"

namespace tonvara {

namespace {

constexpr pa_usec_t TargetLatencyUsec = 60'000;
constexpr pa_usec_t MinimumRequestUsec = 20'000;
// The wait doubles with each attempt up to the longest: 250 ms, 500 ms, 1 s, 2 s, then 2 s each
// time.
constexpr pa_usec_t FirstRetryUsec = 250'000;
constexpr pa_usec_t LongestRetryUsec = 2'000'000;

// One byte per sample and two channels make a two-byte frame, so a second at 44100 Hz is 88200
// bytes.
const pa_sample_spec StreamSpec{PA_SAMPLE_U8, SampleRate, ChannelCount};

} // namespace

// Everything below the public calls runs on the main loop's thread or under its lock.
struct PulseSoundService::Private {
    std::string server;
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    pa_time_event* retryTimer = nullptr;
    pa_usec_t retryDelay = FirstRetryUsec;
    // Set by the destructor so that nothing schedules another retry during the teardown.
    bool shuttingDown = false;

    // The image that loops, or none when stopped; its samples and the next one to write.
    std::shared_ptr<const ToneImage> image;
    // A view that owns nothing: image has to be held for as long as this is not empty, so play()
    // and halt() change the two together.
    std::span<const std::uint8_t> samples;
    std::size_t cursor = 0;

    // This and ready are atomic because isConnected() and underruns() read them without the lock.
    std::atomic<std::uint64_t> underruns{0};
    std::atomic<bool> ready{false};

    pa_mainloop_api* api() { return pa_threaded_mainloop_get_api(loop); }

    void connect()
    {
        context = pa_context_new(api(), "Tonvara");
        if (!context) {
            scheduleRetry();
            return;
        }
        pa_context_set_state_callback(context, &Private::onContextState, this);
        // An empty server name becomes null, which lets the library pick its default server. No
        // daemon is started if none is running; the retry timer waits for one instead.
        if (pa_context_connect(context, server.empty() ? nullptr : server.c_str(),
                               PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            scheduleRetry();
    }

    // The callbacks are removed before disconnecting, since a disconnect changes the state and
    // onContextState would take TERMINATED for a lost connection and schedule a retry. The stream
    // goes before the context it belongs to. Nothing happens for parts that were never created.
    void teardown()
    {
        ready = false;
        if (stream) {
            pa_stream_set_write_callback(stream, nullptr, nullptr);
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_set_underflow_callback(stream, nullptr, nullptr);
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
            stream = nullptr;
        }
        if (context) {
            pa_context_set_state_callback(context, nullptr, nullptr);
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
        // One lost connection can be reported by both the stream and the context. The pending
        // timer makes the second report a no-op, so the delay is not doubled twice.
        if (shuttingDown || retryTimer)
            return;
        timeval when{};
        pa_timeval_add(pa_gettimeofday(&when), retryDelay);
        retryDelay = std::min(retryDelay * 2, LongestRetryUsec);
        retryTimer = api()->time_new(api(), &when, &Private::onRetry, this);
    }

    static void onRetry(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* self)
    {
        auto* d = static_cast<Private*>(self);
        api->time_free(event);
        // Cleared before connect(), because scheduleRetry() does nothing while a timer is set and
        // an immediate failure would otherwise end the retries.
        d->retryTimer = nullptr;
        d->teardown();
        d->connect();
    }

    static void onContextState(pa_context* c, void* self)
    {
        auto* d = static_cast<Private*>(self);
        switch (pa_context_get_state(c)) {
        case PA_CONTEXT_READY:
            // The server answered, so the next loss starts again from the shortest wait.
            d->retryDelay = FirstRetryUsec;
            d->createStream();
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED: d->scheduleRetry(); break;
        default: break;
        }
    }

    void createStream()
    {
        pa_channel_map map;
        pa_channel_map_init_stereo(&map);
        stream = pa_stream_new(context, "Tone", &StreamSpec, &map);
        if (!stream) {
            scheduleRetry();
            return;
        }
        // The callbacks are in place before the stream connects, so no state change or write
        // request is missed.
        pa_stream_set_state_callback(stream, &Private::onStreamState, this);
        pa_stream_set_write_callback(stream, &Private::onWritable, this);
        pa_stream_set_underflow_callback(stream, &Private::onUnderflow, this);

        pa_buffer_attr attr;
        attr.maxlength = static_cast<std::uint32_t>(-1);
        // 60 ms is 2646 frames, or 5292 bytes; the 20 ms minimum request below is 882 frames, or
        // 1764 bytes. Fields set to -1 are left to the server's defaults.
        attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(TargetLatencyUsec, &StreamSpec));
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(pa_usec_to_bytes(MinimumRequestUsec, &StreamSpec));
        attr.fragsize = static_cast<std::uint32_t>(-1);

        // Full volume, set explicitly, so no saved volume changes the samples.
        pa_cvolume volume;
        pa_cvolume_set(&volume, ChannelCount, PA_VOLUME_NORM);
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY |
                                                    PA_STREAM_RELATIVE_VOLUME |
                                                    PA_STREAM_START_UNMUTED);
        // Without an image there is nothing to write, so the stream starts paused. With one it
        // runs at once and the write callback fills it.
        if (!image)
            flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_START_CORKED);
        // A tone that was playing when the connection was lost starts again from frame 0.
        cursor = 0;
        if (pa_stream_connect_playback(stream, nullptr, &attr, flags, &volume, nullptr) < 0)
            scheduleRetry();
    }

    static void onStreamState(pa_stream* s, void* self)
    {
        auto* d = static_cast<Private*>(self);
        switch (pa_stream_get_state(s)) {
        case PA_STREAM_READY: d->ready = true; break;
        case PA_STREAM_FAILED: d->scheduleRetry(); break;
        default: break;
        }
    }

    static void onUnderflow(pa_stream*, void* self)
    {
        ++static_cast<Private*>(self)->underruns;
    }

    // The server asks for more: continue the loop from the cursor, wrapping round.
    static void onWritable(pa_stream* s, std::size_t requested, void* self)
    {
        auto* d = static_cast<Private*>(self);
        if (d->samples.empty())
            return;
        while (requested > 0) {
            void* buffer = nullptr;
            std::size_t length = requested;
            if (pa_stream_begin_write(s, &buffer, &length) < 0 || !buffer || length == 0)
                return;
            // Only whole frames are written, otherwise left and right would swap from here on:
            // with two-byte frames, 1765 bytes become 1764.
            length -= length % BlockAlign;
            if (length == 0) {
                pa_stream_cancel_write(s);
                return;
            }
            auto* out = static_cast<std::uint8_t*>(buffer);
            std::size_t filled = 0;
            while (filled < length) {
                // Copies up to the end of the samples, then goes on from the start. With 88200
                // bytes, the cursor at 87000 and 1764 to fill, the first pass copies 1200 and
                // wraps to 0, the second copies 564 and leaves the cursor there.
                const std::size_t run = std::min(length - filled, d->samples.size() - d->cursor);
                std::memcpy(out + filled, d->samples.data() + d->cursor, run);
                filled += run;
                d->cursor = (d->cursor + run) % d->samples.size();
            }
            if (pa_stream_write(s, buffer, length, nullptr, 0, PA_SEEK_RELATIVE) < 0)
                return;
            // The buffer granted may be larger than what is still requested; the minimum keeps the
            // unsigned count from wrapping below zero.
            requested -= std::min(requested, length);
        }
    }

    bool streamReady() const { return stream && pa_stream_get_state(stream) == PA_STREAM_READY; }

    // Call with the lock held. A null image, or one without playable samples, stops the current
    // tone instead of leaving it running.
    void play(std::shared_ptr<const ToneImage> next)
    {
        const auto readable =
            next ? playableSamples(std::span<const std::uint8_t>(next->bytes)) : std::nullopt;
        if (!readable) {
            halt();
            return;
        }
        image = std::move(next);
        samples = *readable;
        cursor = 0;
        if (!streamReady())
            return; // starts when the stream is ready
        // The whole new loop, at the position the server reads next: it replaces what is
        // queued and the server re-renders what it can. The loop goes on from its end,
        // which is its start.
        pa_stream_write(stream, samples.data(), samples.size(), nullptr, 0,
                        PA_SEEK_RELATIVE_ON_READ);
        if (pa_stream_is_corked(stream) > 0)
            pa_operation_unref_safe(pa_stream_cork(stream, 0, nullptr, nullptr));
    }

    // Samples are dropped first, so a later write request finds nothing to copy. Corking then
    // pauses the stream and the flush discards what is queued, which can be a whole loop because
    // play() writes all of it at once.
    void halt()
    {
        image.reset();
        samples = {};
        cursor = 0;
        if (!streamReady())
            return;
        pa_operation_unref_safe(pa_stream_cork(stream, 1, nullptr, nullptr));
        pa_operation_unref_safe(pa_stream_flush(stream, nullptr, nullptr));
    }

    // Cork and flush return null when they fail, and the library does not accept null here.
    // Releasing the reference does not cancel the operation.
    static void pa_operation_unref_safe(pa_operation* op)
    {
        if (op)
            pa_operation_unref(op);
    }
};

// Returns without waiting for a server: the connection is only begun here, and its callbacks run
// once the loop's thread has started.
PulseSoundService::PulseSoundService(const std::string& server) : d(std::make_unique<Private>())
{
    d->server = server;
    d->loop = pa_threaded_mainloop_new();
    pa_threaded_mainloop_set_name(d->loop, "tonvara-sound");
    pa_threaded_mainloop_lock(d->loop);
    d->connect();
    pa_threaded_mainloop_unlock(d->loop);
    pa_threaded_mainloop_start(d->loop);
}

PulseSoundService::~PulseSoundService()
{
    pa_threaded_mainloop_lock(d->loop);
    d->shuttingDown = true;
    d->halt();
    if (d->retryTimer) {
        d->api()->time_free(d->retryTimer);
        d->retryTimer = nullptr;
    }
    d->teardown();
    // The lock has to be released before the stop, which waits for the loop's thread to end; that
    // thread may need the lock to get there. The timer and callbacks are gone by now, so nothing
    // reaches Private afterwards.
    pa_threaded_mainloop_unlock(d->loop);
    pa_threaded_mainloop_stop(d->loop);
    pa_threaded_mainloop_free(d->loop);
}

void PulseSoundService::playLooping(std::shared_ptr<const ToneImage> image)
{
    pa_threaded_mainloop_lock(d->loop);
    d->play(std::move(image));
    pa_threaded_mainloop_unlock(d->loop);
}

void PulseSoundService::stop()
{
    pa_threaded_mainloop_lock(d->loop);
    d->halt();
    pa_threaded_mainloop_unlock(d->loop);
}

// True only once the stream is ready, not merely the context, and false again as soon as a retry
// is scheduled.
bool PulseSoundService::isConnected() const { return d->ready; }

std::uint64_t PulseSoundService::underruns() const { return d->underruns; }

// Blocks the caller for a round trip to the server. The result is empty when no stream is ready or
// the server gave no figures.
std::optional<PulseSoundService::Timing> PulseSoundService::timing() const
{
    std::optional<Timing> result;
    pa_threaded_mainloop_lock(d->loop);
    if (d->streamReady()) {
        // Ask the server for fresh figures and wait for them (or for the connection to
        // end): only tests and measurements call this.
        auto wake = [](pa_operation*, void* loop) {
            pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
        };
        if (pa_operation* op = pa_stream_update_timing_info(
                d->stream, [](pa_stream*, int, void*) {}, nullptr)) {
            pa_operation_set_state_callback(op, wake, d->loop);
            // Waiting releases the lock, so the callbacks can run meanwhile. The state is checked
            // again after each wake-up, as a signal alone does not prove that this operation has
            // ended.
            while (pa_operation_get_state(op) == PA_OPERATION_RUNNING)
                pa_threaded_mainloop_wait(d->loop);
            pa_operation_unref(op);
        }
        // The stream may have failed or been released during the wait, hence the second check.
        const pa_timing_info* info = d->streamReady() ? pa_stream_get_timing_info(d->stream)
                                                       : nullptr;
        if (info) {
            Timing t;
            t.sinkUsec = info->sink_usec;
            t.transportUsec = info->transport_usec;
            // Bytes written but not yet read by the server: 5292 would be 60 ms of sound.
            t.queuedBytes = info->write_index - info->read_index;
            result = t;
        }
    }
    pa_threaded_mainloop_unlock(d->loop);
    return result;
}

std::unique_ptr<SoundService> makePulseSoundService(const std::string& server)
{
    return std::make_unique<PulseSoundService>(server);
}

} // namespace tonvara
