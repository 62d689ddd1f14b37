// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "core/sound_service.h"

namespace tonvara {

// Which sound server the program plays through.
enum class SoundServerChoice {
    Automatic,  // PipeWire's own protocol where a PipeWire server answers, else PulseAudio
    PipeWire,   // --sound-server=pipewire
    PulseAudio, // --sound-server=pulseaudio (also served by PipeWire's pipewire-pulse)
};

struct SoundServiceOptions {
    SoundServerChoice server = SoundServerChoice::Automatic;
    // The period to ask the server for, in milliseconds (--latency); empty: the server's
    // own, which keeps the output robust on a busy machine.
    std::optional<std::uint32_t> latencyMs;
};

// The one place that picks the back end. Never blocks for long and never reports:
// without a server the service plays nothing and keeps trying to connect.
std::unique_ptr<SoundService> makeSoundService(const SoundServiceOptions& options = {});

} // namespace tonvara
