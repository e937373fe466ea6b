#pragma once
// The disk-only listing store: every batch goes straight into its own listing database and
// every snapshot is a page source. No rows in memory, no revisions, no claims.
//
// An actor: operations run one at a time on its strand.

#include "Listing/ListingPageSource.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ferrowin {

class PagedListingStore final : public Actor {
public:
    // journalRotationBytes below 1 counts as 1. Creates nothing on disk.
    PagedListingStore(asio::any_io_executor executor, std::optional<std::string> temporaryDirectory,
                      std::int64_t journalRotationBytes);

    std::int64_t journalRotationBytes() const noexcept { return journalRotationBytes_; }

    // At most 4096 rows per call; rows whose details are missing become pending.
    Awaitable<void> ingest(std::vector<FileItem> items);
    Awaitable<std::shared_ptr<ListingPageSource>> snapshot(FileSortOrder sort, bool hidden);
    // Releases the database and the lease; open page sources keep the folder until they close.
    Awaitable<void> close();

private:
    ListingDatabase& storage(CancellationFlag cancelled);
    void rotateIfNeeded(CancellationFlag cancelled);

    std::optional<std::string> parent_;
    std::shared_ptr<ListingDiskLease> lease_;
    std::unique_ptr<ListingDatabase> database_;
    std::int64_t journalRotationBytes_;
};

} // namespace ferrowin
