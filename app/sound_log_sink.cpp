// SPDX-License-Identifier: MIT
#include "app/sound_log_sink.h"

#include <QString>

#include "core/sound_log.h"

namespace tonvara {

// Debug is off unless a rule switches it on: the log is for finding out why nothing is
// heard, not for every run.
Q_LOGGING_CATEGORY(soundLogCategory, "tonvara.sound", QtWarningMsg)

void installSoundLogSink()
{
    if (!soundLogCategory().isDebugEnabled()) {
        setSoundLogSink(nullptr);
        return;
    }
    // Called on the sound services' threads; Qt's message output is safe from any thread.
    setSoundLogSink([](std::string_view line) {
        qCDebug(soundLogCategory).noquote()
            << QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
    });
}

} // namespace tonvara
