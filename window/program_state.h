// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/channel_pairs.h"
#include "core/tone_image.h"
#include "core/tone_settings.h"

namespace tonvara {

// The program's shared state, under the names the handlers use. One object per
// window, so every test starts from a fresh one.
struct ProgramState {
    tonvara::ToneSettings ToneSettings;
    bool IsPlaying = false;
    // Clear until the window is shown; while clear the change handlers do nothing.
    bool ControlsReady = false;
    // 1 while the user types in that field (indexed by Pair): its changes wait.
    std::array<std::int32_t, PairCount> TypingFlag{};
    // Interleaved samples of the last accepted tone; empty before the first.
    std::vector<std::uint8_t> SampleBuffer;
    std::shared_ptr<const tonvara::ToneImage> ToneImage;
    std::int32_t PreviewColumns = 0;
    std::int32_t NextTableRow = 0;
    std::string ProductVersionText;
    std::string TargetPlatformText;
};

} // namespace tonvara
