// SPDX-License-Identifier: MIT
#include "sound/sound_factory.h"

#include "sound/pulse_sound_service.h"
#include "sound/sound_probe.h"

namespace tonvara {

std::unique_ptr<ProbedSoundService>
makeProbedSoundService(SoundServerChoice, const std::string& server, const SoundServiceOptions&)
{
    // The PulseAudio client is the only back end so far; it serves PipeWire too, through
    // pipewire-pulse.
    return makePulseSoundService(server);
}

std::unique_ptr<SoundService> makeSoundService(const SoundServiceOptions& options)
{
    return makeProbedSoundService(options.server, {}, options);
}

} // namespace tonvara
