#pragma once
// The lists' columns and sort order over the plain table's header and, once the outline has
// joined, the outline's: both carry the same columns, and the header of the list in use holds
// their order, hidden columns and widths. Changes made here raise the file area's `updating`
// flag, so that the headers' signals are not taken for the user's. Main thread only.

#include "Views/FileListHeaders.hpp"

#include "Model/SortOrder.hpp"

#include <string>
#include <vector>

class QHeaderView;

namespace ferrowin {

class OutlineRows;

class FileListColumns final {
public:
    FileListColumns(QHeaderView& table, OutlineRows& outline, bool& updating);

    // The columns shown, in their order, on both lists.
    void apply(const std::vector<std::string>& keys);
    // The list's order and hidden choice; both headers show the order.
    void setSort(FileSortOrder sort, bool hidden);
    const FileSortOrder& sort() const noexcept { return sort_; }
    bool hidden() const noexcept { return hidden_; }
    void showSortIndicator();
    // The outline joined: it takes the columns, the order and the hidden choice.
    void outlineJoined();
    // The list now in use (the outline when `outlineInUse`) takes over the column order, hidden
    // columns and widths of the one used before.
    void takeOver(bool outlineInUse);
    // The user moved a column of one list: the other follows.
    void tableColumnsMoved();
    void outlineColumnsMoved();

    // The columns of the list in use in their order, with whether each is hidden.
    std::vector<FileListHeaders::ColumnState> states(bool outlineInUse) const;
    // The keys of the shown columns of the list on show.
    std::vector<std::string> shownKeys(bool outlineOnShow) const;

private:
    template <typename Change>
    void quietly(Change change);

    QHeaderView& table_;
    OutlineRows& outline_;
    bool& updating_;
    std::vector<std::string> keys_;
    FileSortOrder sort_;
    bool hidden_ = false;
};

} // namespace ferrowin
