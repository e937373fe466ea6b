/*
 * Keeps a listing in a database on disk that is opened at first use. Each operation runs as one
 * body on the strand, with the caller's cancellation as a flag; writing rows and preparing an
 * order both end with a possible rotation, which may replace the database and its lease together.
 */
#include "Listing/PagedListingStore.hpp"

#include "Listing/StrandCall.hpp"

#include <algorithm>

namespace ferrowin {
PagedListingStore::PagedListingStore(asio::any_io_executor executor,
                                     std::optional<std::string> temporaryDirectory,
                                     std::int64_t journalRotationBytes)
    : Actor(std::move(executor)), parent_(std::move(temporaryDirectory)),
      journalRotationBytes_(std::max<std::int64_t>(journalRotationBytes, 1)) {}

// Both are built in locals and moved into the members last, so a throw on the way leaves the store
// unopened and the next call starts afresh. The same happens after close().
ListingDatabase& PagedListingStore::storage(CancellationFlag cancelled) {
    if (lease_ && database_)
        return *database_;
    auto lease = ListingDiskLease::make(parent_, cancelled);
    auto database = std::make_unique<ListingDatabase>(lease->directory() + "/rows.sqlite", false);
    database->setRetainedLease(lease);
    lease->sealFiles(false, false);
    lease_ = std::move(lease);
    database_ = std::move(database);
    return *database_;
}

void PagedListingStore::rotateIfNeeded(CancellationFlag cancelled) {
    if (auto rotation = lease_->rotated(*database_, journalRotationBytes_, cancelled)) {
        // The old database goes first, while the store still holds its lease.
        database_ = std::move(rotation->second);
        lease_ = std::move(rotation->first);
    }
}

Awaitable<void> PagedListingStore::ingest(std::vector<FileItem> items) {
    return callOnStrand<void>(strand(), [this, items = std::move(items)](CancellationFlag flag) {
        auto& database = storage(flag);
        {
            // The inner block ends this scope before the rotation, which may destroy the database
            // it points to.
            DatabaseCancellation scope(&database, flag);
            database.store(items, {});
        }
        rotateIfNeeded(flag);
    });
}

Awaitable<std::shared_ptr<ListingPageSource>> PagedListingStore::snapshot(FileSortOrder sort,
                                                                          bool hidden) {
    return callOnStrand<std::shared_ptr<ListingPageSource>>(
        strand(), [this, sort, hidden](CancellationFlag flag) {
            auto& database = storage(flag);
            {
                DatabaseCancellation scope(&database, flag);
                database.prepareOrder(sort, hidden);
            }
            rotateIfNeeded(flag);
            // lease_ is read after the rotation, so the page source gets the lease now in use.
            return std::make_shared<ListingPageSource>(strand().get_inner_executor(), lease_, sort,
                                                       hidden, Uuid::random());
        });
}

Awaitable<void> PagedListingStore::close() {
    return callOnStrand<void>(strand(), [this](CancellationFlag) {
        // The database is closed before the lease on its folder is let go.
        database_.reset();
        lease_.reset();
    });
}

} // namespace ferrowin
