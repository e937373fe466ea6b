#pragma once
// The Properties window of a selection of any size: a small header held in memory and a type
// table (path, name and kind of every item, in selection order) written in batches to a private
// listing database of its own and read back in pages, so that no record per item stays resident.

#include "Projections/ListingProjections.hpp"

#include "Listing/ListingDatabase.hpp"
#include "Listing/ListingDiskLease.hpp"
#include "Runtime/Actor.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ferrowin {

// The read connection to a finished type table, serialised on its own strand; releasing it
// drops the connection before the lease, whose release removes the private folder.
class PropertiesTypeSnapshot final : public Actor {
public:
    PropertiesTypeSnapshot(asio::any_io_executor executor, std::shared_ptr<ListingDiskLease> lease);

    Awaitable<std::vector<PropertiesSummaryItem>> page(std::int64_t offset, std::int64_t limit);

private:
    std::shared_ptr<ListingDiskLease> lease_;
    std::unique_ptr<ListingDatabase> database_;
};

struct PropertiesSelectionSnapshot {
    PropertiesSelectionHeader header;
    std::shared_ptr<PropertiesTypeSnapshot> types;

    // Rows of the type table from `offset`, checked against the header's paths.
    Awaitable<std::vector<PropertiesSummaryItem>> summaryPage(std::int64_t offset,
                                                              std::int64_t limit) const;
};

class PropertiesSelectionBuilder {
public:
    static constexpr std::size_t batchRows = 256;
    static constexpr std::size_t batchBytes = 4'194'304;

    // Leases a private folder under `temporaryDirectory` (absent: the listing cache) holding the
    // table; `executor` serves the finished snapshot. `cancelled` ends the work between items.
    PropertiesSelectionBuilder(std::vector<std::string> paths,
                               const std::optional<std::string>& temporaryDirectory,
                               asio::any_io_executor executor,
                               CancellationFlag cancelled = nullptr);

    // `position`: a valid index of the paths, each given at most once.
    void include(const FileItem& item, std::int64_t position);
    // Once: hands the table over to a read-only snapshot.
    PropertiesSelectionSnapshot finish();

private:
    void write();

    std::shared_ptr<ListingDiskLease> lease_;
    std::unique_ptr<ListingDatabase> database_;
    PropertiesHeaderBuilder header_;
    std::vector<ListingPropertyType> pending_;
    std::size_t bytes_ = 0;
    asio::any_io_executor executor_;
    CancellationFlag cancelled_;
};

} // namespace ferrowin
