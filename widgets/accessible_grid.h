// SPDX-License-Identifier: MIT
#pragma once

// The string grid as assistive technologies meet it: a table whose first column is the
// row numbers.
//
// Qt's own table interface keeps the row numbers (the vertical header) out of the
// table's columns: they are only the rows' headers. Orca, arrowing up or down, reads the
// new row's cells from the first column to the last (as it does by default) and then
// leaves the row headers out; arrowing left or right it names a row's header only when
// the row changes, which it then does not. So it never spoke a row's number. Here the
// row numbers are the table's column 0 (still with the role of row headers, and each
// cell's row header), so a row is read with its number first, as the grid shows it.
// The children keep the order Qt's item views count in when they report the focus: the
// corner, the column headers, then each row's header followed by its cells.

class QAccessibleInterface;

namespace tonvara {

class StringGrid;

QAccessibleInterface* newStringGridAccessible(StringGrid* grid);

} // namespace tonvara
