#pragma once
// The listing of a browser window's active tab: one load runs worker requests into a fresh
// listing store and shows its snapshots; the finished listings of up to three tabs are kept so
// that switching back shows a folder at once while it is read again. Main thread only (the
// store itself works on the application's background executor); every result that arrives
// after a wait is dropped unless the window's generation is still the one its load took.

#include "Codec/Uuid.hpp"
#include "Listing/ListingSnapshot.hpp"
#include "Listing/ListingStore.hpp"
#include "Listing/MetadataEnrichment.hpp"
#include "Model/Location.hpp"
#include "Model/SortOrder.hpp"
#include "Protocol/WorkerRequest.hpp"
#include "Runtime/Alive.hpp"
#include "Runtime/Task.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ferrowin {

class BrowserWindow;

// The shown folder's path and identity binding.
struct FolderContext {
    std::string path;
    std::string identity;
    bool operator==(const FolderContext&) const = default;
};

class BrowserListingController {
public:
    static constexpr std::int64_t journalRotationBytes = 134217728;
    static constexpr std::size_t cacheLimit = 3;
    static constexpr std::int64_t cachedRowLimit = 10000;

    struct CachedListing {
        Location location;
        ListingSnapshot snapshot;
        FileSortOrder sort;
        bool hidden = false;
        std::optional<std::string> folderIdentity;
        std::optional<bool> folderWritable;
    };

    // A listing of more than `pagingThreshold` rows is paged, its database kept in
    // `listingTemporaryDirectory` (none: the user's temporary folder).
    BrowserListingController(BrowserWindow& browser, std::int64_t pagingThreshold,
                             std::optional<std::string> listingTemporaryDirectory);
    ~BrowserListingController();
    BrowserListingController(const BrowserListingController&) = delete;
    BrowserListingController& operator=(const BrowserListingController&) = delete;

    void load();
    void cancel();
    void resort();

    // Shows a snapshot of the load that took `token`, never one older than the one shown.
    void display(const ListingSnapshot& snapshot, const Uuid& token);
    void showLoadError(const std::string& message, const Uuid& token);
    void rememberListing(const ListingSnapshot& snapshot);
    // The rows on show stay through the next load of the tab's location; a listing no cache
    // holds (paged or past the row limit) is kept for that load alone.
    void keepThroughReload(const ListingSnapshot& snapshot);
    // The same for the paged rows on show, which need no new snapshot of the store.
    void keepPagedRowsThroughReload();
    void markCachedListingUsed(const Uuid& tab);
    // Removes the tab's cached listing (reload, closing, moving or a changed folder).
    void forget(const Uuid& tab);

    const std::shared_ptr<ListingStore>& model() const noexcept { return model_; }
    std::uint64_t revision() const noexcept { return revision_; }
    const std::optional<std::string>& failure() const noexcept { return failure_; }
    bool retainingCachedListing() const noexcept { return retainingCachedListing_; }
    const std::vector<Uuid>& requestIDs() const noexcept { return requestIDs_; }
    const std::map<Uuid, CachedListing>& cache() const noexcept { return cache_; }
    const std::vector<Uuid>& cacheOrder() const noexcept { return cacheOrder_; }

private:
    struct LoadPlan;
    struct LoadRun;
    struct Consume;

    std::optional<CachedListing> cachedFor() const;
    bool fits(const CachedListing& listing) const;
    CachedListing cachedListing(const ListingSnapshot& snapshot) const;
    std::vector<WorkerRequest> requests(const Location& location, bool searching) const;
    Awaitable<void> consume(WorkerRequest request, std::shared_ptr<ListingStore> store, Uuid token);
    Awaitable<void> run(AliveToken alive, std::shared_ptr<LoadPlan> plan);
    void finish(const LoadPlan& plan, const ListingSnapshot& snapshot);
    std::pair<FileSortOrder, bool> options() const;
    bool current(const Uuid& token) const;

    BrowserWindow& browser_;
    AliveToken alive_;
    std::int64_t pagingThreshold_;
    std::optional<std::string> listingTemporaryDirectory_;
    std::shared_ptr<ListingStore> model_;
    std::uint64_t revision_ = 0;
    std::shared_ptr<MetadataEnrichment> enrichment_;
    std::vector<Uuid> requestIDs_;
    Task task_;
    std::optional<std::string> failure_;
    std::optional<bool> loadingFolderWritable_;
    std::optional<FolderContext> loadingFolderContext_;
    bool retainingCachedListing_ = false;
    // The load's store has spilled to its database while batches still arrive.
    bool readingPaged_ = false;
    std::map<Uuid, CachedListing> cache_;
    std::vector<Uuid> cacheOrder_;
    // Shown by the next load in place of an empty list: only the store it replaces had it.
    std::optional<CachedListing> keptForReload_;
};

} // namespace ferrowin
