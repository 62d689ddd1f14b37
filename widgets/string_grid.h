#pragma once

#include <QString>
#include <QTableWidget>

// A string grid whose first row and first column are fixed: they are the table's
// header views, so they stay in view while the cells scroll. Cells are addressed as
// (column, row) with the fixed ones counted: Cells(0, r) is row r's fixed cell,
// Cells(c, 0) column c's, and RowCount and ColCount include them. Every cell holds a
// text; one never set reads as the empty text.
class StringGrid : public QTableWidget {
    Q_OBJECT

public:
    explicit StringGrid(QWidget* parent = nullptr);

    int RowCount() const { return rowCount() + 1; }
    int ColCount() const { return columnCount() + 1; }
    // Growing appends empty rows at the bottom; shrinking drops the bottom rows.
    void SetRowCount(int rows);

    QString Cells(int column, int row) const;
    // Only a cell of the grid can be set; other (column, row) pairs change nothing.
    void SetCells(int column, int row, const QString& text);

private:
    void blankNewRowHeaders(int first, int last);
};
