#pragma once
// The name order of the rows a writer inserted while a folder is read, kept beside the table so
// that the reader of each snapshot pages it without sorting the table again: the rows written
// since the last snapshot are sorted alone and merged into the order kept, and all of them are
// sorted only when the order asked for changes. Only what the table's order compares is kept:
// the folder flag, the name's collation key and the path, in one buffer.

#include "Model/FileItem.hpp"
#include "Model/SortOrder.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowin {

class ListingWrittenOrder {
public:
    // Only the name order is kept; for any other the reader sorts.
    static bool keeps(const FileSortOrder& sort) noexcept { return sort.key == SortKey::name; }

    // Each row kept costs about 100 bytes; past this many the readers sort, as for any order
    // not kept.
    static constexpr std::size_t maximumRows = 262'144;

    // A row inserted at `place`; false when the order is full. The writer stops keeping the order
    // then, or when a row is updated.
    bool add(std::int64_t place, const FileItem& item);
    // The places of the shown rows in the order, every row added so far merged in.
    std::vector<std::int64_t> places(const FileSortOrder& sort, bool hidden);

private:
    struct Row {
        std::int64_t place = 0;
        std::size_t at = 0; // the key's first byte in bytes_, the path after it
        std::uint32_t keySize = 0;
        std::uint32_t pathSize = 0;
        bool directory = false;
        bool hidden = false;
    };
    std::string_view key(const Row& row) const noexcept {
        return {bytes_.data() + row.at, row.keySize};
    }
    std::string_view path(const Row& row) const noexcept {
        return {bytes_.data() + row.at + row.keySize, row.pathSize};
    }
    // The table's order: folders first when asked (in both directions), the key's bytes in the
    // order's direction, then the path.
    bool before(const FileSortOrder& sort, const Row& a, const Row& b) const noexcept;

    std::string bytes_;
    std::vector<Row> rows_;
    // rows_ up to `sorted_` are in the order of `sortedFor_`.
    std::size_t sorted_ = 0;
    FileSortOrder sortedFor_;
};

} // namespace ferrowin
