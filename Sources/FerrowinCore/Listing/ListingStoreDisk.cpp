// The listing store past its paging threshold: the spill of every row into a private listing
// database, the batches written there afterwards, the rotation of that database when its log
// grows, and the disk-backed snapshots whose page sources read it.

#include "Listing/ListingStore.hpp"

#include "Listing/ListingPageSource.hpp"
#include "Listing/ListingStoreSupport.hpp"
#include "Text/ItemOrder.hpp"

#include <map>
#include <unordered_set>

namespace ferrowin {
namespace {

using namespace listingstore;

// Batches of the writer's held transaction (ListingDatabase::holdWrites). A commit writes every
// page the transaction changed, and rows arriving in no order of their paths or names change
// nearly every page of the path's and the order's index within a few thousand rows: each commit
// rewrites both indexes about whole, however few batches it holds. So the writer commits when a
// snapshot (one per 0.35 s while batches stream in) or a claim needs the rows, and this bound only
// ends a transaction that outruns them. The writer's small cache spills held rows to the log
// before the commit, which still writes less than more frequent commits.
constexpr std::size_t heldBatches = 200;

// From its first snapshot on, the store always has a page source reading the listing (the
// published snapshot's), so the log cannot start over: a checkpoint only copies pages into a file
// that the rotation at the log's limit replaces by a copy made through the log anyway. The
// store's writer leaves the log to the rotation (about a tenth fewer bytes written, and the
// window's complete listing of 200,000 entries about a sixth sooner).
constexpr const char* noCheckpoints = "PRAGMA wal_autocheckpoint=0;";

// A writer of the store's own, with its held batches and without checkpoints.
void configureWriter(ListingDatabase& database) {
    database.holdWrites(heldBatches);
    database.execute(noCheckpoints);
}

bool differ(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    return a.has_value() != b.has_value() || (a && *a != *b);
}

} // namespace

bool ListingStore::spillDue(const std::vector<FileItem>& batch) const {
    const auto threshold = static_cast<std::size_t>(*pagingThreshold_);
    if (metadataPaths_.size() - metadataCursor_ >= threshold)
        return true;
    std::unordered_set<std::string_view> fresh;
    for (const auto& row : batch) {
        if (!entries_.contains(row->path))
            fresh.insert(row->path);
    }
    return threshold < entries_.size() + fresh.size();
}

void ListingStore::spill(CancellationFlag cancelled) {
    auto lease = ListingDiskLease::make(temporaryDirectory_, cancelled);
    auto database = std::make_unique<ListingDatabase>(lease->directory() + "/rows.sqlite", false);
    database->setRetainedLease(lease);
    configureWriter(*database);
    // Like the order's index, the paths' is built once the folder is read (diskOrdered_).
    if (enumerating_)
        database->deferPathIndex();
    lease->sealFiles(false, false);
    DatabaseCancellation scope(database.get(), cancelled);

    // Rows still waiting for details go first, in queue order, so the database hands them out
    // in the same order; a claimed row is written as not pending and is not handed out again.
    std::vector<FileItem> chunk;
    std::set<std::string> preserving;
    std::int64_t rows = 0;
    std::int64_t hiddenRows = 0;
    ListingPathFilter paths;
    const auto flush = [&] {
        database->store(chunk, preserving);
        for (const auto& row : chunk)
            paths.add(row->path);
        chunk.clear();
        preserving.clear();
    };
    const auto write = [&](const Entry& entry) {
        checkCancelled(cancelled);
        ++rows;
        hiddenRows += entry.item->hidden ? 1 : 0;
        chunk.push_back(entry.item);
        if (!entry.pending)
            preserving.insert(entry.item->path);
        if (chunk.size() == batchSize)
            flush();
    };
    std::unordered_set<const Held*> written;
    for (std::size_t i = metadataCursor_; i < metadataPaths_.size(); ++i) {
        const Held* queued = metadataPaths_[i];
        if (queued->second.pending && written.insert(queued).second)
            write(queued->second);
    }
    for (const auto& held : entries_) {
        if (!written.contains(&held))
            write(held.second);
    }
    if (!chunk.empty())
        flush();

    disk_ = std::move(database);
    diskLease_ = std::move(lease);
    diskRows_ = rows;
    diskHiddenRows_ = hiddenRows;
    diskPaths_ = std::move(paths);
    entries_.clear();
    changed_.clear();
    metadataPaths_.clear();
    metadataCursor_ = 0;
    diskDirty_ = true;
    diskLayoutChanged_ = true;
}

void ListingStore::acceptDiskBatch(const std::vector<FileItem>& batch, CancellationFlag cancelled) {
    // The rotation afterwards may replace the connection: the scope ends before it.
    if (writeDiskBatch(batch, cancelled))
        rotateDiskIfNeeded(cancelled);
}

bool ListingStore::writeDiskBatch(const std::vector<FileItem>& batch, CancellationFlag cancelled) {
    DatabaseCancellation scope(disk_.get(), cancelled);
    // Only paths that may be stored are looked up; the rest are new rows. Those and the paths
    // the batch holds more than once are tracked below; any other row is new and alone, and is
    // written as it came, pending exactly when it needs details.
    std::vector<std::string> paths;
    std::unordered_set<std::string_view> tracked;
    {
        std::unordered_set<std::string_view> seen;
        for (const auto& row : batch) {
            const std::string_view path = row->path;
            if (!seen.insert(path).second)
                tracked.insert(path);
            else if (diskPaths_.mayContain(path)) {
                tracked.insert(path);
                paths.push_back(row->path);
            }
        }
    }
    std::map<std::string, FileItem, std::less<>> stored;
    std::set<std::string> pendingSet;
    if (!paths.empty()) {
        for (auto& row : disk_->storedRows(paths)) {
            if (row.pending)
                pendingSet.insert(row.item->path);
            stored.emplace(row.item->path, std::move(row.item));
        }
    }

    std::vector<FileItem> writes;
    std::int64_t newRows = 0;
    std::int64_t newlyHidden = 0;
    for (const auto& arriving : batch) {
        FileItem candidate = hint(arriving);
        if (!tracked.contains(candidate->path)) {
            markDiskChange(std::nullopt, candidate);
            newRows += 1;
            newlyHidden += candidate->hidden ? 1 : 0;
            writes.push_back(std::move(candidate));
            continue;
        }
        const auto old = stored.find(candidate->path);
        const bool hasOld = old != stored.end();
        const bool sameVersion = hasOld && isIncomplete(candidate) &&
                                 hasText(candidate->metadataVersion) &&
                                 old->second->metadataVersion == candidate->metadataVersion;
        if (sameVersion) {
            const bool hiddenEither = old->second->hidden || arriving->hidden;
            candidate = old->second;
            if (hiddenEither && !candidate->hidden)
                candidate.edit().hidden = true;
        }
        if (!hasOld || !(old->second == candidate)) {
            markDiskChange(hasOld ? std::optional(old->second) : std::nullopt, candidate);
            writes.push_back(candidate);
            newRows += hasOld ? 0 : 1;
            newlyHidden += (candidate->hidden ? 1 : 0) - (hasOld && old->second->hidden ? 1 : 0);
        }
        if (needsDetails(candidate)) {
            const bool keepsState = hasOld && isIncomplete(old->second) &&
                                    old->second->metadataVersion == candidate->metadataVersion;
            if (!keepsState)
                pendingSet.insert(candidate->path);
        } else {
            pendingSet.erase(candidate->path);
        }
        stored.insert_or_assign(candidate->path, candidate);
    }
    if (writes.empty())
        return false;
    std::set<std::string> preserving;
    for (const auto& row : writes) {
        if (tracked.contains(row->path) && !pendingSet.contains(row->path))
            preserving.insert(row->path);
    }
    disk_->store(writes, preserving);
    for (const auto& row : writes)
        diskPaths_.add(row->path);
    diskRows_ += newRows;
    diskHiddenRows_ += newlyHidden;
    return true;
}

void ListingStore::markDiskChange(const std::optional<FileItem>& old, const FileItem& next) {
    diskDirty_ = true;
    const bool shownAll = publishedSort_ ? publishedHidden_ : false;
    bool compareOrder = true;
    if (!old) {
        if (shownAll || !next->hidden)
            diskLayoutChanged_ = true;
        return;
    }
    if (!shownAll) {
        if ((*old)->hidden != next->hidden) {
            diskLayoutChanged_ = true;
            compareOrder = false;
        } else if (next->hidden) {
            compareOrder = false;
        }
    }
    if (compareOrder) {
        const FileSortOrder sort = publishedSort_.value_or(FileSortOrder{});
        if (ordered(sort, *old, next) || ordered(sort, next, *old))
            diskLayoutChanged_ = true;
    }
    if (old->isNavigable() != next.isNavigable()) {
        diskLayoutChanged_ = true;
        return;
    }
    if (!(*old)->isDirectory && !next->isDirectory)
        return;
    if (differ((*old)->entryIdentity, next->entryIdentity) ||
        differ((*old)->folderIdentity, next->folderIdentity))
        diskLayoutChanged_ = true;
}

void ListingStore::rotateDiskIfNeeded(CancellationFlag cancelled) {
    if (!disk_ || !diskLease_)
        return;
    if (auto rotation = diskLease_->rotated(*disk_, journalRotationBytes_, cancelled)) {
        disk_ = std::move(rotation->second);
        configureWriter(*disk_);
        diskLease_ = std::move(rotation->first);
    }
}

ListingSnapshot ListingStore::diskSnapshot(const FileSortOrder& sort, bool hidden) {
    if (!disk_)
        return failedSnapshot();
    if (!diskDirty_ && published_ && publishedSort_ == sort && publishedHidden_ == hidden)
        return *published_;
    try {
        // A reader sees only what was committed. While the folder is read, and for the first
        // snapshot after, it pages the order the writer kept of the rows it wrote (those written
        // since the last snapshot merged in) and finds paths without their index; afterwards, or
        // once the writer no longer knows the order, the order's index is built for it.
        const std::int64_t shown = hidden ? diskRows_ : diskRows_ - diskHiddenRows_;
        disk_->commitHeldWrites();
        auto order = enumerating_ || !diskOrdered_ ? disk_->writtenOrder(sort, hidden) : nullptr;
        if (order && std::int64_t(order->rows.size()) != shown)
            order.reset();
        if (!order && !enumerating_) {
            if (diskOrdered_)
                disk_->indexPaths();
            disk_->prepareOrder(sort, hidden);
        }
        rotateDiskIfNeeded(nullptr);
        if (!diskLease_)
            return failedSnapshot();
        if (diskLayoutChanged_ || !publishedSort_ || publishedSort_ != sort ||
            publishedHidden_ != hidden)
            diskLayoutID_ = Uuid::random();
        auto source =
            std::make_shared<ListingPageSource>(strand().get_inner_executor(), diskLease_, sort,
                                                hidden, diskLayoutID_, shown, std::move(order));
        ListingSnapshot made;
        made.revision = ++revision_;
        made.id = source->id();
        if (published_)
            made.predecessor = published_->id;
        made.pageSource = std::move(source);
        published_ = made;
        publishedSort_ = sort;
        publishedHidden_ = hidden;
        diskDirty_ = false;
        diskLayoutChanged_ = false;
        diskOrdered_ = !enumerating_;
        return made;
    } catch (...) {
        failure_ = describe(std::current_exception());
        return failedSnapshot();
    }
}

} // namespace ferrowin
