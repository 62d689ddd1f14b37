// SPDX-License-Identifier: MIT
#include "widgets/string_grid.h"

#include <QEvent>
#include <QHeaderView>
#include <QStyle>
#include <QStyleOptionHeader>
#include <algorithm>

#include "widgets/accessible_widgets.h"

namespace tonvara {

// Presents a QTableWidget as a grid whose coordinates include the fixed row and column. The fixed
// cells live in the header items, so cell and setCell choose between header and table and subtract
// 1 from the coordinates. Handlers on the model's insert signals give new rows and columns blank
// headers. The text kept by reserveFixedColumnFor is measured at once and again whenever
// changeEvent sees a new font or style.
StringGrid::StringGrid(QWidget* parent) : QTableWidget(parent)
{
    installAccessibleInterfaces();
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Clicking a clickable header section would select its whole column or row.
    horizontalHeader()->setSectionsClickable(false);
    verticalHeader()->setSectionsClickable(false);
    verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
    // A fixed row cell that was never set is empty, not numbered by the header view.
    connect(model(), &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { blankNewRowHeaders(first, last); });
    connect(model(), &QAbstractItemModel::columnsInserted, this,
            [this](const QModelIndex&, int first, int last) {
                for (int c = first; c <= last; ++c)
                    if (!horizontalHeaderItem(c))
                        setHorizontalHeaderItem(c, new QTableWidgetItem(QString()));
            });
}

void StringGrid::reserveFixedColumnFor(const QString& widest)
{
    m_widestFixedText = widest;
    applyFixedColumnWidth();
}

void StringGrid::applyFixedColumnWidth()
{
    if (m_widestFixedText.isEmpty())
        return;
    QHeaderView* header = verticalHeader();
    QStyleOptionHeader option;
    // Copies the header's state and font metrics, which the style uses to measure the text.
    option.initFrom(header);
    option.orientation = Qt::Vertical;
    option.text = m_widestFixedText;
    const QSize needed =
        header->style()->sizeFromContents(QStyle::CT_HeaderSection, &option, QSize(), header);
    // Only a minimum, so a wider text can still widen the column.
    header->setMinimumWidth(needed.width());
}

void StringGrid::changeEvent(QEvent* event)
{
    QTableWidget::changeEvent(event);
    // A new font or style measures the widest text anew.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        applyFixedColumnWidth();
}

void StringGrid::blankNewRowHeaders(int first, int last)
{
    // Both ends are inclusive, as rowsInserted reports them, and a header item already present is
    // kept.
    for (int r = first; r <= last; ++r)
        if (!verticalHeaderItem(r))
            setVerticalHeaderItem(r, new QTableWidgetItem(QString()));
}

void StringGrid::setGridRowCount(int rows)
{
    // The fixed row always remains: 5 gives 4 scrolling rows, while 0 or a negative count gives
    // none.
    setRowCount(std::max(rows, 1) - 1);
}

QString StringGrid::cell(int column, int row) const
{
    const QTableWidgetItem* item = nullptr;
    if (row == 0 && column == 0)
        return QString(); // the corner is never set
    if (row == 0)
        item = horizontalHeaderItem(column - 1);
    else if (column == 0)
        item = verticalHeaderItem(row - 1);
    else
        item = this->item(row - 1, column - 1);
    // Cell (2, 3) reads table item (2, 1); a position without an item gives the empty text.
    return item ? item->text() : QString();
}

void StringGrid::setCell(int column, int row, const QString& text)
{
    // The corner is never set; a cell outside the grid is not stored (Qt would drop
    // the item without deleting it).
    if ((row == 0 && column == 0) || row < 0 || column < 0 || row >= gridRowCount() ||
        column >= gridColumnCount())
        return;
    // The table takes ownership of the item and deletes the one it replaces.
    auto* item = new QTableWidgetItem(text);
    if (row == 0)
        setHorizontalHeaderItem(column - 1, item);
    else if (column == 0)
        setVerticalHeaderItem(row - 1, item);
    else
        setItem(row - 1, column - 1, item);
}

} // namespace tonvara
