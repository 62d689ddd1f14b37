// SPDX-License-Identifier: MIT
#include "sound/sound_factory.h"

#include "sound/automatic_sound_service.h"
#include "sound/pipewire_sound_service.h"
#include "sound/pulse_sound_service.h"
#include "sound/sound_probe.h"

namespace tonvara {

// Turns a server choice into a back end that the caller owns. A named server builds its service
// directly, while Automatic falls out of the switch to a service that gets both the PipeWire
// socket path and the plain server name. makeSoundService() takes the same route, so the program
// and the tests select alike.
std::unique_ptr<ProbedSoundService> makeProbedSoundService(SoundServerChoice choice,
                                                           const std::string& server,
                                                           const SoundServiceOptions& options)
{
    switch (choice) {
    case SoundServerChoice::PipeWire:
        return std::make_unique<PipeWireSoundService>(server, options);
    case SoundServerChoice::PulseAudio:
        return std::make_unique<PulseSoundService>(server, options);
    case SoundServerChoice::Automatic:
        break;
    }
    // Automatic: decided on the service's own thread, so that the window never waits for a
    // server's answer.
    return std::make_unique<AutomaticSoundService>(pipeWireSocketPath(server), server, options);
}

std::unique_ptr<SoundService> makeSoundService(const SoundServiceOptions& options)
{
    return makeProbedSoundService(options.server, {}, options);
}

} // namespace tonvara
