// SPDX-License-Identifier: MIT
#pragma once

// The sound layer's log, for a person finding out why nothing is heard: which server was
// chosen and why, each connection, retry, stream state and error, the format and period
// granted. The sound layer knows no logging framework: it hands each line to one sink
// that the program installs at start (the program routes it to the logging category
// "tonvara.sound", off by default). Without a sink, lines go nowhere and cost nothing but
// the check.
//
// Lines come from the sound services' own threads (never from a real-time callback), so
// a sink must be safe to call from any thread. Install it before any sound service is
// made; it is not meant to change while one runs.

#include <functional>
#include <string_view>

namespace tonvara {

using SoundLogSink = std::function<void(std::string_view line)>;

// Installs `sink` (empty: none).
void setSoundLogSink(SoundLogSink sink);
// Whether a sink is installed (so a caller can skip making a costly line).
bool soundLogEnabled();
// Hands one line, printf-style, to the sink; lines longer than 1000 bytes are cut.
void soundLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace tonvara
