// SPDX-License-Identifier: MIT
#include "widgets/image_control.h"

#include <QAccessibleWidget>
#include <QPainter>

namespace tonvara {

namespace {

// A screen reader presents an image control as a picture with its name and description.
QAccessibleInterface* accessibleImage(const QString& className, QObject* object)
{
    if (className == QLatin1String("tonvara::ImageControl") && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Graphic);
    return nullptr;
}

} // namespace

ImageControl::ImageControl(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(accessibleImage);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
}

void ImageControl::setPicture(const QImage& picture)
{
    m_picture = picture;
    update();
}

QImage& ImageControl::surface()
{
    if (m_surface.isNull()) {
        m_surface = QImage(size(), QImage::Format_RGB32);
        m_surface.fill(Qt::white);
    }
    return m_surface;
}

void ImageControl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Nearest pixel, never smoothed: the picture's dots stay single crisp cells however
    // large the ratio makes them. Qt paints the window anew at the new ratio when it moves
    // to another screen, so nothing here depends on the screen.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    const QImage& shown = m_surface.isNull() ? m_picture : m_surface;
    if (!shown.isNull())
        painter.drawImage(QRect(QPoint(0, 0), shown.size()), shown);
}

} // namespace tonvara
