// SPDX-License-Identifier: MIT
#pragma once

// How our widgets meet assistive technologies (Orca through AT-SPI).
//
// Qt gives every plain QFrame the role of a border, which AT-SPI passes on as a frame,
// the role of a top-level window; a screen reader then takes each panel for a window that
// is not the active one and keeps silent about the focus inside it. Our panels are
// panes. The number field gets an interface of its own: Qt's spin box interface reads
// the value and range that QSpinBox keeps, which our field, holding only its text, does
// not have. The string grid's table has the row numbers as its first column
// (widgets/accessible_grid.h).

namespace tonvara {

// Installs the interface factory for our widgets; once per process, before the first
// interface of a window is asked for. Calling it again does nothing.
void installAccessibleInterfaces();

} // namespace tonvara
