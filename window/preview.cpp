// The waveform preview: the background picture, then the blue left and the red right
// trace of the newest SampleBuffer, one column per sample frame.

#include <QPainter>
#include <QPolygon>

#include "core/preview_geometry.h"
#include "widgets/image_control.h"
#include "window/main_form.h"
#include "ui_main_form.h"

using namespace tonvara;

namespace {

QPolygon polygonOf(const std::vector<TracePoint>& points)
{
    QPolygon polygon(static_cast<int>(points.size()));
    for (int i = 0; i < polygon.size(); ++i)
        polygon.setPoint(i, points[static_cast<std::size_t>(i)].x,
                         points[static_cast<std::size_t>(i)].y);
    return polygon;
}

} // namespace

void TMainForm::PaintPreviewBackground()
{
    // The first use of the surface creates it at the control's size. The picture covers
    // only its own pixels; the rest of the surface keeps what was drawn there.
    QPainter painter(&ui->FImage->surface());
    painter.drawImage(QPoint(0, 0), ui->BgImage->picture());
    painter.end();
    ui->FImage->surfaceChanged();
}

void TMainForm::MeasurePreviewColumns()
{
    // The right edge of the surface plus one: the last point lies just beyond it.
    m_state.PreviewColumns = ui->FImage->surface().width() + 1;
}

void TMainForm::DrawWaveform()
{
    PaintPreviewBackground();
    if (m_state.SampleBuffer.empty())
        return;
    QPainter painter(&ui->FImage->surface());
    painter.setRenderHint(QPainter::Antialiasing, false);
    const int columns = m_state.PreviewColumns;
    painter.setPen(QPen(QColor(0, 0, 255), 0));
    painter.drawPolyline(polygonOf(tracePoints(m_state.SampleBuffer, columns, TraceChannel::Left)));
    // The right trace comes last, so it lies on top where the two meet.
    painter.setPen(QPen(QColor(255, 0, 0), 0));
    painter.drawPolyline(
        polygonOf(tracePoints(m_state.SampleBuffer, columns, TraceChannel::Right)));
    painter.end();
    ui->FImage->surfaceChanged();
}
