// SPDX-License-Identifier: MIT
#pragma once

namespace tonvara {

// The six channel values the tone is built from. Frequencies in hertz, phases in
// degrees, amplitudes in volume steps (0 to 127 when applied through the controls).
struct ToneSettings {
    double LFreq = 0;
    double RFreq = 0;
    double LPhase = 0;
    double RPhase = 0;
    double LAmplitude = 0;
    double RAmplitude = 0;
};

} // namespace tonvara
