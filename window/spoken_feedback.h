// SPDX-License-Identifier: MIT
#pragma once

// Changes of a control's accessible name or description that a screen reader speaks.
//
// Qt 6.4's AT-SPI bridge reports a new name or description with the object itself as the
// event's data instead of the new text, so Orca, which speaks that data, says nothing.
// These functions make the change through Qt as usual and then report it once more on
// the same accessibility bus connection, with the text, as AT-SPI defines the event.

class QString;
class QWidget;

namespace tonvara {

// Tells the screen reader `widget`'s accessible name after a change (a button's caption).
void announceNameChange(QWidget* widget);

// Sets `widget`'s accessible description and tells the screen reader the new text, also
// when it is the same as before (the same news again).
void announceDescription(QWidget* widget, const QString& description);

} // namespace tonvara
