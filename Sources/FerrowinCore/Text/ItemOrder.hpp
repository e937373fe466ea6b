#pragma once
// The one comparison of file items by a sort order, used wherever items are sorted: names, kind
// texts and paths collate (Text/Collation.hpp), and ties are broken by path, so the same items
// always come out in the same sequence.

#include "Model/FileItem.hpp"
#include "Model/SortOrder.hpp"
#include "Text/Collation.hpp"

#include <span>
#include <string_view>
#include <vector>

namespace ferrowin {

// True when a must stand before b; a strict weak order, usable by any sort. Items compare their
// texts by the collation keys they keep, in exactly the order of the collation.
bool ordered(const FileSortOrder& order, const FileItemFields& a, const FileItemFields& b);
bool ordered(const FileSortOrder& order, const FileItem& a, const FileItem& b);
// The same for a collated key, given the heads of both items' keys of its text.
bool ordered(const FileSortOrder& order, const FileItem::SortingKey& keyA, const FileItem& a,
             const FileItem::SortingKey& keyB, const FileItem& b);

// `ordered` as the comparison of a standard sort.
struct ItemOrder {
    FileSortOrder order;
    bool operator()(const FileItem& a, const FileItem& b) const { return ordered(order, a, b); }
};

// An item as a sort by a collated text compares it: the head of its key and the item.
struct KeyedItem {
    FileItem::SortingKey key;
    FileItem* item;
};

// `ordered` on keyed items, for the merges of sorted runs.
struct KeyedItemOrder {
    const FileSortOrder& order;
    bool operator()(const KeyedItem& a, const KeyedItem& b) const {
        return ordered(order, a.key, *a.item, b.key, *b.item);
    }
};

// Sorts keyed items, all keyed by the order's collated text, into the order `ordered` gives;
// items it finds equal keep their given sequence.
void sortKeyed(std::span<KeyedItem> rows, const FileSortOrder& order);

// Sorts items into the order `ordered` gives, items it finds equal in their given sequence: the
// result of std::stable_sort with ItemOrder. A collated order keys every item first.
void sortItems(std::vector<FileItem>& items, const FileSortOrder& order);

// The order of paths that breaks every tie: the plain canonical order, then, for paths that
// differ only in normalisation (two files on Linux), their bytes. <0, 0 (same bytes) or >0.
int comparePaths(std::string_view a, std::string_view b) noexcept;

// The comparison of two items by one key alone: <0, 0 or >0, without direction or tie-break.
int compareByKey(SortKey key, const FileItemFields& a, const FileItemFields& b);

// The item's collation key of one text and the head of it a sort reads, made by the collation
// at the first use and kept with the item.
inline std::size_t makeCollationKey(std::string_view text, std::span<char> out) {
    return text::collationKey(text, out);
}
inline std::string_view collationKey(const FileItem& item, CollatedText text) {
    return item.collationKey(text, makeCollationKey);
}
inline FileItem::SortingKey sortingKey(const FileItem& item, CollatedText text) {
    return item.sortingKey(text, makeCollationKey);
}

} // namespace ferrowin
