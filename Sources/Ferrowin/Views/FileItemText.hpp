#pragma once
// The text of every column key for an item, shared by the grid caption and the list cells, and
// the date rules of the views. The list columns themselves, their titles and widths.

#include "Model/FileItem.hpp"
#include "Model/SortOrder.hpp"

#include <QDateTime>
#include <QTimeZone>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace ferrowin {

struct ListColumn {
    std::string_view key;
    std::string_view title; // looked up with L
    int width;
};

// The list columns in their initial order: the twelve of every folder, then the two the Trash
// shows beside them.
const std::array<ListColumn, 14>& listColumns();
// The columns of the Trash alone: where each item was trashed from, and when.
bool isTrashColumn(std::string_view key) noexcept;
// The column position of a key, or -1 for an unknown key.
int listColumnIndex(std::string_view key);
// The sort key a column's header sorts by. None for the Trash's columns: a stored sort order
// holds one of the sort keys alone, so their headers offer no sort.
std::optional<SortKey> listColumnSortKey(std::string_view key);

namespace FileViewText {

// The text of column `key` for the item; empty for an unknown key. Keys compare as exact text.
std::string text(const FileItem& item, std::string_view key, bool detailedDates,
                 const QDateTime& now = QDateTime::currentDateTime());
// A date as shown in the views: detailed, or relative to today ("Today at …", "Yesterday at …")
// and the date alone for any other day.
std::string dateText(double seconds, bool detailed,
                     const QDateTime& now = QDateTime::currentDateTime());
// The permissions column's tool tip: the symbolic text, " · " and four octal digits, a line
// break and the path.
std::string permissionsToolTip(const FileItem& item);

} // namespace FileViewText
} // namespace ferrowin
