/*
 * Keeps the plain table's header and the outline's header showing the same columns and sort order.
 * The last keys, sort and hidden choice are stored here, so that an outline joining later can be
 * given all of them. Header changes that would look like the user's run inside quietly, which
 * raises the shared updating flag.
 */
#include "Views/FileListColumns.hpp"

#include "Views/ExpandableList.hpp"
#include "Views/FileItemText.hpp"
#include "Views/OutlineRows.hpp"

#include <QHeaderView>

#include <utility>

namespace ferrowin {

FileListColumns::FileListColumns(QHeaderView& table, OutlineRows& outline, bool& updating)
    : table_(table), outline_(outline), updating_(updating) {}

template <typename Change>
void FileListColumns::quietly(Change change) {
    // The former value is restored rather than false, so a call made while the flag is already up
    // does not lower it for the outer change.
    const bool saved = std::exchange(updating_, true);
    change();
    updating_ = saved;
}

void FileListColumns::apply(const std::vector<std::string>& keys) {
    FileListHeaders::apply(table_, keys);
    keys_ = keys;
    outline_.applyColumns(keys);
}

void FileListColumns::setSort(FileSortOrder sort, bool hidden) {
    sort_ = sort;
    hidden_ = hidden;
    // Before the outline has joined, the values are only stored; outlineJoined hands them on.
    if (outline_.joined())
        outline_.list().setListOptions(sort, hidden);
    showSortIndicator();
}

void FileListColumns::showSortIndicator() {
    // A sort key without a column gives section -1, with which Qt marks no section.
    const int section = listColumnIndex(SortKeys::rawValue(sort_.key));
    const Qt::SortOrder order = sort_.ascending ? Qt::AscendingOrder : Qt::DescendingOrder;
    quietly([&] {
        table_.setSortIndicator(section, order);
        outline_.setSortIndicator(section, order);
    });
}

void FileListColumns::outlineJoined() {
    outline_.applyColumns(keys_);
    quietly([&] {
        outline_.setSortIndicator(table_.sortIndicatorSection(), table_.sortIndicatorOrder());
    });
    outline_.list().setListOptions(sort_, hidden_);
}

void FileListColumns::takeOver(bool outlineInUse) {
    quietly([&] { outline_.takeOverColumns(table_, outlineInUse); });
}

void FileListColumns::tableColumnsMoved() {
    quietly([&] { outline_.copyColumnsFrom(table_); });
}

void FileListColumns::outlineColumnsMoved() {
    // The false leaves the table's widths alone: a moved column changes order and visibility only.
    quietly([&] { FileListHeaders::copy(*outline_.list().outline()->header(), table_, false); });
}

std::vector<FileListHeaders::ColumnState> FileListColumns::states(bool outlineInUse) const {
    return FileListHeaders::columns(outlineInUse ? *outline_.list().outline()->header() : table_);
}

std::vector<std::string> FileListColumns::shownKeys(bool outlineOnShow) const {
    return FileListHeaders::shownKeys(outlineOnShow ? *outline_.list().outline()->header()
                                                    : table_);
}

} // namespace ferrowin
