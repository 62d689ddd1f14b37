// SPDX-License-Identifier: MIT
#pragma once

// The sound layer's log (core/sound_log.h) as the Qt logging category "tonvara.sound":
// each line a debug message, off unless switched on, e.g.
//
//   QT_LOGGING_RULES="tonvara.sound.debug=true" tonvara
//
// Qt writes them to standard error as "tonvara.sound: LINE" (or to the journal, as it
// does with every message of a program started from the desktop).

#include <QLoggingCategory>

namespace tonvara {

Q_DECLARE_LOGGING_CATEGORY(soundLogCategory)

// Hands the sound layer's lines to the category when its debug messages are on. Qt reads
// the rules once, at start, so with the log off no sink is installed at all and the sound
// layer does not even make its lines. Call once the application object exists (the rules
// are read then) and before any sound service is made.
void installSoundLogSink();

} // namespace tonvara
