#include "window/waveform_preview.h"

#include <QPainter>
#include <QPolygon>

#include "core/preview_geometry.h"
#include "widgets/image_control.h"

namespace tonvara {

namespace {

QPolygon polygonOf(const std::vector<TracePoint>& points)
{
    QPolygon polygon(static_cast<int>(points.size()));
    for (int i = 0; i < polygon.size(); ++i)
        polygon.setPoint(i, points[static_cast<std::size_t>(i)].x,
                         points[static_cast<std::size_t>(i)].y);
    return polygon;
}

QImage backgroundPicture()
{
    QImage picture(BackgroundWidth, BackgroundHeight, QImage::Format_RGB32);
    for (int y = 0; y < BackgroundHeight; ++y)
        for (int x = 0; x < BackgroundWidth; ++x)
            picture.setPixel(x, y, backgroundIsBlack(x, y) ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    return picture;
}

} // namespace

WaveformPreview::WaveformPreview(ImageControl* FImage, ImageControl* BgImage)
    : m_FImage(FImage), m_BgImage(BgImage)
{
    m_BgImage->setPicture(backgroundPicture());
}

void WaveformPreview::PaintPreviewBackground()
{
    // The picture covers only its own pixels; the rest of the surface keeps what was
    // drawn there.
    QPainter painter(&m_FImage->surface());
    painter.drawImage(QPoint(0, 0), m_BgImage->picture());
    painter.end();
    m_FImage->surfaceChanged();
}

std::int32_t WaveformPreview::MeasurePreviewColumns() const
{
    return m_FImage->surface().width() + 1;
}

void WaveformPreview::DrawWaveform(std::span<const std::uint8_t> SampleBuffer, std::int32_t columns)
{
    PaintPreviewBackground();
    if (SampleBuffer.empty())
        return;
    QPainter painter(&m_FImage->surface());
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(QColor(0, 0, 255), 0));
    painter.drawPolyline(polygonOf(tracePoints(SampleBuffer, columns, TraceChannel::Left)));
    // The right trace comes last, so it lies on top where the two meet.
    painter.setPen(QPen(QColor(255, 0, 0), 0));
    painter.drawPolyline(polygonOf(tracePoints(SampleBuffer, columns, TraceChannel::Right)));
    painter.end();
    m_FImage->surfaceChanged();
}

} // namespace tonvara
