// SPDX-License-Identifier: MIT
#include "sound/first_server_sound_service.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "sound/pipewire_sound_service.h"
#include "sound/pulse_sound_service.h"
#include "sound/socket_watch.h"

namespace tonvara {

namespace {

// How often to look again without news from the folders, and how long after a socket
// appears before connecting (a server binds its socket a moment before it listens).
constexpr int LookAgainMs = 200;
constexpr int AppearedMs = 20;

} // namespace

FirstServerSoundService::FirstServerSoundService(std::string pipeWireSocket,
                                                 std::string pulseSocket,
                                                 const SoundServiceOptions& options)
    : m_pipeWireSocket(std::move(pipeWireSocket)), m_pulseSocket(std::move(pulseSocket)),
      m_options(options), m_wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    // Started last, because watch() uses the paths, the options and m_wake straight away.
    m_watcher = std::thread([this] { watch(); });
}

// Wake, join, close, in this order: a descriptor closed while the thread still polls it could be
// reused for something else.
FirstServerSoundService::~FirstServerSoundService()
{
    if (m_wake >= 0) {
        // The counter is not read back by watch(), so the wake holds until the next poll even if
        // the thread is busy connecting.
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = write(m_wake, &one, sizeof one);
    }
    m_watcher.join();
    if (m_wake >= 0)
        close(m_wake);
    // The chosen back end (if any) ends its own stream and threads.
}

void FirstServerSoundService::watch()
{
    SocketWatch pipeWire(m_pipeWireSocket);
    SocketWatch pulse(m_pulseSocket);
    int timeout = 0; // look at once: a server may have come between the factory's look and now
    for (;;) {
        // A negative descriptor is ignored by poll, so a path without a watch leaves just the
        // timed look.
        pollfd fds[3] = {{m_wake, POLLIN, 0}, {pipeWire.fd(), POLLIN, 0}, {pulse.fd(), POLLIN, 0}};
        const int ready = poll(fds, 3, timeout);
        if (ready > 0 && (fds[0].revents & POLLIN))
            return;
        // Both read, so that neither folder's news is left for the next turn.
        const bool pipeWireAppeared = pipeWire.socketAppeared();
        const bool pulseAppeared = pulse.socketAppeared();
        const bool appeared = pipeWireAppeared || pulseAppeared;
        // First news shortens the wait to 20 ms; news during that wait leads straight to the look.
        // If nothing answers, the wait returns to 200 ms.
        if (appeared && timeout != AppearedMs) {
            timeout = AppearedMs;
            continue;
        }
        // Once a back end is made the thread ends, and both watches close with it.
        if (chooseIfAnswering())
            return;
        timeout = LookAgainMs;
    }
}

// The order of the tests is the rule: PulseAudio's socket is tried only when PipeWire's does not
// answer. No server is asked anything further, and the mutex is not held while connecting.
bool FirstServerSoundService::chooseIfAnswering()
{
    std::unique_ptr<ProbedSoundService> chosen;
    if (socketAnswers(m_pipeWireSocket))
        chosen = std::make_unique<PipeWireSoundService>(m_pipeWireSocket, m_options);
    else if (socketAnswers(m_pulseSocket))
        chosen = makePulseSoundService("unix:" + m_pulseSocket, m_options);
    else
        return false;
    // A setter on the window's thread runs wholly before the hand-over, and its state is passed
    // on, or wholly after it, and reaches the back end directly.
    std::lock_guard lock(m_mutex);
    // Set before the image, so the handler is there when the tone starts.
    if (m_toneHeard)
        chosen->setToneHeardHandler(m_toneHeard);
    if (m_image)
        chosen->playLooping(m_image);
    m_image.reset();
    m_toneHeard = nullptr;
    m_owned = std::move(chosen);
    // The release pairs with the acquire in the getters, which take no lock: whoever sees the
    // pointer also sees the back end as set up above.
    m_chosen.store(m_owned.get(), std::memory_order_release);
    return true;
}

// Before the choice a second image replaces the first, and nothing is queued.
void FirstServerSoundService::playLooping(std::shared_ptr<const ToneImage> image)
{
    std::lock_guard lock(m_mutex);
    if (ProbedSoundService* chosen = m_chosen.load(std::memory_order_acquire))
        chosen->playLooping(std::move(image));
    else
        m_image = std::move(image);
}

// Before the choice, dropping the image is enough: the back end then starts with nothing to play.
void FirstServerSoundService::stop()
{
    std::lock_guard lock(m_mutex);
    if (ProbedSoundService* chosen = m_chosen.load(std::memory_order_acquire))
        chosen->stop();
    else
        m_image.reset();
}

// The mutex also covers the forwarded call, so a handler cannot slip in between the hand-over and
// the publication.
void FirstServerSoundService::setToneHeardHandler(ToneHeardHandler handler)
{
    std::lock_guard lock(m_mutex);
    if (ProbedSoundService* chosen = m_chosen.load(std::memory_order_acquire))
        chosen->setToneHeardHandler(std::move(handler));
    else
        m_toneHeard = std::move(handler);
}

// Empty until a server has been chosen, and after that whenever the back end has no figures to
// give.
std::optional<SoundService::Output> FirstServerSoundService::output() const
{
    const ProbedSoundService* chosen = m_chosen.load(std::memory_order_acquire);
    return chosen ? chosen->output() : std::nullopt;
}

bool FirstServerSoundService::isConnected() const
{
    const ProbedSoundService* chosen = m_chosen.load(std::memory_order_acquire);
    return chosen && chosen->isConnected();
}

// Counting starts with the back end, so the time spent waiting for a server adds nothing.
std::uint64_t FirstServerSoundService::underruns() const
{
    const ProbedSoundService* chosen = m_chosen.load(std::memory_order_acquire);
    return chosen ? chosen->underruns() : 0;
}

std::optional<SoundProbe::Timing> FirstServerSoundService::timing() const
{
    const ProbedSoundService* chosen = m_chosen.load(std::memory_order_acquire);
    return chosen ? chosen->timing() : std::nullopt;
}

std::optional<SoundProbe::Buffer> FirstServerSoundService::buffer() const
{
    const ProbedSoundService* chosen = m_chosen.load(std::memory_order_acquire);
    return chosen ? chosen->buffer() : std::nullopt;
}

} // namespace tonvara
