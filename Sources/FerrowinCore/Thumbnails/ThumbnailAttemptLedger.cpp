/*
 * Keeps one row per path in a private SQLite database and answers whether a version was attempted.
 * contains and record only build a body and hand it to isolated; the body checks for cancellation,
 * then the arguments, and only then calls storage, which opens the database on first use. Neither
 * storage nor the read-then-write in Record takes a lock, so they must stay inside such bodies.
 */
#include "Thumbnails/ThumbnailAttemptLedger.hpp"

#include "Listing/ListingDatabase.hpp"
#include "Listing/ListingDiskLease.hpp"
#include "Model/ServiceError.hpp"

namespace ferrowin {
namespace {

// The primary key keeps one row per path. SQLite integers are signed 64-bit, while a text serial
// can hold the whole unsigned range.
constexpr const char* createTable =
    "CREATE TABLE thumbnail_attempts(path TEXT PRIMARY KEY COLLATE listingPath,"
    "version TEXT NOT NULL,serial TEXT NOT NULL) WITHOUT ROWID";

Awaitable<void> throwIfCancelled() {
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none)
        throwCancelled();
}

// An empty path fails here for want of the leading slash, but an empty version passes; versions
// may have up to 1048576 bytes.
void checkArguments(const std::string& path, const std::string& version) {
    if (!path.starts_with('/') || path.find('\0') != std::string::npos || path.size() > 4096 ||
        version.find('\0') != std::string::npos || version.size() > 0x100000)
        throw ServiceError("Invalid stored listing row.");
}

} // namespace

std::shared_ptr<ThumbnailAttemptLedger>
ThumbnailAttemptLedger::make(asio::any_io_executor executor,
                             std::optional<std::string> temporaryDirectory) {
    return std::shared_ptr<ThumbnailAttemptLedger>(
        new ThumbnailAttemptLedger(std::move(executor), std::move(temporaryDirectory)));
}

ThumbnailAttemptLedger::ThumbnailAttemptLedger(asio::any_io_executor executor,
                                               std::optional<std::string> directory)
    : Actor(std::move(executor)), temporaryDirectory_(std::move(directory)) {}

// The database goes before the lease, so it is closed before the folder's lease ends.
ThumbnailAttemptLedger::~ThumbnailAttemptLedger() {
    // Left to the implicit order, members go in reverse of their declaration, and lease_, declared
    // last, would go first.
    database_.reset();
    lease_.reset();
}

ListingDatabase& ThumbnailAttemptLedger::storage() {
    if (database_)
        return *database_;
    // A failure at any step drops both members, so the next call starts again with a new lease
    // instead of finding a half-made database.
    try {
        lease_ = ListingDiskLease::make(temporaryDirectory_);
        database_ = std::make_unique<ListingDatabase>(lease_->directory() + "/rows.sqlite", false);
        database_->setRetainedLease(lease_);
        lease_->sealFiles(false, false);
        database_->execute(createTable);
    } catch (...) {
        database_.reset();
        lease_.reset();
        throw;
    }
    return *database_;
}

// Named bodies rather than lambdas: g++ 12 destroys the captures of a lambda built inside a
// co_await expression twice.
struct ThumbnailAttemptLedger::Contains {
    // Owning the ledger keeps it alive until the body has run, even if the caller lets go of it.
    std::shared_ptr<ThumbnailAttemptLedger> ledger;
    std::string path;
    std::string version;

    Awaitable<bool> operator()() {
        co_await throwIfCancelled();
        checkArguments(path, version);
        const auto row = ledger->storage().thumbnailAttempt(path);
        co_return row && row->version == version;
    }
};

struct ThumbnailAttemptLedger::Record {
    std::shared_ptr<ThumbnailAttemptLedger> ledger;
    std::string path;
    std::string version;
    std::uint64_t serial;

    Awaitable<bool> operator()() {
        co_await throwIfCancelled();
        checkArguments(path, version);
        ListingDatabase& database = ledger->storage();
        // With serial 7 stored, 5 is refused, so a launch that ends late cannot overwrite a newer
        // one's version; an equal 7 writes again.
        if (const auto row = database.thumbnailAttempt(path); row && row->serial > serial)
            co_return false;
        database.storeThumbnailAttempt(path, version, serial);
        co_return true;
    }
};

Awaitable<bool> ThumbnailAttemptLedger::contains(std::string path, std::string version) {
    return isolated(Contains{shared_from_this(), std::move(path), std::move(version)});
}

Awaitable<bool> ThumbnailAttemptLedger::record(std::string path, std::string version,
                                               std::uint64_t serial) {
    return isolated(Record{shared_from_this(), std::move(path), std::move(version), serial});
}

} // namespace ferrowin
