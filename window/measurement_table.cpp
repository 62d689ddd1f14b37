// SPDX-License-Identifier: MIT
#include "window/measurement_table.h"

#include <QClipboard>
#include <QGuiApplication>
#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include "core/channel_pairs.h"
#include "core/table_text.h"
#include "widgets/string_grid.h"
#include "window/spoken_feedback.h"

namespace tonvara {

namespace {

// Row 0 of columns 1 to 6.
constexpr std::array<const char*, TableColumnCount - 1> HeaderTexts{
    "L Frequency", "L Volume", "L Phase", "R Frequency", "R Volume", "R Phase"};

// The field whose text a capture writes into each of columns 1 to 6: frequency, volume
// and phase, left then right.
constexpr std::array<int, TableColumnCount - 1> CapturedPairs{LeftFreq,  LeftVolume,  LeftPhase,
                                                              RightFreq, RightVolume, RightPhase};

// The header row and seven empty rows.
constexpr int EmptyTableRowCount = 8;

} // namespace

MeasurementTable::MeasurementTable(StringGrid* grid, std::int32_t& NextTableRow,
                                   FieldText fieldText)
    : m_grid(grid), m_nextTableRow(NextTableRow), m_fieldText(std::move(fieldText))
{
}

void MeasurementTable::InitMeasurementTable()
{
    // The row-number column is as wide as the largest row number from the start, so it
    // does not jump as rows are captured.
    m_grid->reserveFixedColumnFor(QString::number(std::numeric_limits<std::int32_t>::max()));
    m_nextTableRow = 1;
    for (int c = 1; c < TableColumnCount; ++c)
        m_grid->setCell(c, 0, QString::fromLatin1(HeaderTexts[static_cast<std::size_t>(c - 1)]));
}

std::int32_t MeasurementTable::capture()
{
    const std::int32_t r = m_nextTableRow;
    m_grid->setCell(0, r, QString::number(r));
    for (int c = 1; c < TableColumnCount; ++c)
        m_grid->setCell(c, r, m_fieldText(CapturedPairs[static_cast<std::size_t>(c - 1)]));
    ++m_nextTableRow;
    // One empty row always stays below the last captured one.
    if (m_nextTableRow > m_grid->gridRowCount() - 1)
        m_grid->setGridRowCount(m_nextTableRow + 1);
    tell(m_captureButton, QStringLiteral("Row %1 captured.").arg(r));
    return r;
}

void MeasurementTable::clear()
{
    // Dropping every row below the header and adding seven empty ones leaves what
    // emptying each cell and then cutting the grid to eight rows would, without
    // touching each of the cells of a long table.
    m_grid->setGridRowCount(1);
    m_grid->setGridRowCount(EmptyTableRowCount);
    m_nextTableRow = 1;
    tell(m_clearButton, QStringLiteral("Table cleared."));
}

std::string MeasurementTable::tableText() const
{
    const std::int32_t m = m_nextTableRow - 1;
    std::vector<TableRow> rows(static_cast<std::size_t>(std::max(m, 0)));
    for (std::int32_t i = 1; i <= m; ++i)
        for (int c = 0; c < TableColumnCount; ++c)
            rows[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(c)] =
                m_grid->cell(c, i).toStdString();
    return BuildTableText(rows);
}

void MeasurementTable::copyToClipboard() const
{
    const std::string text = tableText();
    // Readers of the clipboard's text stop at the first NUL: they get the rows alone,
    // or nothing for an empty table, which still replaces the previous content.
    const std::size_t length = std::min(text.find('\0'), text.size());
    QGuiApplication::clipboard()->setText(
        QString::fromUtf8(text.data(), static_cast<qsizetype>(length)), QClipboard::Clipboard);
    const std::int32_t rows = std::max(m_nextTableRow - 1, 0);
    tell(m_copyButton,
         rows == 1 ? QStringLiteral("1 row copied.") : QStringLiteral("%1 rows copied.").arg(rows));
}

void MeasurementTable::setFeedbackButtons(QWidget* capture, QWidget* clear, QWidget* copy)
{
    m_captureButton = {capture, capture->accessibleDescription()};
    m_clearButton = {clear, clear->accessibleDescription()};
    m_copyButton = {copy, copy->accessibleDescription()};
}

void MeasurementTable::tell(const FeedbackButton& target, const QString& news)
{
    if (target.button)
        announceDescription(target.button, news + QLatin1Char(' ') + target.description);
}

} // namespace tonvara
