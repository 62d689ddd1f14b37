// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QTableWidget>

namespace tonvara {

// A string grid whose first row and first column are fixed: they are the table's
// header views, so they stay in view while the cells scroll. Cells are addressed as
// (column, row) with the fixed ones counted: cell(0, r) is row r's fixed cell,
// cell(c, 0) column c's. gridRowCount and gridColumnCount count them too, unlike Qt's
// rowCount and columnCount, which count the scrolling cells only. Every cell holds a
// text; one never set reads as the empty text.
class StringGrid : public QTableWidget {
    Q_OBJECT

public:
    explicit StringGrid(QWidget* parent = nullptr);

    int gridRowCount() const { return rowCount() + 1; }
    int gridColumnCount() const { return columnCount() + 1; }
    // Growing appends empty rows at the bottom; shrinking drops the bottom rows.
    void setGridRowCount(int rows);

    QString cell(int column, int row) const;
    // Only a cell of the grid can be set; other (column, row) pairs change nothing.
    void setCell(int column, int row, const QString& text);

    // Gives the fixed column the width that `widest` needs, so it does not change as
    // texts up to that width come and go.
    void reserveFixedColumnFor(const QString& widest);

protected:
    void changeEvent(QEvent* event) override;

private:
    void blankNewRowHeaders(int first, int last);
    void applyFixedColumnWidth();

    QString m_widestFixedText;
};

} // namespace tonvara
