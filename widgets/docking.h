// SPDX-License-Identifier: MIT
#pragma once

class QWidget;

namespace tonvara {

// Keeps the controls that the layout file marks with the dynamic property "align"
// ("client", "top" or "bottom") docked to their parent as the parent resizes: "client"
// fills the parent inside its frame, "top" and "bottom" keep their height and span the
// parent's width at its top or bottom edge; "bottom" with the property "anchorTop" set
// also keeps its designed top, so it stretches. Every other control keeps its place.
void applyDocking(QWidget* root);

} // namespace tonvara
