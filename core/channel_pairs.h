// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <string_view>

#include "core/tone_settings.h"

namespace tonvara {

// The six field/slider pairs, in this order everywhere (handler tables, TypingFlag).
enum Pair : int { LeftPhase = 0, RightPhase, LeftFreq, RightFreq, LeftVolume, RightVolume };
inline constexpr int PairCount = 6;

enum class Lock { None, Frequency, Volume };

// The named handlers of a pair, as the window's events know them. The window binds each
// control to the pair algorithm by the row's index; these names say which handler a
// control's event is (and are checked against the controls' names).
struct PairHandlers {
    std::string_view editChange;
    std::string_view editExit;
    std::string_view editKeyDown;
    std::string_view trackBarChange;
};

struct ChannelPair {
    std::string_view field;  // object name of the number field
    std::string_view slider; // object name of the slider
    PairHandlers handlers;
    int sliderMin;
    int sliderMax;
    double lower; // values below are replaced by lower / lowerText
    double upper; // values above are replaced by upper / upperText
    std::string_view lowerText;
    std::string_view upperText;
    Lock lock;
    int partner; // pair of the other channel that a lock follows, -1 for none
    double ToneSettings::*value;
    double defaultValue;
};

// One row a pair, every value named. The formatter would put each value of a designated
// initialiser on a line of its own, so the rows are laid out by hand.
// clang-format off
inline constexpr std::array<ChannelPair, PairCount> ChannelPairs{{
    {.field = "LPhaseEdit", .slider = "LPhaseTrackBar",
     .handlers = {"LPhaseEditChange", "LPhaseEditExit", "LPhaseEditKeyDown",
                  "LPhaseTrackBarChange"},
     .sliderMin = 0, .sliderMax = 180, .lower = 0, .upper = 180,
     .lowerText = "0.0", .upperText = "180.0", .lock = Lock::None, .partner = -1,
     .value = &ToneSettings::LPhase, .defaultValue = 0},
    {.field = "RPhaseEdit", .slider = "RPhaseTrackBar",
     .handlers = {"RPhaseEditChange", "RPhaseEditExit", "RPhaseEditKeyDown",
                  "RPhaseTrackBarChange"},
     .sliderMin = 0, .sliderMax = 180, .lower = 0, .upper = 180,
     .lowerText = "0.0", .upperText = "180.0", .lock = Lock::None, .partner = -1,
     .value = &ToneSettings::RPhase, .defaultValue = 180},
    {.field = "LFreqEdit", .slider = "LFreqTrackBar",
     .handlers = {"LFreqEditChange", "LFreqEditExit", "LFreqEditKeyDown",
                  "LFreqTrackBarChange"},
     .sliderMin = 1, .sliderMax = 20000, .lower = 1, .upper = 20000,
     .lowerText = "1.0", .upperText = "20000.0", .lock = Lock::Frequency, .partner = RightFreq,
     .value = &ToneSettings::LFreq, .defaultValue = 1000},
    {.field = "RFreqEdit", .slider = "RFreqTrackBar",
     .handlers = {"RFreqEditChange", "RFreqEditExit", "RFreqEditKeyDown",
                  "RFreqTrackBarChange"},
     .sliderMin = 1, .sliderMax = 20000, .lower = 1, .upper = 20000,
     .lowerText = "1.0", .upperText = "20000.0", .lock = Lock::Frequency, .partner = LeftFreq,
     .value = &ToneSettings::RFreq, .defaultValue = 1000},
    {.field = "LAmplitudeEdit", .slider = "LAmplitudeTrackBar",
     .handlers = {"LAmplitudeEditChange", "LAmplitudeEditExit", "LAmplitudeEditKeyDown",
                  "LAmplitudeTrackBarChange"},
     .sliderMin = 0, .sliderMax = 126, .lower = 0, .upper = 127,
     .lowerText = "0.0", .upperText = "127.0", .lock = Lock::Volume, .partner = RightVolume,
     .value = &ToneSettings::LAmplitude, .defaultValue = 63},
    {.field = "RAmplitudeEdit", .slider = "RAmplitudeTrackBar",
     .handlers = {"RAmplitudeEditChange", "RAmplitudeEditExit", "RAmplitudeEditKeyDown",
                  "RAmplitudeTrackBarChange"},
     .sliderMin = 0, .sliderMax = 126, .lower = 0, .upper = 127,
     .lowerText = "0.0", .upperText = "127.0", .lock = Lock::Volume, .partner = LeftVolume,
     .value = &ToneSettings::RAmplitude, .defaultValue = 63},
}};
// clang-format on

// The range test of a field's value: a value below or above the pair's limits is
// replaced by the limit, and the field shows the limit's text. The one place both the
// hands' path and the scripts' check of a value use.
struct RangeTested {
    double value;
    std::string_view replacementText; // empty: the value stands as it is
};

constexpr RangeTested rangeTested(const ChannelPair& pair, double value)
{
    if (value < pair.lower)
        return {pair.lower, pair.lowerText};
    if (value > pair.upper)
        return {pair.upper, pair.upperText};
    return {value, {}};
}

// The order in which the tone is read from the fields.
inline constexpr std::array<int, PairCount> ToneReadOrder{LeftFreq,   RightFreq,  LeftPhase,
                                                          RightPhase, LeftVolume, RightVolume};

} // namespace tonvara
