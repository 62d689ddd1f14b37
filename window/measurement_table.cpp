// The measurement table: captured rows in the grid, clear, and copy to the clipboard.
// The grid is the only store of the rows: the copy reads the cells back.

#include <QClipboard>
#include <QGuiApplication>
#include <algorithm>
#include <array>
#include <vector>

#include "widgets/float_spin_edit.h"
#include "widgets/string_grid.h"
#include "core/table_text.h"
#include "window/main_form.h"
#include "ui_main_form.h"

using namespace tonvara;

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

void TMainForm::InitMeasurementTable() {
    m_state.NextTableRow = 1;
    for (int c = 1; c < TableColumnCount; ++c)
        ui->AudiogramStringGrid->SetCells(c, 0, QString::fromLatin1(HeaderTexts[c - 1]));
}

void TMainForm::CaptureDataPointToTableButtonClick() {
    StringGrid* grid = ui->AudiogramStringGrid;
    const std::int32_t r = m_state.NextTableRow;
    grid->SetCells(0, r, QString::number(r));
    for (int c = 1; c < TableColumnCount; ++c)
        grid->SetCells(c, r, field(CapturedPairs[static_cast<std::size_t>(c - 1)])->text());
    ++m_state.NextTableRow;
    // One empty row always stays below the last captured one.
    if (m_state.NextTableRow > grid->RowCount() - 1)
        grid->SetRowCount(m_state.NextTableRow + 1);
}

void TMainForm::ClearTableButtonClick() {
    // Dropping every row below the header and adding seven empty ones leaves what
    // emptying each cell and then cutting the grid to eight rows would, without
    // touching each of the cells of a long table.
    StringGrid* grid = ui->AudiogramStringGrid;
    grid->SetRowCount(1);
    grid->SetRowCount(EmptyTableRowCount);
    m_state.NextTableRow = 1;
}

void TMainForm::CopyTableToClipboardButtonClick() {
    const StringGrid* grid = ui->AudiogramStringGrid;
    const std::int32_t m = m_state.NextTableRow - 1;
    std::vector<TableRow> rows(static_cast<std::size_t>(std::max(m, 0)));
    for (std::int32_t i = 1; i <= m; ++i)
        for (int c = 0; c < TableColumnCount; ++c)
            rows[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(c)] =
                grid->Cells(c, i).toStdString();
    const std::string text = BuildTableText(rows);
    // Readers of the clipboard's text stop at the first NUL: they get the rows alone,
    // or nothing for an empty table, which still replaces the previous content.
    const std::size_t length = std::min(text.find('\0'), text.size());
    QGuiApplication::clipboard()->setText(
        QString::fromUtf8(text.data(), static_cast<qsizetype>(length)), QClipboard::Clipboard);
}
