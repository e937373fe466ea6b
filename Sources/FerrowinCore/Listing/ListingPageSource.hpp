#pragma once
// A disk-backed snapshot's window onto its listing database: its own read-only connection,
// fixed to one sort order and hidden-items setting, and one read transaction for its whole life,
// so that every answer agrees with its `count` however the listing changes meanwhile. Holds the
// lease of the folder it reads, which outlives the store as long as the source is open.
//
// An actor: operations run one at a time on its strand.

#include "Codec/Uuid.hpp"
#include "Listing/ListingDatabase.hpp"
#include "Listing/ListingDiskLease.hpp"
#include "Runtime/Actor.hpp"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace ferrowin {

struct ListingPageWindow {
    std::int64_t start = 0;
    std::vector<FileItem> rows;
    std::int64_t estimatedCost = 0;

    static std::int64_t cost(const FileItem& item) { return listingRowCost(item); }
    // The positions [first, end).
    std::pair<std::int64_t, std::int64_t> range() const {
        return {start, start + static_cast<std::int64_t>(rows.size())};
    }
};

// What a selection projection reads of a page source, on its strand: the selected rows of the
// source's frozen view, in its order.
class ListingSelectionRead {
public:
    ListingSelectionRead(ListingDatabase& database, const FileSortOrder& sort, bool hidden)
        : database_(database), sort_(sort), hidden_(hidden) {}

    const FileSortOrder& sort() const noexcept { return sort_; }
    CancellationFlag cancellation() const noexcept { return database_.cancellation(); }
    void checkCancelled() const { ferrowin::checkCancelled(database_.cancellation()); }
    void forEachSelectedRow(const ListingSelectionKeys& keys,
                            const std::set<std::string>& excluding,
                            const std::function<void(const FileItem&)>& visit) {
        database_.forEachSelectedRow(keys, excluding, sort_, hidden_, visit);
    }
    std::set<std::string> selectionPaths(const std::set<std::int64_t>& positions) {
        return database_.selectionPaths(positions, sort_, hidden_);
    }

private:
    ListingDatabase& database_;
    const FileSortOrder& sort_;
    bool hidden_;
};

class ListingPageSource final : public Actor {
public:
    static constexpr std::int64_t minimumWindowCost = 3'145'728;
    static constexpr std::int64_t maximumWindowCost = 16'777'216;

    // Opens a reader on the lease's "rows.sqlite"; the writer prepared the order's index first,
    // or, while the folder is still read, left it out (the reader then sorts, unless the writer
    // passes the order of what it committed). A writer that knows how many rows are shown, and
    // wrote nothing since, passes the count, which spares a count of every row.
    ListingPageSource(asio::any_io_executor executor, std::shared_ptr<ListingDiskLease> lease,
                      FileSortOrder sort, bool hidden, Uuid layoutID,
                      std::optional<std::int64_t> knownCount = std::nullopt,
                      std::shared_ptr<const ListingDatabase::ViewOrder> order = nullptr);

    const Uuid& id() const noexcept { return id_; }
    const Uuid& layoutID() const noexcept { return layoutID_; }
    std::int64_t count() const noexcept { return count_; }
    const FileSortOrder& sort() const noexcept { return sort_; }
    bool hidden() const noexcept { return hidden_; }
    // How many rows the source has handed out as items (pages, windows and details): what a
    // caller holds of the listing at most, whatever the questions it asked of the rest.
    std::int64_t rowsServed() const noexcept { return rowsServed_.load(std::memory_order_relaxed); }

    Awaitable<std::vector<FileItem>> page(std::int64_t offset, std::int64_t limit);
    Awaitable<ListingPageWindow> window(std::int64_t offset, std::int64_t limit,
                                        std::int64_t maximumCost);
    Awaitable<std::vector<FileItem>> metadata(std::vector<std::string> paths);
    // A name for a new item in the folder that this listing does not hold.
    Awaitable<std::string> proposedCreationName(std::string name, std::string folder,
                                                bool directory);
    Awaitable<std::map<std::string, std::int64_t>> positions(std::vector<std::string> paths);
    Awaitable<std::set<std::string>> selectionPaths(std::set<std::int64_t> positions);
    Awaitable<std::map<std::string, std::int64_t>> selectionPositions(std::set<std::string> paths);
    // The paths of the shown rows for which the test holds.
    Awaitable<std::set<std::string>> matchingPaths(std::function<bool(const FileItem&)> test);
    // For each test, whether some shown row passes it, reading no further than needed.
    Awaitable<std::vector<bool>> anyMatching(std::vector<ListingRowTest> tests);
    // Runs a selection projection's reading on the strand, once the source is known open and
    // every selected position lies below `count` ("Selected listing row is out of range.").
    Awaitable<void> readSelection(ListingSelectionKeys keys,
                                  std::function<void(ListingSelectionRead&)> read);
    // Releases the connection and the lease; the last holder's release removes the folder.
    Awaitable<void> close();

private:
    template <class T, class Body>
    Awaitable<T> withDatabase(Body body);

    Uuid id_;
    Uuid layoutID_;
    std::int64_t count_ = 0;
    FileSortOrder sort_;
    bool hidden_;
    std::shared_ptr<ListingDiskLease> lease_;
    std::unique_ptr<ListingDatabase> database_;
    std::atomic<std::int64_t> rowsServed_{0};
};

} // namespace ferrowin
