#include "widgets/string_grid.h"

#include <QHeaderView>
#include <algorithm>

namespace tonvara {

StringGrid::StringGrid(QWidget* parent) : QTableWidget(parent)
{
    setEditTriggers(QAbstractItemView::NoEditTriggers);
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

void StringGrid::blankNewRowHeaders(int first, int last)
{
    for (int r = first; r <= last; ++r)
        if (!verticalHeaderItem(r))
            setVerticalHeaderItem(r, new QTableWidgetItem(QString()));
}

void StringGrid::setGridRowCount(int rows)
{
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
    return item ? item->text() : QString();
}

void StringGrid::setCell(int column, int row, const QString& text)
{
    // The corner is never set; a cell outside the grid is not stored (Qt would drop
    // the item without deleting it).
    if ((row == 0 && column == 0) || row < 0 || column < 0 || row >= gridRowCount() ||
        column >= gridColumnCount())
        return;
    auto* item = new QTableWidgetItem(text);
    if (row == 0)
        setHorizontalHeaderItem(column - 1, item);
    else if (column == 0)
        setVerticalHeaderItem(row - 1, item);
    else
        setItem(row - 1, column - 1, item);
}

} // namespace tonvara
