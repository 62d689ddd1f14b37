// SPDX-License-Identifier: MIT
#include "widgets/track_bar.h"

#include <algorithm>

#include "widgets/error_reporter.h"

namespace tonvara {

// Runs one change callback by two routes: user moves reach it through valueChanged under guarded,
// while setPosition calls it directly.
TrackBar::TrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent)
{
    setTickPosition(QSlider::TicksBelow);
    setSingleStep(1);
    setPageStep(2);
    connect(this, &QSlider::valueChanged, this, [this] {
        guarded([this] {
            if (m_onChange)
                m_onChange();
        });
    });
}

void TrackBar::setPosition(int position)
{
    const int clamped = std::clamp(position, minimum(), maximum());
    if (clamped == value())
        return;
    // Blocked so that the lambda connected above does not run the callback as well and catch its
    // errors.
    const bool wasBlocked = blockSignals(true);
    setValue(clamped);
    blockSignals(wasBlocked);
    if (m_onChange)
        m_onChange();
}

} // namespace tonvara
