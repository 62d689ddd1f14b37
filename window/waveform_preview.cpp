// SPDX-License-Identifier: MIT
#include "window/waveform_preview.h"

#include <QPainter>

#include "core/preview_geometry.h"
#include "widgets/image_control.h"

namespace tonvara {

namespace {

// Every pixel of the trace that lies on the surface. Qt's own polyline leaves out a few
// points where a line's end meets the next line's start, so the pixels are set here,
// straight into the surface's lines (32-bit RGB, ImageControl::surface): setPixel checks the
// format and the sharing of the image at each of the thousands of pixels, and the preview is
// drawn at every change, many a second when a script sends them.
void paintTrace(QImage& surface, std::span<const std::uint8_t> SampleBuffer, std::int32_t columns,
                TraceChannel channel, QRgb colour)
{
    const std::vector<TracePoint> points = tracePoints(SampleBuffer, columns, channel);
    const int width = surface.width();
    const int height = surface.height();
    uchar* const lines = surface.bits();
    const qsizetype stride = surface.bytesPerLine();
    for (const TracePoint& pixel : tracePixels(points))
        if (pixel.x >= 0 && pixel.x < width && pixel.y >= 0 && pixel.y < height)
            reinterpret_cast<QRgb*>(lines + pixel.y * stride)[pixel.x] = colour;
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
    QImage& surface = m_FImage->surface();
    paintTrace(surface, SampleBuffer, columns, TraceChannel::Left, qRgb(0, 0, 255));
    // The right trace comes last, so it lies on top where the two meet.
    paintTrace(surface, SampleBuffer, columns, TraceChannel::Right, qRgb(255, 0, 0));
    m_FImage->surfaceChanged();
}

} // namespace tonvara
