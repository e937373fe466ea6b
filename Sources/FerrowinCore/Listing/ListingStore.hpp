#pragma once
// The rows of one listed folder: a browser tab's folder or one expanded folder of the outline.
// The application feeds it the batches a worker streams and gets back sorted snapshots in the
// view's sort order and hidden-items setting, patched in place when rows keep their places,
// merged when a few rows move or appear, and rebuilt only when the order or setting changes.
//
// An actor: every operation runs to its end on the store's strand without suspending.

#include "Listing/ListingCancellation.hpp"
#include "Listing/ListingDatabase.hpp"
#include "Listing/ListingDiskLease.hpp"
#include "Listing/ListingKeyer.hpp"
#include "Listing/ListingPathFilter.hpp"
#include "Listing/ListingSnapshot.hpp"
#include "Listing/PathTable.hpp"
#include "Model/FileItem.hpp"
#include "Model/SortOrder.hpp"
#include "Runtime/Actor.hpp"
#include "Runtime/Clock.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ferrowin {

class ListingStore final : public Actor {
public:
    // A stream of batches gets at most one snapshot per interval, unless one is forced.
    static constexpr Clock::Duration publishInterval = std::chrono::milliseconds(350);
    // An ingest that starts within this time of the previous one's end finds the strand busy
    // with a burst of batches, and leaves its rows' keys to the keyer.
    static constexpr std::chrono::microseconds keyerGap{100};
    // Rows are handed on in batches of this size under a threshold.
    static constexpr std::size_t batchSize = fileItemBatchSize;

    // previousListing: the snapshot of the same folder shown before, whose rows lend resolved
    // kinds to arriving rows until enumeration finishes. pagingThreshold: the rows kept in
    // memory (absent: no limit; below 1 counts as 1). temporaryDirectory: the parent of the
    // private database (absent: the listing cache). journalRotationBytes: below 1 counts as 1.
    ListingStore(asio::any_io_executor executor, std::optional<ListingSnapshot> previousListing,
                 std::optional<std::int64_t> pagingThreshold,
                 std::optional<std::string> temporaryDirectory, std::int64_t journalRotationBytes,
                 Clock& clock = Clock::system());
    ~ListingStore() override;

    // The message of the error that stopped the store; absent while it works.
    Awaitable<std::optional<std::string>> failureDescription();
    // The worker's listing is complete: later rows get no hints.
    Awaitable<void> finishEnumeration();
    // Forgets every row and snapshot so that the folder can be listed again into this store.
    Awaitable<void> clear();
    // Takes one batch; returns a snapshot when one is due. Never fails: an error becomes the
    // store's failure and the failed snapshot is returned.
    Awaitable<std::optional<ListingSnapshot>>
    ingest(std::vector<FileItem> items, FileSortOrder sort, bool hidden, bool force = false);
    // Always a snapshot. With comparingTo, a snapshot the caller holds, the changed positions
    // are taken relative to it when both have the same paths at the same positions.
    Awaitable<ListingSnapshot> snapshot(FileSortOrder sort, bool hidden,
                                        std::optional<ListingSnapshot> comparingTo = std::nullopt);

    // Hands out up to `limit` (at most 256) rows whose details are missing, the prioritized
    // paths first; a claimed row is not handed out again until it arrives with a new version.
    // Never fails: an error becomes the store's failure and the result is empty.
    Awaitable<std::vector<FileItem>> claimMetadata(std::int64_t limit,
                                                   std::vector<std::string> prioritizing);
    // Merges the details a worker returned for claimed rows; a snapshot when one is due. Fails
    // with "The file details response is invalid." when the answer does not fit the claim.
    Awaitable<std::optional<ListingSnapshot>> enrich(std::vector<FileItem> answer,
                                                     std::vector<FileItem> expected,
                                                     FileSortOrder sort, bool hidden);
    // Which of the paths (at most 256) are listed rows shown under the setting.
    Awaitable<std::set<std::string>> existingPaths(std::vector<std::string> paths, bool hidden);
    // The shown rows whose name is LIKE the pattern (ignoring case and diacritics).
    Awaitable<std::set<std::string>> matchingNames(std::string pattern, bool hidden);
    // The shown rows that are not selected.
    Awaitable<std::set<std::string>> invertedSelection(std::set<std::string> selection,
                                                       bool hidden);

    // Configuration, fixed at creation and kept by clear().
    std::optional<std::int64_t> pagingThreshold() const noexcept { return pagingThreshold_; }
    const std::optional<std::string>& temporaryDirectory() const noexcept {
        return temporaryDirectory_;
    }
    std::int64_t journalRotationBytes() const noexcept { return journalRotationBytes_; }

private:
    struct Entry {
        FileItem item;
        // Waiting in the metadata queue; its details are neither claimed nor complete.
        bool pending = false;
        // Differs from the row that `published` shows (or is new since it was made).
        bool changed = false;
    };
    // Keyed by a view of the held item's own path, so that no path is kept twice; a row that
    // replaces another takes its node over with a view of its own path.
    using EntryMap = PathTable<Entry>;
    // A held row with its path; nodes stay where they are until clearNow() erases them all.
    using Held = EntryMap::Node;

    struct IngestOnStrand;

    // `cancelled` is raised when the calling task is cancelled, also while the call waits for
    // the strand.
    std::optional<ListingSnapshot> ingestNow(const std::vector<FileItem>& items,
                                             const FileSortOrder& sort, bool hidden, bool force,
                                             const std::atomic<bool>& cancelled);
    void keyArrivals(const FileSortOrder& sort, bool hidden, bool busy);
    void accept(const std::vector<FileItem>& items, CancellationFlag cancelled);
    void walkUnderThreshold(const std::vector<FileItem>& items, CancellationFlag cancelled);
    FileItem hint(FileItem row) const;
    void acceptMemory(std::span<const FileItem> rows);
    void acceptMemory(const FileItem& row);
    void acceptBatch(const std::vector<FileItem>& batch, CancellationFlag cancelled);
    bool spillDue(const std::vector<FileItem>& batch) const;
    void spill(CancellationFlag cancelled);
    void acceptDiskBatch(const std::vector<FileItem>& batch, CancellationFlag cancelled);
    // Whether anything was written.
    bool writeDiskBatch(const std::vector<FileItem>& batch, CancellationFlag cancelled);
    void markDiskChange(const std::optional<FileItem>& old, const FileItem& next);
    void rotateDiskIfNeeded(CancellationFlag cancelled);
    ListingSnapshot diskSnapshot(const FileSortOrder& sort, bool hidden);
    std::vector<FileItem> claimNow(std::int64_t limit, const std::vector<std::string>& prioritizing,
                                   CancellationFlag cancelled);
    std::optional<ListingSnapshot> enrichNow(const std::vector<FileItem>& answer,
                                             const std::vector<FileItem>& expected,
                                             const FileSortOrder& sort, bool hidden,
                                             CancellationFlag cancelled);
    std::set<std::string> shownMatching(bool hidden,
                                        const std::function<bool(const FileItem&)>& test,
                                        CancellationFlag cancelled);
    ListingSnapshot failedSnapshot() const;
    ListingSnapshot makeSnapshot(const FileSortOrder& sort, bool hidden,
                                 const std::optional<ListingSnapshot>& comparingTo);
    ListingSnapshot buildSnapshot(const FileSortOrder& sort, bool hidden);
    // Every held row shown under the setting, sorted.
    ListingRows sortedRows(const FileSortOrder& sort, bool hidden) const;
    ListingSnapshot publishSorted(ListingRows items, const FileSortOrder& sort, bool hidden);
    std::optional<ListingSnapshot> patchWithoutReordering(const ListingSnapshot& published,
                                                          const FileSortOrder& sort, bool hidden);
    std::vector<FileItem> merged(const ListingSnapshot& published, std::vector<FileItem> updates,
                                 const FileSortOrder& sort) const;
    // Stamps a new snapshot with the next revision, a fresh id and `published` as predecessor.
    ListingSnapshot stamped(ListingRows items, ListingIndex index,
                            std::optional<std::vector<std::int64_t>> changedIndices);
    void forgetChanges();
    void clearNow();
    void releaseRows() noexcept;
    void assertIsolated() const;

    std::optional<ListingSnapshot> previousListing_;
    std::optional<std::int64_t> pagingThreshold_;
    std::optional<std::string> temporaryDirectory_;
    std::int64_t journalRotationBytes_;
    std::optional<std::string> failure_;
    // Once rows spilled past the threshold: the writing connection and the lease of its folder.
    // In memory then are only the configuration, the published snapshot and these fields.
    std::shared_ptr<ListingDiskLease> diskLease_;
    std::unique_ptr<ListingDatabase> disk_;
    // Rows were written since the last disk-backed snapshot.
    bool diskDirty_ = false;
    // A write since then may have changed which rows are shown, their order or where a folder
    // row leads.
    bool diskLayoutChanged_ = true;
    // Kept from one disk-backed snapshot to the next while the row layout stays.
    Uuid diskLayoutID_ = Uuid::random();
    // The rows written to the database and how many of them are hidden, so that a page source
    // need not count them.
    std::int64_t diskRows_ = 0;
    std::int64_t diskHiddenRows_ = 0;
    // Every path written to the database.
    ListingPathFilter diskPaths_;
    // Every row held in memory, by path.
    EntryMap entries_;
    // When ingest last published; absent is the distant past.
    std::optional<Clock::TimePoint> last_;
    // A disk-backed one keeps its page source, so that an unchanged repeat and a failed
    // snapshot are that very snapshot.
    std::optional<ListingSnapshot> published_;
    std::optional<FileSortOrder> publishedSort_;
    bool publishedHidden_ = false;
    // The entries the ingest under way has taken rows into, in order; a path may recur.
    std::vector<Held*> arrived_;
    // The entries whose `changed` flag is set, each once.
    std::vector<Held*> changed_;
    // Rows whose details are still missing, in arrival order; a path may recur.
    std::vector<Held*> metadataPaths_;
    // The leading entries of metadataPaths_ already consumed by claims.
    std::size_t metadataCursor_ = 0;
    std::uint64_t revision_ = 0;
    // Until the worker's listing is complete, spilled rows are written without an index of the
    // order: rows arrive in no order of it, and keeping one up would rewrite a random page of it
    // for nearly every row. Snapshots meanwhile sort what they read; the first one after the
    // listing is complete builds the index in one pass.
    bool enumerating_ = true;
    // A snapshot with the order's index was published since the folder was read. The complete
    // listing waits for that index, not for the paths' (the writer's map answers look-ups by
    // path meanwhile): the next snapshot or claim builds it.
    bool diskOrdered_ = false;
    Clock& clock_;
    // When the last ingest ended, by the processor's clock (not the store's, which the
    // publication follows): how busy the strand is decides where keys are made, not what is
    // shown.
    std::chrono::steady_clock::time_point lastIngestEnd_;
    // Makes the arriving rows' keys off the strand; holds rows of its own until it has.
    ListingKeyer keyer_;
};

} // namespace ferrowin
