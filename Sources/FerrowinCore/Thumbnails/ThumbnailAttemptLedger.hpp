#pragma once
// The disk-backed memory of thumbnail attempts: per path the thumbnail version last attempted
// and the serial of that attempt, in a table of a private listing-cache database that the ledger
// leases for itself on first use. A new ledger remembers nothing of an earlier one.

#include "Runtime/Actor.hpp"
#include "Runtime/Async.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace ferrowin {

class ListingDatabase;
class ListingDiskLease;

class ThumbnailAttemptLedger : public Actor,
                               public std::enable_shared_from_this<ThumbnailAttemptLedger> {
public:
    // `temporaryDirectory` must be the protected listing-cache folder; absent means that folder.
    // Opens nothing.
    static std::shared_ptr<ThumbnailAttemptLedger>
    make(asio::any_io_executor executor, std::optional<std::string> temporaryDirectory = {});
    ~ThumbnailAttemptLedger() override;

    // Whether the path's row holds exactly this version. Fails with the cancellation of a
    // cancelled caller, "Invalid stored listing row." or the listing cache's errors.
    Awaitable<bool> contains(std::string path, std::string version);
    // Writes the row unless it holds a higher serial; answers whether it wrote.
    Awaitable<bool> record(std::string path, std::string version, std::uint64_t serial);

private:
    struct Contains;
    struct Record;

    ThumbnailAttemptLedger(asio::any_io_executor executor, std::optional<std::string> directory);

    ListingDatabase& storage();

    std::optional<std::string> temporaryDirectory_;
    std::unique_ptr<ListingDatabase> database_;
    std::shared_ptr<ListingDiskLease> lease_;
};

} // namespace ferrowin
