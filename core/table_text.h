// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <span>
#include <string>

namespace tonvara {

// The grid's seven columns: the row number, then frequency, volume and phase of the
// left and of the right channel.
inline constexpr int TableColumnCount = 7;

// The seven cell texts of one captured row, in column order (UTF-8).
using TableRow = std::array<std::string, TableColumnCount>;

// The table as clipboard text: one line per row, its seven cells separated by TABs and
// ended by CR LF (the last line too), then three NULs, also when there are no rows.
// Cells are copied as they are: nothing is quoted, escaped or trimmed.
std::string BuildTableText(std::span<const TableRow> rows);

} // namespace tonvara
