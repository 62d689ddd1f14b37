// SPDX-License-Identifier: MIT
#include "sound/sound_factory.h"

#include "sound/pulse_sound_service.h"

namespace tonvara {

std::unique_ptr<SoundService> makeSoundService(const SoundServiceOptions&)
{
    // The PulseAudio client is the only back end so far; it serves PipeWire too, through
    // pipewire-pulse.
    return makePulseSoundService();
}

} // namespace tonvara
