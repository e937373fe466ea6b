#pragma once
// The column state of the two lists: the plain table and the outline carry the same twelve
// columns in the same logical order, and the one on show takes over the other's order, hidden
// columns and widths, so that both show one set of columns.

#include <string>
#include <vector>

class QHeaderView;

namespace ferrowin::FileListHeaders {

// Every column's initial width and resizing, and the header's own behaviour.
void prepare(QHeaderView& header);
// Moves each requested key to its position (unknown keys count for positions and move
// nothing) and hides every column but "name" and the requested ones.
void apply(QHeaderView& header, const std::vector<std::string>& columns);
// The keys of the shown columns in their order.
std::vector<std::string> shownKeys(const QHeaderView& header);
// Every column in the header's order, shown or hidden.
struct ColumnState {
    std::string key;
    bool hidden = false;
};
std::vector<ColumnState> columns(const QHeaderView& header);
// Gives `to` the order and hidden columns of `from`, and with `widths` its widths.
void copy(const QHeaderView& from, QHeaderView& to, bool widths);

} // namespace ferrowin::FileListHeaders
