#include "widgets/image_control.h"

#include <QPainter>
#include <cmath>

namespace tonvara {

ImageControl::ImageControl(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void ImageControl::setPicture(const QImage& picture)
{
    m_picture = picture;
    update();
}

QImage& ImageControl::surface()
{
    if (m_surface.isNull()) {
        const qreal ratio = devicePixelRatioF();
        m_surface = QImage(static_cast<int>(std::lround(width() * ratio)),
                           static_cast<int>(std::lround(height() * ratio)), QImage::Format_RGB32);
        m_surface.fill(Qt::white);
    }
    return m_surface;
}

void ImageControl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (!m_surface.isNull()) {
        // The surface is in device pixels: one column per sample frame on screen.
        const qreal ratio = devicePixelRatioF();
        painter.scale(1 / ratio, 1 / ratio);
        painter.drawImage(QPoint(0, 0), m_surface);
    } else if (!m_picture.isNull())
        painter.drawImage(QPoint(0, 0), m_picture);
}

} // namespace tonvara
