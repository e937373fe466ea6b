// Rows whose details are still missing: handed out (claimed) so that none is fetched twice, and
// the details merged back only while they still fit the row they were asked for; and the
// look-ups that selection commands ask of a listing.

#include "Listing/ListingStore.hpp"

#include "Listing/ListingStoreSupport.hpp"
#include "Listing/StrandCall.hpp"
#include "Text/LikeMatch.hpp"

#include <algorithm>
#include <map>
#include <unordered_set>

namespace ferrowin {
namespace {

using namespace listingstore;

constexpr const char* invalidAnswer = "The file details response is invalid.";

// The answer must fit the claim: at most 256 claimed rows that need details, answered by
// complete rows of distinct claimed paths.
void checkAnswer(const std::vector<FileItem>& answer, const std::vector<FileItem>& expected) {
    if (expected.size() > ListingStore::batchSize || answer.size() > expected.size())
        throw ServiceError(invalidAnswer);
    // Both sets hold views into the paths of the two vectors, which outlive them, so no path is
    // copied.
    std::unordered_set<std::string_view> claimed;
    for (const auto& row : expected) {
        // A claim naming one path twice is refused as well, so the versions enrichNow later keeps
        // by path cannot overwrite each other.
        if (!needsDetails(row) || !claimed.insert(row->path).second)
            throw ServiceError(invalidAnswer);
    }
    std::unordered_set<std::string_view> answered;
    for (const auto& row : answer) {
        // Fewer rows than claimed are fine. With a and b claimed, an answer of a alone passes, a
        // twice fails at the insert, and c fails because it was not claimed.
        if (!claimed.contains(row->path) || !answered.insert(row->path).second ||
            row->metadataComplete != true || !hasText(row->metadataVersion))
            throw ServiceError(invalidAnswer);
    }
}

// The details answer a row with what the file's status says; what the listing learnt beside it
// stays: a search's hidden mark, and the Trash's record of where the item was and when it went.
FileItem mergedDetails(const FileItem& answer, const FileItem& held) {
    // Only gaps are filled: a deletion date or original path that the answer brings itself wins
    // over the held one.
    FileItem merged = answer;
    if (held->hidden && !merged->hidden)
        merged.edit().hidden = true;
    if (held->trashOriginalPath && !merged->trashOriginalPath)
        merged.edit().trashOriginalPath = held->trashOriginalPath;
    if (held->trashDeletionDate && !merged->trashDeletionDate)
        merged.edit().trashDeletionDate = held->trashDeletionDate;
    return merged;
}

} // namespace

Awaitable<std::vector<FileItem>>
ListingStore::claimMetadata(std::int64_t limit, std::vector<std::string> prioritizing) {
    return callOnStrand<std::vector<FileItem>>(
        strand(), [this, limit, prioritizing = std::move(prioritizing)](CancellationFlag flag) {
            return claimNow(limit, prioritizing, flag);
        });
}

// Gives out rows in two passes, the prioritized paths first and then the queue, until the wanted
// number is reached. A failed store answers with no rows instead of throwing.
std::vector<FileItem> ListingStore::claimNow(std::int64_t limit,
                                             const std::vector<std::string>& prioritizing,
                                             CancellationFlag cancelled) {
    assertIsolated();
    if (failure_)
        return {};
    // A negative limit becomes 0 and one of 1000 becomes the batch size, so that a claim never
    // outgrows what checkAnswer accepts when its details come back.
    const auto wanted =
        static_cast<std::size_t>(std::clamp<std::int64_t>(limit, 0, ListingStore::batchSize));
    if (disk_) {
        try {
            std::vector<FileItem> claimed;
            // Not cancelled with the claim: the store would fail.
            if (diskOrdered_)
                disk_->indexPaths();
            {
                // The scope has to end before the rotation below, which may replace the connection
                // it refers to.
                DatabaseCancellation scope(disk_.get(), cancelled);
                claimed = disk_->claimMetadata(static_cast<std::int64_t>(wanted), prioritizing);
            }
            rotateDiskIfNeeded(cancelled);
            return claimed;
        } catch (...) {
            // An error from the index, the claim or the rotation marks the store as failed, and
            // later claims then return empty at the check above.
            failure_ = describe(std::current_exception());
            return {};
        }
    }
    std::vector<FileItem> claimed;
    // Clearing pending is what keeps a row from being handed out twice. A prioritized row may
    // still stand in the queue; when the cursor reaches it, it is no longer pending and is passed
    // over.
    const auto claim = [&](Held& held) {
        if (needsDetails(held.second.item) && held.second.pending) {
            held.second.pending = false;
            claimed.push_back(held.second.item);
        }
    };
    // The bound is on paths looked at, not on rows claimed: paths that are unknown or need no
    // details use it up too.
    const auto first = std::min(prioritizing.size(), ListingStore::batchSize);
    for (std::size_t i = 0; i < first && claimed.size() < wanted; ++i) {
        if (auto* held = entries_.find(prioritizing[i]))
            claim(*held);
    }
    // The cursor also moves past rows that cannot be claimed, so each queue place is visited once
    // and the claim may end up smaller than wanted.
    while (claimed.size() < wanted && metadataCursor_ < metadataPaths_.size())
        claim(*metadataPaths_[metadataCursor_++]);
    if (metadataCursor_ == metadataPaths_.size()) {
        metadataPaths_.clear();
        // Erasing the used front moves the rest of the queue, so it waits until at least half is
        // used. At cursor 5000 of 9000 the front goes and 4000 places move down; at 5000 of 12000
        // it stays.
        metadataCursor_ = 0;
    } else if (metadataCursor_ >= 4096 && metadataCursor_ * 2 >= metadataPaths_.size()) {
        metadataPaths_.erase(metadataPaths_.begin(),
                             metadataPaths_.begin() + static_cast<std::ptrdiff_t>(metadataCursor_));
        metadataCursor_ = 0;
    }
    return claimed;
}

Awaitable<std::optional<ListingSnapshot>> ListingStore::enrich(std::vector<FileItem> answer,
                                                               std::vector<FileItem> expected,
                                                               FileSortOrder sort, bool hidden) {
    return callOnStrand<std::optional<ListingSnapshot>>(
        strand(),
        [this, answer = std::move(answer), expected = std::move(expected), sort, hidden](
            CancellationFlag flag) { return enrichNow(answer, expected, sort, hidden, flag); });
}

// Checks the answer, reads the rows as they stand now, merges the details that still fit, and
// makes a snapshot unless the last one is too recent. An answer that does not fit its claim throws
// before any row is touched and does not fail the store.
std::optional<ListingSnapshot> ListingStore::enrichNow(const std::vector<FileItem>& answer,
                                                       const std::vector<FileItem>& expected,
                                                       const FileSortOrder& sort, bool hidden,
                                                       CancellationFlag cancelled) {
    assertIsolated();
    checkAnswer(answer, expected);
    // The keys and pointers refer into expected, so the map must not outlive this call.
    std::map<std::string_view, const std::optional<std::string>*> claimedVersion;
    for (const auto& row : expected)
        claimedVersion[row->path] = &row->metadataVersion;

    std::map<std::string, FileItem, std::less<>> current;
    if (disk_) {
        std::vector<std::string> paths;
        for (const auto& row : answer)
            paths.push_back(row->path);
        try {
            DatabaseCancellation scope(disk_.get(), cancelled);
            for (auto& row : disk_->metadata(paths))
                current.emplace(row->path, std::move(row));
        } catch (...) {
            // An error while reading is both recorded and thrown on, whereas one from accept below
            // comes back as a failed snapshot.
            failure_ = describe(std::current_exception());
            throw;
        }
    } else {
        for (const auto& row : answer) {
            if (const auto* held = entries_.find(row->path))
                current.emplace(row->path, held->second.item);
        }
    }
    std::vector<FileItem> accepted;
    for (const auto& row : answer) {
        const auto now = current.find(row->path);
        // Details are dropped if the row is gone, is already complete or has changed version. For
        // a row claimed at v1 and now at v2, an answer for v1 differs from the held row, and one
        // for v2 differs from the claim. The at() finds its path because checkAnswer let only
        // claimed paths through.
        if (now == current.end() || !isIncomplete(now->second) ||
            now->second->metadataVersion != row->metadataVersion ||
            *claimedVersion.at(row->path) != row->metadataVersion)
            continue;
        accepted.push_back(mergedDetails(row, now->second));
    }
    if (failure_)
        return failedSnapshot();
    try {
        accept(accepted, cancelled);
    } catch (...) {
        failure_ = describe(std::current_exception());
        return failedSnapshot();
    }
    // No snapshot here is not a failure: the details are already merged, and a later snapshot will
    // carry them.
    if (last_ && clock_.now() - *last_ <= publishInterval)
        return std::nullopt;
    auto made = makeSnapshot(sort, hidden, std::nullopt);
    // Taken after the snapshot is made, so the time spent making it does not count towards the
    // interval.
    last_ = clock_.now();
    return made;
}

Awaitable<std::set<std::string>> ListingStore::existingPaths(std::vector<std::string> paths,
                                                             bool hidden) {
    return callOnStrand<std::set<std::string>>(strand(), [this, paths = std::move(paths),
                                                          hidden](CancellationFlag flag) {
        assertIsolated();
        // The limits on count and total bytes hold for a listing in memory too, and exceeding them
        // throws without marking the store as failed.
        std::size_t bytes = 0;
        for (const auto& path : paths)
            bytes += path.size();
        if (paths.size() > ListingDatabase::maximumLookup || bytes > ListingDatabase::byteBudget)
            throw ServiceError("Listing lookup batch is too large.");
        if (failure_)
            throw ServiceError(*failure_);
        for (const auto& path : paths) {
            // Checked before the choice between database and memory, so both refuse a path with an
            // embedded zero character alike.
            if (path.find('\0') != std::string::npos)
                throw ServiceError("Invalid listing text.");
        }
        if (disk_) {
            try {
                DatabaseCancellation scope(disk_.get(), flag);
                return disk_->existingPaths(paths, hidden);
            } catch (...) {
                failure_ = describe(std::current_exception());
                throw;
            }
        }
        std::set<std::string> found;
        for (const auto& path : paths) {
            if (const auto* held = entries_.find(path); held && isShown(held->second.item, hidden))
                found.insert(path);
        }
        return found;
    });
}

// Collects the paths of shown rows that pass the test. A database error is recorded in failure_
// and gives an empty set, unlike existingPaths, which throws it on.
std::set<std::string> ListingStore::shownMatching(bool hidden,
                                                  const std::function<bool(const FileItem&)>& test,
                                                  CancellationFlag cancelled) {
    assertIsolated();
    if (disk_) {
        try {
            DatabaseCancellation scope(disk_.get(), cancelled);
            return disk_->matchingPaths(hidden, test);
        } catch (...) {
            failure_ = describe(std::current_exception());
            return {};
        }
    }
    std::set<std::string> found;
    for (const auto& [path, entry] : entries_) {
        if (isShown(entry.item, hidden) && test(entry.item))
            found.emplace(path);
    }
    return found;
}

Awaitable<std::set<std::string>> ListingStore::matchingNames(std::string pattern, bool hidden) {
    return callOnStrand<std::set<std::string>>(
        strand(), [this, pattern = std::move(pattern), hidden](CancellationFlag flag) {
            // The test may capture by reference because shownMatching is done with it before this
            // call returns.
            return shownMatching(
                hidden, [&](const FileItem& row) { return text::likeMatches(pattern, row->name); },
                flag);
        });
}

Awaitable<std::set<std::string>> ListingStore::invertedSelection(std::set<std::string> selection,
                                                                 bool hidden) {
    return callOnStrand<std::set<std::string>>(
        strand(), [this, selection = std::move(selection), hidden](CancellationFlag flag) {
            // The result is drawn from the shown rows, not from the selection: with a, b and c
            // shown and b and x selected, it is a and c, and x plays no part.
            return shownMatching(
                hidden, [&](const FileItem& row) { return !selection.contains(row->path); }, flag);
        });
}

} // namespace ferrowin
