#pragma once
// One published view of one folder in one sort order and one hidden-items setting: an immutable
// value, copied freely between executors, sharing its rows and index with the snapshot it was
// derived from.

#include "Codec/Uuid.hpp"
#include "Listing/ListingRows.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowin {

class ListingPageSource;

// Path to position for every row of a list. Copies share one table, an open-addressing table
// of positions that reads the paths from the rows it was built from (and keeps alive), so it
// holds no copy of a path and costs a few bytes per row.
class ListingIndex {
public:
    ListingIndex() = default;
    // Paths must be unique within the rows.
    explicit ListingIndex(const ListingRows& rows);

    std::optional<std::int64_t> position(std::string_view path) const {
        return position(path, FileItem::hashOfPath(path));
    }
    // The position of the row's path, by the hash the row keeps.
    std::optional<std::int64_t> position(const FileItem& row) const {
        return position(row->path, row.pathHash());
    }
    bool contains(std::string_view path) const { return position(path).has_value(); }
    bool contains(const FileItem& row) const { return position(row).has_value(); }
    std::int64_t count() const noexcept { return table_ ? table_->rows.count() : 0; }
    bool isEmpty() const noexcept { return count() == 0; }

private:
    std::optional<std::int64_t> position(std::string_view path, std::size_t hash) const;

    struct Slot {
        std::uint32_t position = empty; // into rows
        std::uint32_t tag = 0;          // high bits of the path's hash
        static constexpr std::uint32_t empty = ~std::uint32_t(0);
    };
    struct Table {
        ListingRows rows;
        std::vector<Slot> cells; // a power of two, at most three quarters full
    };
    std::shared_ptr<const Table> table_;
};

struct ListingSnapshot {
    // The rows shown, in display order.
    ListingRows items;
    // Every row's path to its position in items.
    ListingIndex index;
    // Higher for every new snapshot of a store, until the store is cleared.
    std::uint64_t revision = 0;
    // Fresh for every snapshot made.
    Uuid id;
    // The snapshot this one follows; absent for a store's first snapshot.
    std::optional<Uuid> predecessor;
    // Present only when every position holds the same path as in the predecessor: the positions
    // whose rows differ, ascending. Absent means the receiver redisplays the whole list.
    std::optional<std::vector<std::int64_t>> changedIndices;
    // The store has failed; the other fields are those of its last snapshot.
    std::optional<std::string> failure;
    // A folder past the paging threshold: no items or index, its rows are read through here.
    std::shared_ptr<ListingPageSource> pageSource;

    // The rows shown: held here, or behind the page source.
    std::int64_t count() const noexcept;

    // No rows, revision 0, and one id drawn at random once per process.
    static const ListingSnapshot& empty();
};

} // namespace ferrowin
