// SPDX-License-Identifier: MIT
#include "sound/automatic_sound_service.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdlib>

#include "core/server_choice.h"
#include "core/sound_log.h"
#include "sound/pipewire_sound_service.h"
#include "sound/pulse_sound_service.h"
#include "sound/socket_watch.h"

namespace tonvara {

namespace {

// How often to look again without news from the folders, and how long after a socket
// appears before connecting (a server binds its socket a moment before it listens).
constexpr int LookAgainMs = 200;
constexpr int AppearedMs = 20;
// How long a server may take to answer the rule's question. A socket that answers while
// its server is still starting (systemd holds it) may take a moment.
constexpr int AskTimeoutMs = 1500;

} // namespace

// m_pulseSocket is worked out from the member m_pulseServer, because the parameter has been moved
// from by then. This relies on the header declaring m_pulseServer before m_pulseSocket.
AutomaticSoundService::AutomaticSoundService(std::string pipeWireSocket, std::string pulseServer,
                                             const SoundServiceOptions& options)
    : m_pipeWireSocket(std::move(pipeWireSocket)), m_pulseServer(std::move(pulseServer)),
      m_pulseSocket(pulseSocketPath(m_pulseServer)), m_options(options),
      m_wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    // Started in the body, once the members that watch() uses are built.
    m_watcher = std::thread([this] { watch(); });
}

// The thread must have ended before the descriptor it polls is closed. If it is asking a server
// just then, the join lasts until chooseIfAnswering() returns.
AutomaticSoundService::~AutomaticSoundService()
{
    if (m_wake >= 0) {
        // An eventfd takes a write of eight bytes. watch() does not read the counter back, so the
        // descriptor stays readable, and a wake that comes during chooseIfAnswering() still ends
        // the next poll.
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = write(m_wake, &one, sizeof one);
    }
    m_watcher.join();
    if (m_wake >= 0)
        close(m_wake);
    // The chosen back end (if any) ends its own stream and threads.
}

void AutomaticSoundService::watch()
{
    // Both watches exist before the first look, so a socket that appears just after that look
    // still counts as news at the next poll.
    SocketWatch pipeWire(m_pipeWireSocket);
    SocketWatch pulse(m_pulseSocket);
    int timeout = 0; // look at once
    bool toldWaiting = false;
    for (;;) {
        // poll passes over a negative descriptor: a folder without a watch brings no news, and the
        // timed look covers it.
        pollfd fds[3] = {{m_wake, POLLIN, 0}, {pipeWire.fd(), POLLIN, 0}, {pulse.fd(), POLLIN, 0}};
        const int ready = poll(fds, 3, timeout);
        if (ready > 0 && (fds[0].revents & POLLIN))
            return;
        // Both read, so that neither folder's news is left for the next turn.
        const bool pipeWireAppeared = pipeWire.socketAppeared();
        const bool pulseAppeared = pulse.socketAppeared();
        const bool appeared = pipeWireAppeared || pulseAppeared;
        // A socket that appears during the 200 ms wait sets the timeout to 20 and polls once more.
        // Further news within those 20 ms does not put the look off again, because timeout is
        // AppearedMs already; otherwise a busy folder could delay the choice without end.
        if (appeared && timeout != AppearedMs) {
            timeout = AppearedMs;
            continue;
        }
        if (chooseIfAnswering())
            return;
        if (!toldWaiting) {
            toldWaiting = true;
            soundLog("automatic choice: no sound server answers yet (PipeWire at \"%s\", "
                     "PulseAudio at \"%s\"); waiting for one",
                     m_pipeWireSocket.c_str(), m_pulseSocket.c_str());
        }
        timeout = LookAgainMs;
    }
}

// Runs on the watching thread and takes m_mutex only for the hand-over at the end, so the window's
// calls do not wait while servers are asked.
bool AutomaticSoundService::chooseIfAnswering()
{
    ServerFacts facts;
    facts.pipeWireAnswers = socketAnswers(m_pipeWireSocket);
    // A PulseAudio server named by a network address cannot be looked at as a socket: it
    // counts as answering, and the question to it decides.
    facts.pulseAnswers = m_pulseSocket.empty()
                             ? !m_pulseServer.empty() || std::getenv("PULSE_SERVER") != nullptr
                             : socketAnswers(m_pulseSocket);
    ServerChoiceStep step = chooseSoundServer(facts);
    // Each answer is added to the facts and the rule is applied again, until its step is no longer
    // a question. One question of each kind may take up to about 2 x 1500 = 3000 ms together.
    for (;;) {
        if (step.kind == ServerChoiceStep::Kind::AskPulseServer) {
            facts.pulseIsPipeWire = pulseServedByPipeWire(m_pulseServer, AskTimeoutMs);
        } else if (step.kind == ServerChoiceStep::Kind::AskGraph) {
            facts.graphHasAudioOutput = pipeWireHasAudioOutput(m_pipeWireSocket, AskTimeoutMs);
        } else {
            break;
        }
        step = chooseSoundServer(facts);
    }
    // Made before the lock is taken, since a back end's constructor may already connect to its
    // server.
    std::unique_ptr<ProbedSoundService> chosen;
    switch (step.kind) {
    case ServerChoiceStep::Kind::UsePipeWire:
        soundLog("automatic choice: PipeWire's own protocol at \"%s\": %s",
                 m_pipeWireSocket.c_str(), step.reason);
        chosen = std::make_unique<PipeWireSoundService>(m_pipeWireSocket, m_options);
        break;
    case ServerChoiceStep::Kind::UsePulseAudio: {
        // A known socket is named outright, so the client goes to the very socket that was looked
        // at. Otherwise the name is passed on as given, and an empty one leaves the choice to the
        // client library.
        const std::string server = m_pulseSocket.empty() ? m_pulseServer : "unix:" + m_pulseSocket;
        soundLog("automatic choice: the PulseAudio client at \"%s\": %s",
                 server.empty() ? "(the default server)" : server.c_str(), step.reason);
        chosen = std::make_unique<PulseSoundService>(server, m_options);
        break;
    }
    // The rule picked no server: nothing has been handed over, and watch() looks again later.
    default:
        return false;
    }
    // Held to the end, so that hand-over and publication are one step for the setters. A call that
    // comes before is in the stored state; one that comes after finds m_chosen set. Without this,
    // an image set in between would be lost.
    std::lock_guard lock(m_mutex);
    // The handlers go in before the image and the cues, so they are in place when the first sound
    // is heard.
    if (m_heard)
        chosen->setHeardHandler(m_heard);
    if (m_levelHandler)
        chosen->setStreamLevelHandler(m_levelHandler);
    if (m_image)
        chosen->playLooping(m_image, m_tag);
    // Those whose time passed meanwhile play at once (the latest of them).
    if (!m_cues.empty())
        chosen->setCues(std::move(m_cues));
    // The back end has its own hold on these now. Keeping them here would keep the image, and
    // whatever the handlers captured, alive for the rest of the run.
    m_image.reset();
    m_cues = {};
    m_heard = nullptr;
    m_levelHandler = nullptr;
    m_owned = std::move(chosen);
    // Stored last, with release: the getters load it without the mutex and must find a back end
    // that is fully set up.
    m_chosen.store(m_owned.get(), std::memory_order_release);
    return true;
}

void AutomaticSoundService::playLooping(std::shared_ptr<const ToneImage> image)
{
    playLooping(std::move(image), 0);
}

// Until a back end is chosen, a later call replaces the earlier image and tag, so only the latest
// is handed over. The lock is held across the forwarded call too: m_mutex comes first, then any
// lock of the back end.
void AutomaticSoundService::playLooping(std::shared_ptr<const ToneImage> image, std::uint64_t tag)
{
    std::lock_guard lock(m_mutex);
    if (ProbedSoundService* chosen = m_chosen.load(std::memory_order_acquire)) {
        chosen->playLooping(std::move(image), tag);
    } else {
        m_image = std::move(image);
        m_tag = tag;
    }
}

void AutomaticSoundService::stop()
{
    stop(0);
}

// Before the choice this drops the image but leaves waiting cues in place. m_tag may keep its old
// value, as it is read only together with an image.
void AutomaticSoundService::stop(std::uint64_t tag)
{
    std::lock_guard lock(m_mutex);
    if (ProbedSoundService* chosen = m_chosen.load(std::memory_order_acquire))
        chosen->stop(tag);
    else
        m_image.reset(); // nothing was heard: nothing to report
}

// The new list replaces the waiting one as a whole, so an empty list cancels the cues not yet
// handed over.
void AutomaticSoundService::setCues(std::vector<Cue> cues)
{
    std::lock_guard lock(m_mutex);
    if (ProbedSoundService* chosen = m_chosen.load(std::memory_order_acquire))
        chosen->setCues(std::move(cues));
    else
        m_cues = std::move(cues);
}

// Like the other getters, this needs no lock: m_chosen changes once, from null to the back end,
// which m_owned keeps until this object is destroyed.
std::optional<std::int64_t> AutomaticSoundService::cueLeadUsec() const
{
    const ProbedSoundService* chosen = m_chosen.load(std::memory_order_acquire);
    return chosen ? chosen->cueLeadUsec() : std::nullopt;
}

void AutomaticSoundService::setHeardHandler(HeardHandler handler)
{
    std::lock_guard lock(m_mutex);
    if (ProbedSoundService* chosen = m_chosen.load(std::memory_order_acquire))
        chosen->setHeardHandler(std::move(handler));
    else
        m_heard = std::move(handler);
}

// An empty handler set before the choice withdraws the stored one, and the hand-over then passes
// none on.
void AutomaticSoundService::setStreamLevelHandler(StreamLevelHandler handler)
{
    std::lock_guard lock(m_mutex);
    if (ProbedSoundService* chosen = m_chosen.load(std::memory_order_acquire))
        chosen->setStreamLevelHandler(std::move(handler));
    else
        m_levelHandler = std::move(handler);
}

std::optional<SoundService::Output> AutomaticSoundService::output() const
{
    const ProbedSoundService* chosen = m_chosen.load(std::memory_order_acquire);
    return chosen ? chosen->output() : std::nullopt;
}

std::optional<SoundService::StreamLevel> AutomaticSoundService::streamLevel() const
{
    const ProbedSoundService* chosen = m_chosen.load(std::memory_order_acquire);
    return chosen ? chosen->streamLevel() : std::nullopt;
}

// False both before the choice and while the chosen back end has lost its server.
bool AutomaticSoundService::isConnected() const
{
    const ProbedSoundService* chosen = m_chosen.load(std::memory_order_acquire);
    return chosen && chosen->isConnected();
}

std::uint64_t AutomaticSoundService::underruns() const
{
    const ProbedSoundService* chosen = m_chosen.load(std::memory_order_acquire);
    return chosen ? chosen->underruns() : 0;
}

std::optional<SoundProbe::Timing> AutomaticSoundService::timing() const
{
    const ProbedSoundService* chosen = m_chosen.load(std::memory_order_acquire);
    return chosen ? chosen->timing() : std::nullopt;
}

std::optional<SoundProbe::Buffer> AutomaticSoundService::buffer() const
{
    const ProbedSoundService* chosen = m_chosen.load(std::memory_order_acquire);
    return chosen ? chosen->buffer() : std::nullopt;
}

// Not the same as isConnected(): a PipeWire stream that has gone idle after a stop is still
// connected.
bool AutomaticSoundService::isRunning() const
{
    const ProbedSoundService* chosen = m_chosen.load(std::memory_order_acquire);
    return chosen && chosen->isRunning();
}

} // namespace tonvara
