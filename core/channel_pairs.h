#pragma once

#include <array>
#include <string_view>

#include "core/tone_settings.h"

namespace tonvara {

// The six field/slider pairs, in this order everywhere (handler tables, TypingFlag).
enum Pair : int { LeftPhase = 0, RightPhase, LeftFreq, RightFreq, LeftVolume, RightVolume };
inline constexpr int PairCount = 6;

enum class Lock { None, Frequency, Volume };

struct ChannelPair {
    std::string_view field;  // object name of the number field
    std::string_view slider; // object name of the slider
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
    {"LPhaseEdit", "LPhaseTrackBar", 0, 180, 0, 180, "0.0", "180.0", Lock::None, -1,
     &ToneSettings::LPhase, 0},
    {"RPhaseEdit", "RPhaseTrackBar", 0, 180, 0, 180, "0.0", "180.0", Lock::None, -1,
     &ToneSettings::RPhase, 180},
    {"LFreqEdit", "LFreqTrackBar", 1, 20000, 1, 20000, "1.0", "20000.0", Lock::Frequency,
     RightFreq, &ToneSettings::LFreq, 1000},
    {"RFreqEdit", "RFreqTrackBar", 1, 20000, 1, 20000, "1.0", "20000.0", Lock::Frequency,
     LeftFreq, &ToneSettings::RFreq, 1000},
    {"LAmplitudeEdit", "LAmplitudeTrackBar", 0, 126, 0, 127, "0.0", "127.0", Lock::Volume,
     RightVolume, &ToneSettings::LAmplitude, 63},
    {"RAmplitudeEdit", "RAmplitudeTrackBar", 0, 126, 0, 127, "0.0", "127.0", Lock::Volume,
     LeftVolume, &ToneSettings::RAmplitude, 63},
}};

// The order in which the tone is read from the fields.
inline constexpr std::array<int, PairCount> ToneReadOrder{LeftFreq, RightFreq, LeftPhase,
                                                         RightPhase, LeftVolume, RightVolume};

} // namespace tonvara
