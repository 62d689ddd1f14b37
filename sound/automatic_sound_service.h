// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "sound/sound_probe.h"

namespace tonvara {

// The automatic choice of back end (core/server_choice.h): PipeWire's own protocol only
// where PipeWire serves the sound, otherwise the PulseAudio client. A thread of its own
// looks at both servers' sockets at once, asks a server what the rule needs to know
// (whose the PulseAudio socket is, whether PipeWire's graph has an output), and makes the
// chosen back end, which then plays for the rest of the run. Where no server answers yet
// (the program started before the session's server) it waits for a socket to appear
// (watching both folders, and looking again every 200 ms for a folder that does not exist
// yet), and the first server to answer decides. What the window set meanwhile (the image
// playing or the stop, the cues that wait, the handlers) is handed to the chosen back end,
// which then plays as if it had been chosen at start. The choice and its reason go to the sound
// log.
class AutomaticSoundService final : public ProbedSoundService {
public:
    // `pipeWireSocket` is the path of PipeWire's socket (empty: none is watched);
    // `pulseServer` the PulseAudio server's name as its client library takes it (empty:
    // the session's).
    AutomaticSoundService(std::string pipeWireSocket, std::string pulseServer,
                          const SoundServiceOptions& options);
    ~AutomaticSoundService() override;
    AutomaticSoundService(const AutomaticSoundService&) = delete;
    AutomaticSoundService& operator=(const AutomaticSoundService&) = delete;

    void playLooping(std::shared_ptr<const ToneImage> image) override;
    void stop() override;
    void playLooping(std::shared_ptr<const ToneImage> image, std::uint64_t tag) override;
    void stop(std::uint64_t tag) override;
    void setCues(std::vector<Cue> cues) override;
    // Empty until a back end is chosen and has its stream.
    std::optional<std::int64_t> cueLeadUsec() const override;
    void setHeardHandler(HeardHandler handler) override;
    std::optional<Output> output() const override;
    std::optional<StreamLevel> streamLevel() const override;
    void setStreamLevelHandler(StreamLevelHandler handler) override;

    bool isConnected() const override;
    std::uint64_t underruns() const override;
    std::optional<Timing> timing() const override;
    std::optional<Buffer> buffer() const override;
    bool isRunning() const override;

private:
    void watch();
    // Applies the rule to the servers as they answer now; makes the chosen back end and
    // hands it the state. False while no server answers.
    bool chooseIfAnswering();

    const std::string m_pipeWireSocket;
    const std::string m_pulseServer;
    const std::string m_pulseSocket;
    const SoundServiceOptions m_options;

    // Guards the state below and the choice; the chosen back end never changes after.
    std::mutex m_mutex;
    std::shared_ptr<const ToneImage> m_image; // what plays until stopped; empty: stopped
    std::uint64_t m_tag = 0;                  // the image's
    std::vector<Cue> m_cues;
    HeardHandler m_heard;
    StreamLevelHandler m_levelHandler;
    std::unique_ptr<ProbedSoundService> m_owned;
    std::atomic<ProbedSoundService*> m_chosen{nullptr};

    int m_wake = -1; // eventfd: ends the watching thread
    std::thread m_watcher;
};

} // namespace tonvara
