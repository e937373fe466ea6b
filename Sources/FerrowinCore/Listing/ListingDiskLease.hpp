#pragma once
// The application's hold on one private listing folder of the cache: a fresh
// "Tarnquill-Listing-<UUID>" folder whose ".lease" stays locked while any owner holds the lease,
// sealed by an authenticated receipt after every change to its files, and removed (only as far
// as its receipt proves it) when the last owner lets go.

#include "Listing/ListingCacheAuthority.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace ferrowin {

class ListingDatabase;

class ListingDiskLease {
public:
    // A new leased folder below the protected cache parent (a given parent must be that folder).
    static std::shared_ptr<ListingDiskLease> make(const std::optional<std::string>& parent,
                                                  CancellationFlag cancelled = nullptr);
    ~ListingDiskLease();
    ListingDiskLease(const ListingDiskLease&) = delete;
    ListingDiskLease& operator=(const ListingDiskLease&) = delete;

    const std::string& directory() const noexcept { return directory_; }
    const std::string& name() const noexcept { return name_; }
    const ListingCacheAuthority& authority() const noexcept { return authority_; }
    int lockHandle() const noexcept { return lockHandle_; }
    ListingCacheFile identity() const noexcept { return {device_, inode_}; }

    // Re-proves the folder and writes a new receipt. replacingAuxiliary lets the database's
    // -wal, -shm and -journal files be new files since the last receipt.
    void sealFiles(bool initial, bool replacingAuxiliary);
    // Creates an empty "rows.sqlite-journal" and seals, so the journal is on record before
    // SQLite writes it.
    void prepareRollbackJournal();
    // The size of "rows.sqlite-wal"; 0 when there is none.
    std::int64_t journalBytes() const;

    using Rotation = std::pair<std::shared_ptr<ListingDiskLease>, std::unique_ptr<ListingDatabase>>;
    // Nothing while the log is below the limit; else a new lease holding a copy of the database.
    std::optional<Rotation> rotated(ListingDatabase& database, std::int64_t maximumJournalBytes,
                                    CancellationFlag cancelled = nullptr);

private:
    ListingDiskLease() = default;

    std::string directory_;
    std::string name_;
    ListingCacheAuthority authority_;
    int lockHandle_ = -1;
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
};

} // namespace ferrowin
