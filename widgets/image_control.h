#pragma once

#include <QImage>
#include <QWidget>

namespace tonvara {

// An image control: shows its picture, or once drawn on, its drawing surface, at the
// top-left corner, unscaled. The surface is created at the control's size (in device
// pixels) the first time it is asked for, and keeps that size.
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
