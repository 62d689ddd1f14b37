// SPDX-License-Identifier: MIT
// tone-image LFREQ RFREQ LPHASE RPHASE LVOL RVOL
//
// Writes the program's exact one-second WAVE image for six value texts to standard
// output. The texts are read with the program's number conversion, and the window's own
// decision (decideTone) says whether they give a tone, a refusal or nothing. Exit status:
// 0 written; 1 a frequency is refused (its message on standard error); 2 a text is not a
// number (its message on standard error); 3 the values give no tone; 4 standard output did
// not take the whole image; 64 wrong usage.

#include <cstdio>
#include <iostream>

#include "core/number_text.h"
#include "core/tone_image.h"

using namespace tonvara;

int main(int argc, char* argv[])
{
    if (argc != 7) {
        std::cerr << "usage: tone-image LFREQ RFREQ LPHASE RPHASE LVOL RVOL\n";
        return 64;
    }
    double v[6];
    for (int i = 0; i < 6; ++i) {
        const auto value = tryTextToNumber(argv[i + 1]);
        if (!value) {
            std::cerr << invalidFloatMessage(argv[i + 1]) << '\n';
            return 2;
        }
        v[i] = *value;
    }
    // The window's own decision: a tone, a refusal, or nothing.
    const ToneDecision decision = decideTone(v[0], v[1], v[2], v[3], v[4], v[5]);
    if (decision.kind == ToneDecision::Kind::Refusal) {
        std::cerr << decision.message << '\n';
        return 1;
    }
    if (decision.kind == ToneDecision::Kind::Nothing) {
        std::cerr << "no tone can be built from these values\n";
        return 3;
    }
    const auto image = buildToneImage(decision.parameters);
    const auto written = std::fwrite(image->bytes.data(), 1, image->bytes.size(), stdout);
    return written == image->bytes.size() && std::fflush(stdout) == 0 ? 0 : 4;
}
