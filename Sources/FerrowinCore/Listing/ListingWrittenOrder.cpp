/*
 * Keeps rows in memory in a sort order and returns their places in it. Each added row becomes a
 * small record whose key and path lie in one shared buffer. The rows before sorted_ are in the
 * order of sortedFor_ and later ones lie as they came, so a repeated request with the same sort
 * only has to work in the new rows.
 */
#include "Listing/ListingWrittenOrder.hpp"

#include "Listing/SortedRuns.hpp"
#include "Text/ItemOrder.hpp"

#include <algorithm>

namespace ferrowin {

// At the row limit it returns false and stores nothing.
bool ListingWrittenOrder::add(std::int64_t place, const FileItem& item) {
    if (rows_.size() >= maximumRows)
        return false;
    const std::string_view key = collationKey(item, CollatedText::name);
    const std::string_view path = item->path;
    Row row;
    row.place = place;
    // Must be read before the append, as it is where this row's key begins; the path follows
    // directly.
    row.at = bytes_.size();
    row.keySize = static_cast<std::uint32_t>(key.size());
    row.pathSize = static_cast<std::uint32_t>(path.size());
    row.directory = item->isDirectory;
    row.hidden = item->hidden;
    bytes_.append(key).append(path);
    rows_.push_back(row);
    return true;
}

// Descending order reverses the keys only: folders still come first, and equal keys still fall
// back to ascending paths.
bool ListingWrittenOrder::before(const FileSortOrder& sort, const Row& a,
                                 const Row& b) const noexcept {
    if (sort.foldersFirst && a.directory != b.directory)
        return a.directory;
    // Byte order, as SQLite compares the key's blobs.
    if (const int keys = key(a).compare(key(b)); keys != 0)
        return sort.ascending ? keys < 0 : keys > 0;
    return comparePaths(path(a), path(b)) < 0;
}

std::vector<std::int64_t> ListingWrittenOrder::places(const FileSortOrder& sort, bool hidden) {
    const auto less = [&](const Row& a, const Row& b) { return before(sort, a, b); };
    const auto middle = rows_.begin() + static_cast<std::ptrdiff_t>(sorted_);
    // Another sort makes the kept order useless, so everything is sorted again.
    if (sort != sortedFor_) {
        std::sort(rows_.begin(), rows_.end(), less);
    } else if (middle != rows_.end()) {
        // The rows of one snapshot's interval are few beside those kept: a galloping merge
        // compares each with a few kept rows instead of passing every kept row by.
        std::vector<Row> added(middle, rows_.end());
        std::sort(added.begin(), added.end(), less);
        rows_.erase(middle, rows_.end());
        std::vector<Row> merged;
        merged.reserve(rows_.size() + added.size());
        sortedruns::mergeRuns(rows_, added, less, [&](const Row& row) { merged.push_back(row); });
        rows_ = std::move(merged);
    }
    sorted_ = rows_.size();
    sortedFor_ = sort;
    std::vector<std::int64_t> shown;
    shown.reserve(rows_.size());
    // Hidden rows are sorted too and left out only here, so switching them on or off needs no new
    // sort.
    for (const Row& row : rows_)
        if (hidden || !row.hidden)
            shown.push_back(row.place);
    return shown;
}

} // namespace ferrowin
