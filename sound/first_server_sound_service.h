// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "sound/sound_probe.h"

namespace tonvara {

// The automatic choice of back end when no sound server answers at start (the program
// started before the session's server): nothing plays until a server's socket answers,
// PipeWire's own or PulseAudio's (which PipeWire's pipewire-pulse also serves), and the
// first to answer decides for the rest of the run, PipeWire's own protocol when both do.
// What the window set meanwhile (the image playing or the stop, the ToneHeard handler)
// is handed to the chosen back end, which then plays as if it had been chosen at start.
// A thread of its own watches both sockets' folders, and looks again every 200 ms for a
// folder that does not exist yet.
class FirstServerSoundService final : public ProbedSoundService {
public:
    // `pipeWireSocket` and `pulseSocket` are the paths of the two servers' sockets
    // (either may be empty: not watched).
    FirstServerSoundService(std::string pipeWireSocket, std::string pulseSocket,
                            const SoundServiceOptions& options);
    ~FirstServerSoundService() override;
    FirstServerSoundService(const FirstServerSoundService&) = delete;
    FirstServerSoundService& operator=(const FirstServerSoundService&) = delete;

    void playLooping(std::shared_ptr<const ToneImage> image) override;
    void stop() override;
    void setToneHeardHandler(ToneHeardHandler handler) override;
    std::optional<Output> output() const override;

    bool isConnected() const override;
    std::uint64_t underruns() const override;
    std::optional<Timing> timing() const override;
    std::optional<Buffer> buffer() const override;

private:
    void watch();
    // Makes the back end of the server that answers and hands it the state; false while
    // neither answers.
    bool chooseIfAnswering();

    const std::string m_pipeWireSocket;
    const std::string m_pulseSocket;
    const SoundServiceOptions m_options;

    // Guards the state below and the choice; the chosen back end never changes after.
    std::mutex m_mutex;
    std::shared_ptr<const ToneImage> m_image; // what plays until stopped; empty: stopped
    ToneHeardHandler m_toneHeard;
    std::unique_ptr<ProbedSoundService> m_owned;
    std::atomic<ProbedSoundService*> m_chosen{nullptr};

    int m_wake = -1; // eventfd: ends the watching thread
    std::thread m_watcher;
};

} // namespace tonvara
