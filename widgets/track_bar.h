// SPDX-License-Identifier: MIT
#pragma once

#include <QSlider>
#include <functional>

namespace tonvara {

// A horizontal slider with tick marks below the track, arrow-key step 1 and page step 2.
// OnChange is a plain callable the window can detach and attach. Writing a position
// clamps it into the range; an equal position raises nothing; a new one raises OnChange
// synchronously. The user's drags and keys raise OnChange once per new position.
class TrackBar : public QSlider {
    Q_OBJECT

public:
    using ChangeHandler = std::function<void()>;

    explicit TrackBar(QWidget* parent = nullptr);

    int position() const { return value(); }
    // Programmatic write; an error raised by OnChange propagates to the caller.
    void setPosition(int position);

    void setOnChange(ChangeHandler handler) { m_onChange = std::move(handler); }
    bool hasOnChange() const { return static_cast<bool>(m_onChange); }

private:
    ChangeHandler m_onChange;
};

} // namespace tonvara
