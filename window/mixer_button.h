// SPDX-License-Identifier: MIT
#pragma once

// The "Volume mixer" button: shown, with the mixer's icon, only when a desktop volume
// mixer is found on the search path; a click starts it. Its tooltip says when the
// program's own stream is not at full volume or is muted in the server's mixer, where a
// person who hears too little or nothing would look.

#include <QString>
#include <optional>
#include <string>

#include "core/sound_service.h"

class QPushButton;

namespace tonvara {

class MixerButton {
public:
    explicit MixerButton(QPushButton* VolumeMixerButton);

    // Finds the mixer; when found, gives the button its glyph and shows it.
    void SetUpMixerButton();
    // Starts the mixer found, a new independent process each time; nothing is reported.
    void launch() const;
    // The tooltip for the stream's level (empty: no stream, nothing to say).
    void showStreamLevel(const std::optional<SoundService::StreamLevel>& level);

private:
    QPushButton* m_button;
    // The tooltip the layout gives the button, which stays while the level is full.
    QString m_toolTip;
    // Absolute path of the mixer found, empty when none.
    std::string m_mixerPath;
};

} // namespace tonvara
