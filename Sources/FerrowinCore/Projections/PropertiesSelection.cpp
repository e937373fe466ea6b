/*
 * Stores a selection's path, name and type rows in batches in a SQLite table inside a leased
 * folder, then reopens that table for reading and serves it in pages. Items enter one at a time
 * through include, which fills a pending batch that write empties into the table. finish flushes
 * the rest and passes the header and a read connection to the snapshot. Builder and snapshot share
 * the lease, and summaryPage compares each page with the header's paths.
 */
#include "Projections/PropertiesSelection.hpp"

#include "Listing/StrandCall.hpp"
#include "Model/ServiceError.hpp"

namespace ferrowin {
namespace {

constexpr auto closed = "Listing snapshot is closed.";
constexpr auto incomplete =
    "Properties returned an incomplete selection. Reopen Properties to try again.";

std::unique_ptr<ListingDatabase> openTable(const ListingDiskLease& lease, bool reading) {
    return std::make_unique<ListingDatabase>(lease.directory() + "/rows.sqlite", reading);
}

} // namespace

PropertiesTypeSnapshot::PropertiesTypeSnapshot(asio::any_io_executor executor,
                                               std::shared_ptr<ListingDiskLease> lease)
    : Actor(std::move(executor)), lease_(std::move(lease)), database_(openTable(*lease_, true)) {
    database_->setRetainedLease(lease_);
}

Awaitable<std::vector<PropertiesSummaryItem>> PropertiesTypeSnapshot::page(std::int64_t offset,
                                                                           std::int64_t limit) {
    return callOnStrand<std::vector<PropertiesSummaryItem>>(
        strand(), [this, offset, limit](CancellationFlag cancelled) {
            if (!database_)
                throw ServiceError(closed);
            database_->setCancellation(cancelled);
            // The destructor also runs when the query throws, so this call's cancellation flag
            // never stays attached for a later page.
            struct Reset {
                ListingDatabase* database;
                ~Reset() { database->setCancellation(nullptr); }
            } reset{database_.get()};
            std::vector<PropertiesSummaryItem> items;
            for (auto& row : database_->propertiesTypes(offset, limit))
                items.emplace_back(std::move(row.path), std::move(row.name), std::move(row.type));
            return items;
        });
}

Awaitable<std::vector<PropertiesSummaryItem>>
PropertiesSelectionSnapshot::summaryPage(std::int64_t offset, std::int64_t limit) const {
    auto rows = co_await types->page(offset, limit);
    const auto& paths = header.paths;
    const auto total = static_cast<std::int64_t>(paths.size());
    const auto count = static_cast<std::int64_t>(rows.size());
    // With 10 paths, offset 8 accepts one or two rows and refuses three. No rows is accepted only
    // at offset 10, the exact end, so a gap before the end counts as an error.
    bool lined = offset <= total && count <= total - offset && (count > 0 || offset >= total);
    for (std::int64_t i = 0; lined && i < count; ++i)
        lined =
            rows[static_cast<std::size_t>(i)].path == paths[static_cast<std::size_t>(offset + i)];
    if (!lined)
        throw ServiceError(incomplete);
    co_return rows;
}

PropertiesSelectionBuilder::PropertiesSelectionBuilder(
    std::vector<std::string> paths, const std::optional<std::string>& temporaryDirectory,
    asio::any_io_executor executor, CancellationFlag cancelled)
    : lease_(ListingDiskLease::make(temporaryDirectory, cancelled)), header_(std::move(paths)),
      executor_(std::move(executor)), cancelled_(cancelled) {
    database_ = openTable(*lease_, false);
    database_->setRetainedLease(lease_);
    lease_->sealFiles(false, false);
    database_->execute(ListingDatabase::propertyTypesTable);
    database_->setCancellation(cancelled_);
}

void PropertiesSelectionBuilder::write() {
    // finish resets database_, so a batch that gets here afterwards is refused.
    if (!database_)
        throw ServiceError(closed);
    database_->storePropertiesTypes(pending_);
    pending_.clear();
    bytes_ = 0;
}

void PropertiesSelectionBuilder::include(const FileItem& item, std::int64_t position) {
    checkCancelled(cancelled_);
    const auto cost = item->path.size() + item->name.size() + item->type.size();
    // A full batch goes out before the new row joins it: with 4,000,000 bytes pending, an item of
    // 300,000 would pass 4,194,304, so the pending rows are written first. An item larger than the
    // limit enters an empty batch and is written at once by the check below.
    if (!pending_.empty() && (pending_.size() == batchRows || bytes_ + cost > batchBytes))
        write();
    header_.include(item, static_cast<std::size_t>(position));
    pending_.push_back({position, item->path, item->name, item->type});
    bytes_ += cost;
    if (bytes_ >= batchBytes)
        write();
}

PropertiesSelectionSnapshot PropertiesSelectionBuilder::finish() {
    checkCancelled(cancelled_);
    if (!pending_.empty())
        write();
    auto header = header_.finish();
    checkCancelled(cancelled_);
    // With nothing pending, write and its own check are skipped, so a repeated call has to be
    // caught here.
    if (!database_)
        throw ServiceError(closed);
    // The read connection opens before the writing one is dropped, and it shares the lease, so the
    // folder can outlive the builder.
    auto types = std::make_shared<PropertiesTypeSnapshot>(executor_, lease_);
    database_.reset();
    return {std::move(header), std::move(types)};
}

} // namespace ferrowin
