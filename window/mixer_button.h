// SPDX-License-Identifier: MIT
#pragma once

// The "Volume mixer" button: shown, with the mixer's icon, only when a desktop volume
// mixer is found on the search path; a click starts it.

#include <string>

class QPushButton;

namespace tonvara {

class MixerButton {
public:
    explicit MixerButton(QPushButton* VolumeMixerButton);

    // Finds the mixer; when found, gives the button its glyph and shows it.
    void SetUpMixerButton();
    // Starts the mixer found, a new independent process each time; nothing is reported.
    void launch() const;

private:
    QPushButton* m_button;
    // Absolute path of the mixer found, empty when none.
    std::string m_mixerPath;
};

} // namespace tonvara
