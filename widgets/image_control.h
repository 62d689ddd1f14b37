// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QWidget>

namespace tonvara {

// An image control: shows its picture, or once drawn on, its drawing surface, at the
// top-left corner. The surface is created at the control's size in the 96 dpi design's
// pixels (device-independent pixels) the first time it is asked for, and keeps that
// size. At a device pixel ratio r each of its pixels shows as an r x r block, without
// smoothing, so the control looks the same on every screen, only larger.
class ImageControl : public QWidget {
    Q_OBJECT

public:
    explicit ImageControl(QWidget* parent = nullptr);

    void setPicture(const QImage& picture);
    const QImage& picture() const { return m_picture; }

    // The drawing surface; call surfaceChanged() after drawing on it.
    QImage& surface();
    bool hasSurface() const { return !m_surface.isNull(); }
    void surfaceChanged() { update(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_picture;
    QImage m_surface;
};

} // namespace tonvara
