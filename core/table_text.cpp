// SPDX-License-Identifier: MIT
#include "core/table_text.h"

namespace tonvara {

std::string BuildTableText(std::span<const TableRow> rows)
{
    std::size_t size = 3;
    for (const TableRow& row : rows)
        for (const std::string& cell : row)
            size += cell.size() + 1; // a TAB after each cell but the last, CR LF after it
    size += rows.size();

    std::string text;
    text.reserve(size);
    for (const TableRow& row : rows) {
        for (std::size_t c = 0; c + 1 < row.size(); ++c) {
            text += row[c];
            text += '\t';
        }
        text += row.back();
        text += "\r\n";
    }
    text.append(3, '\0');
    return text;
}

} // namespace tonvara
