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

inline constexpr std::array<ChannelPair, PairCount> ChannelPairs{{
    {"LPhaseEdit",
     "LPhaseTrackBar",
     {"LPhaseEditChange", "LPhaseEditExit", "LPhaseEditKeyDown", "LPhaseTrackBarChange"},
     0,
     180,
     0,
     180,
     "0.0",
     "180.0",
     Lock::None,
     -1,
     &ToneSettings::LPhase,
     0},
    {"RPhaseEdit",
     "RPhaseTrackBar",
     {"RPhaseEditChange", "RPhaseEditExit", "RPhaseEditKeyDown", "RPhaseTrackBarChange"},
     0,
     180,
     0,
     180,
     "0.0",
     "180.0",
     Lock::None,
     -1,
     &ToneSettings::RPhase,
     180},
    {"LFreqEdit",
     "LFreqTrackBar",
     {"LFreqEditChange", "LFreqEditExit", "LFreqEditKeyDown", "LFreqTrackBarChange"},
     1,
     20000,
     1,
     20000,
     "1.0",
     "20000.0",
     Lock::Frequency,
     RightFreq,
     &ToneSettings::LFreq,
     1000},
    {"RFreqEdit",
     "RFreqTrackBar",
     {"RFreqEditChange", "RFreqEditExit", "RFreqEditKeyDown", "RFreqTrackBarChange"},
     1,
     20000,
     1,
     20000,
     "1.0",
     "20000.0",
     Lock::Frequency,
     LeftFreq,
     &ToneSettings::RFreq,
     1000},
    {"LAmplitudeEdit",
     "LAmplitudeTrackBar",
     {"LAmplitudeEditChange", "LAmplitudeEditExit", "LAmplitudeEditKeyDown",
      "LAmplitudeTrackBarChange"},
     0,
     126,
     0,
     127,
     "0.0",
     "127.0",
     Lock::Volume,
     RightVolume,
     &ToneSettings::LAmplitude,
     63},
    {"RAmplitudeEdit",
     "RAmplitudeTrackBar",
     {"RAmplitudeEditChange", "RAmplitudeEditExit", "RAmplitudeEditKeyDown",
      "RAmplitudeTrackBarChange"},
     0,
     126,
     0,
     127,
     "0.0",
     "127.0",
     Lock::Volume,
     LeftVolume,
     &ToneSettings::RAmplitude,
     63},
}};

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
