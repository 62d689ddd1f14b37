// SPDX-License-Identifier: MIT
#include "sound/sound_factory.h"

#include "sound/first_server_sound_service.h"
#include "sound/pipewire_sound_service.h"
#include "sound/pulse_sound_service.h"
#include "sound/socket_watch.h"
#include "sound/sound_probe.h"

namespace tonvara {

std::unique_ptr<ProbedSoundService> makeProbedSoundService(SoundServerChoice choice,
                                                           const std::string& server,
                                                           const SoundServiceOptions& options)
{
    switch (choice) {
    case SoundServerChoice::PipeWire:
        return std::make_unique<PipeWireSoundService>(server, options);
    case SoundServerChoice::PulseAudio:
        return makePulseSoundService(server, options);
    case SoundServerChoice::Automatic:
        break;
    }
    // Automatic: PipeWire's own protocol where a PipeWire server answers on its socket
    // now; otherwise the PulseAudio client where a server answers on its socket (a
    // PulseAudio daemon, or a PipeWire whose own socket is out of reach, through
    // pipewire-pulse) or where that server is not a local socket. Where neither answers
    // yet, the first of them to answer decides.
    if (pipeWireAnswers(server))
        return std::make_unique<PipeWireSoundService>(server, options);
    const std::string pulseSocket = pulseSocketPath(server);
    if (pulseSocket.empty() || socketAnswers(pulseSocket))
        return makePulseSoundService(server, options);
    return std::make_unique<FirstServerSoundService>(pipeWireSocketPath(server), pulseSocket,
                                                     options);
}

std::unique_ptr<SoundService> makeSoundService(const SoundServiceOptions& options)
{
    return makeProbedSoundService(options.server, {}, options);
}

} // namespace tonvara
