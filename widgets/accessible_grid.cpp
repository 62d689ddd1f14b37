// SPDX-License-Identifier: MIT
#include "widgets/accessible_grid.h"

#include <QAccessibleWidget>
#include <QHash>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPointer>
#include <utility>

#include "widgets/string_grid.h"

namespace tonvara {

namespace {

// One child of the grid's table: the corner, a column header, a row header (the table's
// column 0) or a data cell. `row` and `column` count Qt's scrolling cells (-1 where the
// child has none); the grid's own (column, row) of the text is one more of each.
class GridChildAccessible : public QAccessibleInterface, public QAccessibleTableCellInterface {
public:
    // The kind decides which coordinates count: a column header uses just its column, a row header
    // just its row, a cell both, the corner neither. child() picks the kind from the child index.
    enum class Kind { Corner, ColumnHeader, RowHeader, Cell };

    // Keeps the place but no text or geometry; those are read from the grid at the time of asking,
    // so a change of data needs no new child.
    GridChildAccessible(StringGrid* grid, Kind kind, int row, int column)
        : m_grid(grid), m_kind(kind), m_row(row), m_column(column)
    {
    }

    // A reader may hold a child while the grid shrinks or goes away, so the place is checked
    // against the present counts. text(), rect() and state() ask here before they touch the grid.
    bool isValid() const override
    {
        if (!m_grid)
            return false;
        switch (m_kind) {
        case Kind::Corner:
            return true;
        // Just the column is compared, so column headers stay valid in a grid without rows.
        case Kind::ColumnHeader:
            return m_column < m_grid->columnCount();
        case Kind::RowHeader:
            return m_row < m_grid->rowCount();
        case Kind::Cell:
            return m_row < m_grid->rowCount() && m_column < m_grid->columnCount();
        }
        return false;
    }
    // A cell has no QObject of its own, so it is known to Qt by the id it gets on registration in
    // child().
    QObject* object() const override { return nullptr; }
    // The window handle can be null as well, as long as the top-level widget has no native window.
    QWindow* window() const override { return m_grid ? m_grid->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override
    {
        // Gives the interface Qt has cached for the grid, which is why indexOfChild() can compare
        // it with its own address. A grid that is gone gives null.
        return QAccessible::queryAccessibleInterface(m_grid.data());
    }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }

    // Answers just the name; other kinds of text are empty. The grid's own row 0 and column 0 hold
    // the headers, so the cell at Qt row 0, column 1 reads cell(2, 1).
    QString text(QAccessible::Text t) const override
    {
        if (t != QAccessible::Name || !isValid())
            return QString();
        switch (m_kind) {
        case Kind::Corner:
            return QString();
        case Kind::ColumnHeader:
            return m_grid->cell(m_column + 1, 0);
        case Kind::RowHeader:
            return m_grid->cell(0, m_row + 1);
        case Kind::Cell:
            return m_grid->cell(m_column + 1, m_row + 1);
        }
        return QString();
    }
    void setText(QAccessible::Text, const QString&) override {}

    // In screen coordinates, as accessibility clients expect. Each kind is measured in the widget
    // that draws it and mapped from there.
    QRect rect() const override
    {
        if (!isValid())
            return QRect();
        const QHeaderView* rows = m_grid->verticalHeader();
        const QHeaderView* columns = m_grid->horizontalHeader();
        switch (m_kind) {
        case Kind::Corner:
            // The corner lies inside the frame, as wide as the row header and as high as the
            // column header.
            return QRect(m_grid->mapToGlobal(QPoint(m_grid->frameWidth(), m_grid->frameWidth())),
                         QSize(rows->width(), columns->height()));
        case Kind::ColumnHeader:
            // sectionViewportPosition() already takes scrolling into account, so the header moves
            // along with its cells.
            return QRect(
                columns->mapToGlobal(QPoint(columns->sectionViewportPosition(m_column), 0)),
                QSize(columns->sectionSize(m_column), columns->height()));
        case Kind::RowHeader:
            return QRect(rows->mapToGlobal(QPoint(0, rows->sectionViewportPosition(m_row))),
                         QSize(rows->width(), rows->sectionSize(m_row)));
        case Kind::Cell: {
            // visualRect() is relative to the viewport, not to the grid; mapping it through the
            // grid would shift it by the frame and the headers.
            const QRect local = m_grid->visualRect(m_grid->model()->index(m_row, m_column));
            return QRect(m_grid->viewport()->mapToGlobal(local.topLeft()), local.size());
        }
        }
        return QRect();
    }

    QAccessible::Role role() const override
    {
        switch (m_kind) {
        case Kind::Corner:
            return QAccessible::Pane;
        case Kind::ColumnHeader:
            return QAccessible::ColumnHeader;
        case Kind::RowHeader:
            return QAccessible::RowHeader;
        case Kind::Cell:
            return QAccessible::Cell;
        }
        return QAccessible::NoRole;
    }

    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        // Out of the grid's sight (scrolled away) is invisible, as Qt's cells are.
        const QRect shown(m_grid->mapToGlobal(QPoint(0, 0)), m_grid->size());
        if (!shown.intersects(rect()))
            s.invisible = true;
        s.disabled = !m_grid->isEnabled();
        // Headers and the corner have no model index, so the selection, focus and edit states
        // below are for data cells alone.
        if (m_kind != Kind::Cell)
            return s;
        const QModelIndex index = m_grid->model()->index(m_row, m_column);
        s.selected = m_grid->selectionModel()->isSelected(index);
        // Follows the view's current index, the same source focusChild() uses, so the two agree on
        // the cell.
        s.focused = m_grid->selectionModel()->currentIndex() == index;
        const Qt::ItemFlags flags = index.flags();
        if (flags & Qt::ItemIsSelectable) {
            s.selectable = true;
            s.focusable = true;
            s.extSelectable = m_grid->selectionMode() == QAbstractItemView::ExtendedSelection;
            s.multiSelectable = m_grid->selectionMode() == QAbstractItemView::MultiSelection;
        }
        // Both the item and the view must permit editing: an editable item in a view without edit
        // triggers is reported as read-only.
        s.editable = (flags & Qt::ItemIsEditable) &&
                     m_grid->editTriggers() != QAbstractItemView::NoEditTriggers;
        return s;
    }

    void* interface_cast(QAccessible::InterfaceType t) override
    {
        // The row numbers are cells of the table as well: its column 0.
        if (t == QAccessible::TableCellInterface &&
            (m_kind == Kind::Cell || m_kind == Kind::RowHeader))
            return static_cast<QAccessibleTableCellInterface*>(this);
        // The corner and column headers lie outside the table's rows and columns, so they offer no
        // cell interface.
        return nullptr;
    }

    // Table cell
    bool isSelected() const override { return state().selected; }
    QList<QAccessibleInterface*> columnHeaderCells() const override;
    QList<QAccessibleInterface*> rowHeaderCells() const override;
    // Table columns are one more than Qt's because the row numbers take column 0: Qt column 1 is
    // table column 2, and a row header answers 0.
    int columnIndex() const override { return m_kind == Kind::Cell ? m_column + 1 : 0; }
    // Not shifted, unlike the column: the column headers are no row of the table, so table row and
    // Qt row are the same.
    int rowIndex() const override { return m_row; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override { return parent(); }

    Kind kind() const { return m_kind; }
    int row() const { return m_row; }
    int column() const { return m_column; }

private:
    // Becomes null by itself when the grid is destroyed, which isValid(), window() and parent()
    // rely on.
    QPointer<StringGrid> m_grid;
    Kind m_kind;
    int m_row;
    int m_column;
};

// The grid: a table of rowCount() rows and columnCount() + 1 columns, column 0 holding
// the row numbers. Its children are made when first asked for and live until the grid's
// rows or columns change (or the grid goes), each with its id, so a screen reader meets
// the same object for the same cell every time.
class StringGridAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit StringGridAccessible(StringGrid* grid) : QAccessibleWidget(grid, QAccessible::Table) {}
    // The children have no QObject whose end would remove them from Qt's cache, so they must be
    // deleted here. This does not touch the grid, which may already be going away.
    ~StringGridAccessible() override { forgetChildren(); }

    StringGrid* grid() const { return static_cast<StringGrid*>(widget()); }

    void* interface_cast(QAccessible::InterfaceType t) override
    {
        // The cast comes before the conversion to void* because the table interface is a second
        // base class, at another address than the object itself.
        if (t == QAccessible::TableInterface)
            return static_cast<QAccessibleTableInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    // Children: the corner, the column headers, then per row its header and its cells;
    // the order in which the view numbers the cell it reports the focus on.
    int childCount() const override { return (grid()->rowCount() + 1) * childrenPerRow(); }
    // Returns the child already made for this index, or makes and registers one. With 3 columns
    // there are 4 children per row, so index 6 gives row 6 / 4 - 1 = 0 and column 6 % 4 - 1 = 1, a
    // data cell; index 4 gives row 0, column -1, that row's header.
    QAccessibleInterface* child(int index) const override
    {
        if (index < 0 || index >= childCount())
            return nullptr;
        // A missing key gives 0, which is no valid id. A stored id whose interface has been
        // deleted elsewhere gives null below, and a new child then replaces it.
        if (const QAccessible::Id id = m_children.value(index)) {
            if (QAccessibleInterface* known = QAccessible::accessibleInterface(id))
                return known;
        }
        const int row = index / childrenPerRow() - 1;
        const int column = index % childrenPerRow() - 1;
        using Kind = GridChildAccessible::Kind;
        const Kind kind = row < 0 ? (column < 0 ? Kind::Corner : Kind::ColumnHeader)
                                  : (column < 0 ? Kind::RowHeader : Kind::Cell);
        auto* made = new GridChildAccessible(grid(), kind, row, column);
        // Registration hands the object to Qt's cache, so it is later deleted through its id and
        // not with delete.
        m_children.insert(index, QAccessible::registerAccessibleInterface(made));
        return made;
    }
    // The reverse of child(): row 0, column 1 with 4 children per row gives 1 * 4 + 1 + 1 = 6, and
    // the corner's -1, -1 gives 0.
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        // The parent test also guards the cast below: the interfaces that name this table as
        // parent are taken to be its GridChildAccessible objects.
        if (!child || child->parent() != this)
            return -1;
        const auto* ours = static_cast<const GridChildAccessible*>(child);
        return (ours->row() + 1) * childrenPerRow() + ours->column() + 1;
    }
    // Finds the child under a screen point by asking the row header, the column header and the
    // viewport in turn, each in its own coordinates.
    QAccessibleInterface* childAt(int x, int y) const override
    {
        const QPoint global(x, y);
        const QHeaderView* rows = grid()->verticalHeader();
        const QHeaderView* columns = grid()->horizontalHeader();
        const QPoint inRows = rows->mapFromGlobal(global);
        const QPoint inColumns = columns->mapFromGlobal(global);
        const QPoint inCells = grid()->viewport()->mapFromGlobal(global);
        // A hidden header still has a rectangle, so visibility is tested first.
        if (rows->isVisible() && rows->rect().contains(inRows)) {
            const int row = rows->logicalIndexAt(inRows.y());
            // A negative section means the point lies beyond the last row. Otherwise the first
            // child of the row's group is its header.
            return row < 0 ? nullptr : child((row + 1) * childrenPerRow());
        }
        if (columns->isVisible() && columns->rect().contains(inColumns)) {
            const int column = columns->logicalIndexAt(inColumns.x());
            return column < 0 ? nullptr : child(column + 1);
        }
        if (grid()->viewport()->rect().contains(inCells)) {
            const QModelIndex index = grid()->indexAt(inCells);
            if (index.isValid())
                return child((index.row() + 1) * childrenPerRow() + index.column() + 1);
        }
        return nullptr;
    }
    // Null when there is no current cell; otherwise the index is built as in indexOfChild().
    QAccessibleInterface* focusChild() const override
    {
        const QModelIndex current = grid()->currentIndex();
        if (!current.isValid())
            return nullptr;
        return child((current.row() + 1) * childrenPerRow() + current.column() + 1);
    }

    // Table
    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    int rowCount() const override { return grid()->rowCount(); }
    int columnCount() const override { return grid()->columnCount() + 1; }
    // Takes table coordinates, where column 0 is the row header, so the column is added without a
    // further one: with 4 children per row, cellAt(0, 2) is child 6, the cell at Qt column 1.
    // Column headers cannot be reached this way.
    QAccessibleInterface* cellAt(int row, int column) const override
    {
        if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount())
            return nullptr;
        return child((row + 1) * childrenPerRow() + column);
    }
    QString columnDescription(int column) const override
    {
        // Column 0, the row numbers, has no description; the others give their header text from
        // the grid's row 0.
        return column >= 1 && column < columnCount() ? grid()->cell(column, 0) : QString();
    }
    QString rowDescription(int row) const override
    {
        return row >= 0 && row < rowCount() ? grid()->cell(0, row + 1) : QString();
    }
    // Counts the model's cells; row headers are not part of the selection even when their whole
    // row is selected.
    int selectedCellCount() const override
    {
        return int(grid()->selectionModel()->selectedIndexes().size());
    }
    QList<QAccessibleInterface*> selectedCells() const override
    {
        QList<QAccessibleInterface*> cells;
        for (const QModelIndex& index : grid()->selectionModel()->selectedIndexes())
            cells << cellAt(index.row(), index.column() + 1);
        return cells;
    }
    int selectedColumnCount() const override { return int(selectedColumns().size()); }
    int selectedRowCount() const override { return int(selectedRows().size()); }
    QList<int> selectedColumns() const override
    {
        QList<int> columns;
        // The selection model lists a column here when all its rows are selected, so a partly
        // selected column does not count. selectedRows() works likewise.
        for (const QModelIndex& index : grid()->selectionModel()->selectedColumns())
            columns << index.column() + 1;
        return columns;
    }
    QList<int> selectedRows() const override
    {
        QList<int> rows;
        for (const QModelIndex& index : grid()->selectionModel()->selectedRows())
            rows << index.row();
        return rows;
    }
    bool isColumnSelected(int column) const override
    {
        // Column 0 has no counterpart in the model and is answered with false before the shift
        // would make it -1.
        return column >= 1 && grid()->selectionModel()->isColumnSelected(column - 1);
    }
    bool isRowSelected(int row) const override
    {
        return grid()->selectionModel()->isRowSelected(row);
    }
    bool selectRow(int row) override
    {
        if (row < 0 || row >= rowCount())
            return false;
        grid()->selectRow(row);
        // True says that the row was in range and the request was passed to the view.
        return true;
    }
    bool selectColumn(int column) override
    {
        // Column 0 is refused, since the row numbers cannot be selected as a model column.
        if (column < 1 || column >= columnCount())
            return false;
        grid()->selectColumn(column - 1);
        return true;
    }
    bool unselectRow(int row) override
    {
        if (row < 0 || row >= rowCount())
            return false;
        const QModelIndex first = grid()->model()->index(row, 0);
        const QModelIndex last = grid()->model()->index(row, grid()->columnCount() - 1);
        // Deselects the range from the row's first to its last cell and leaves the rest of the
        // selection as it is.
        grid()->selectionModel()->select(QItemSelection(first, last),
                                         QItemSelectionModel::Deselect);
        return true;
    }
    bool unselectColumn(int column) override
    {
        if (column < 1 || column >= columnCount())
            return false;
        const QModelIndex first = grid()->model()->index(0, column - 1);
        const QModelIndex last = grid()->model()->index(grid()->rowCount() - 1, column - 1);
        grid()->selectionModel()->select(QItemSelection(first, last),
                                         QItemSelectionModel::Deselect);
        return true;
    }
    // Rows or columns came or went: every child may now stand for another place.
    void modelChange(QAccessibleTableModelChangeEvent* event) override
    {
        // Changed data leaves every child at its place, and texts are read afresh, so the children
        // can stay and keep their ids.
        if (event->modelChangeType() != QAccessibleTableModelChangeEvent::DataChanged)
            forgetChildren();
    }

private:
    // The stride of the index arithmetic. It changes with the column count, which gives old
    // indexes another meaning: index 4 is row 0's header with 3 columns, but a column header with
    // 4.
    int childrenPerRow() const { return grid()->columnCount() + 1; }
    // Deletes the child objects themselves, so pointers obtained from child() before this call
    // must not be used after it.
    void forgetChildren()
    {
        // The member is emptied before the first deletion, so the loop runs over a separate table
        // and no id about to be deleted can be found through m_children.
        const QHash<int, QAccessible::Id> children = std::exchange(m_children, {});
        for (const QAccessible::Id id : children)
            QAccessible::deleteAccessibleInterface(id);
    }

    // Mutable because child() is const yet fills it on demand. Ids are kept rather than pointers
    // so that a deleted child can be noticed.
    mutable QHash<int, QAccessible::Id> m_children; // child index -> its id
};

QList<QAccessibleInterface*> GridChildAccessible::columnHeaderCells() const
{
    QAccessibleInterface* grid = parent();
    // Row headers get an empty list: the column of row numbers is given no header cell.
    if (m_kind != Kind::Cell || !grid || !grid->tableInterface())
        return {};
    // The column headers follow the corner in the child order, so Qt column 1 is headed by child
    // 2.
    return {grid->child(m_column + 1)};
}

QList<QAccessibleInterface*> GridChildAccessible::rowHeaderCells() const
{
    // A row number is its own row's header: a reader asking the table for row r's
    // header is given the table's cell (r, 0).
    QAccessibleInterface* grid = parent();
    if ((m_kind != Kind::Cell && m_kind != Kind::RowHeader) || !grid || !grid->tableInterface())
        return {};
    // For a row header this leads back to its own place in the table, column 0 of its row.
    return {grid->tableInterface()->cellAt(m_row, 0)};
}

} // namespace

QAccessibleInterface* newStringGridAccessible(StringGrid* grid)
{
    // Makes a new object at each call and hands it over; the interface factory passes it on to Qt,
    // which caches it for the grid.
    return new StringGridAccessible(grid);
}

} // namespace tonvara
