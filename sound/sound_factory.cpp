// SPDX-License-Identifier: MIT
#include "sound/sound_factory.h"

#include "sound/pipewire_sound_service.h"
#include "sound/pulse_sound_service.h"
#include "sound/sound_probe.h"

namespace tonvara {

std::unique_ptr<ProbedSoundService> makeProbedSoundService(SoundServerChoice choice,
                                                           const std::string& server,
                                                           const SoundServiceOptions& options)
{
    // Automatic: PipeWire's own protocol where a PipeWire server answers on its socket
    // now; otherwise the PulseAudio client, which serves a PulseAudio daemon and a
    // PipeWire whose native socket is out of reach (through pipewire-pulse).
    const bool pipeWire = choice == SoundServerChoice::PipeWire ||
                          (choice == SoundServerChoice::Automatic && pipeWireAnswers(server));
    if (pipeWire)
        return std::make_unique<PipeWireSoundService>(server, options);
    return makePulseSoundService(server, options);
}

std::unique_ptr<SoundService> makeSoundService(const SoundServiceOptions& options)
{
    return makeProbedSoundService(options.server, {}, options);
}

} // namespace tonvara
