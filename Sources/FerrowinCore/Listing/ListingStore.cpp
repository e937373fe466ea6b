#include "Listing/ListingStore.hpp"

#include "Listing/ListingStoreSupport.hpp"
#include "Listing/SortedRuns.hpp"
#include "Model/ServiceError.hpp"
#include "Platform/Process/ParallelParts.hpp"
#include "Text/Collation.hpp"
#include "Text/ItemOrder.hpp"

#include <algorithm>
#include <cassert>
#include <exception>
#include <iterator>
#include <span>

namespace ferrowin {
namespace {

using namespace listingstore;
using sortedruns::mergeRuns;

// A row as a collated sort compares it: the head of its item's key and the item.
using KeyedRow = KeyedItem;
using KeyedOrder = KeyedItemOrder;

// A large sort keys and sorts its rows in parts on threads of their own, at least this many
// rows to a part, and then merges the parts. While a listing is read, its worker is at most one
// acknowledged batch ahead, so a long sort would leave it waiting, not working: the processors
// the parts take are the ones it leaves idle.
constexpr std::size_t rowsPerSortPart = 16'384;

// How many of the first `taken` rows of the merge of a and b come from a, when b's row goes
// first only if it orders strictly before a's, as std::merge takes them.
template <class Row, class Before>
std::size_t mergeSplit(std::span<const Row> a, std::span<const Row> b, std::size_t taken,
                       const Before& before) {
    std::size_t low = taken > b.size() ? taken - b.size() : 0;
    std::size_t high = std::min(taken, a.size());
    while (low < high) {
        const std::size_t fromA = low + (high - low) / 2;
        if (before(b[taken - fromA - 1], a[fromA]))
            high = fromA;
        else
            low = fromA + 1;
    }
    return low;
}

// The rows [from, to) of the merge of a and b, written to out + from.
template <class Row, class Out, class Before>
void mergePiece(std::span<Row> a, std::span<Row> b, std::size_t from, std::size_t to, Out out,
                const Before& before) {
    const std::size_t startA = mergeSplit<Row>(a, b, from, before);
    const std::size_t endA = mergeSplit<Row>(a, b, to, before);
    std::merge(a.begin() + std::ptrdiff_t(startA), a.begin() + std::ptrdiff_t(endA),
               b.begin() + std::ptrdiff_t(from - startA), b.begin() + std::ptrdiff_t(to - endA),
               out + std::ptrdiff_t(from), before);
}

// Ties of the sort key are broken by path, and paths are unique among the rows, so the order is
// total: the result depends neither on the order in which the rows were gathered nor on how the
// sort splits them. A collated order sorts compact rows that reach the items only on ties. A row
// keeps its keys; those still missing (a new order's) are made here, in the parts.
// Returns the sorted rows of a collated order as keyed rows that point into `rows`; any other
// order (or fewer than two rows) sorts `rows` itself and returns nothing.
std::vector<KeyedRow> sortedKeyed(std::vector<FileItem>& rows, const FileSortOrder& sort) {
    const auto text = SortKeys::collatedText(sort.key);
    if (!text || rows.size() < 2) {
        std::stable_sort(rows.begin(), rows.end(), [&sort](const FileItem& a, const FileItem& b) {
            return ordered(sort, a, b);
        });
        return {};
    }
    const std::size_t count = rows.size();
    const std::size_t parts = listingparts::partsFor(count, rowsPerSortPart);
    // Part p holds the rows [bounds[p], bounds[p + 1]).
    std::vector<std::size_t> bounds(parts + 1);
    for (std::size_t part = 0; part <= parts; ++part)
        bounds[part] = listingparts::partStart(count, parts, part);
    std::vector<KeyedRow> keyed(count);
    const KeyedOrder order{sort};
    listingparts::inParts(parts, [&](std::size_t part) {
        for (std::size_t i = bounds[part]; i < bounds[part + 1]; ++i)
            keyed[i] = {sortingKey(rows[i], *text), &rows[i]};
        sortKeyed(std::span(keyed).subspan(bounds[part], bounds[part + 1] - bounds[part]), sort);
    });
    // Neighbouring parts merge in pairs, round by round. Every round is cut into as many pieces
    // of its output as there are parts, so that the last rounds, of few long pairs, take all
    // the processors too.
    std::vector<KeyedRow> spare(parts > 1 ? count : 0);
    const auto at = [&](std::size_t part) { return bounds[std::min(part, parts)]; };
    for (std::size_t width = 1; width < parts; width *= 2) {
        const std::size_t pairs = (parts + 2 * width - 1) / (2 * width);
        listingparts::inParts(parts, [&](std::size_t piece) {
            const std::size_t begin = listingparts::partStart(count, parts, piece);
            const std::size_t end = listingparts::partStart(count, parts, piece + 1);
            for (std::size_t pair = 0; pair < pairs; ++pair) {
                const std::size_t first = at(pair * 2 * width);
                const std::size_t middle = at(pair * 2 * width + width);
                const std::size_t last = at(pair * 2 * width + 2 * width);
                if (std::max(first, begin) < std::min(last, end))
                    mergePiece(std::span(keyed).subspan(first, middle - first),
                               std::span(keyed).subspan(middle, last - middle),
                               std::max(first, begin) - first, std::min(last, end) - first,
                               spare.begin() + std::ptrdiff_t(first), order);
            }
        });
        keyed.swap(spare);
    }
    return keyed;
}

void sortRows(std::vector<FileItem>& rows, const FileSortOrder& sort) {
    const auto keyed = sortedKeyed(rows, sort);
    if (keyed.empty())
        return;
    std::vector<FileItem> sorted;
    sorted.reserve(keyed.size());
    for (const auto& row : keyed)
        sorted.push_back(std::move(*row.item));
    rows = std::move(sorted);
}

// The same sort, its rows moved straight into the blocks of a listing, a part of the blocks on
// each of the sort's threads.
ListingRows sortedListing(std::vector<FileItem> rows, const FileSortOrder& sort) {
    const auto keyed = sortedKeyed(rows, sort);
    if (keyed.empty())
        return ListingRows(std::move(rows));
    const std::size_t count = keyed.size();
    constexpr auto blockSize = static_cast<std::size_t>(ListingRows::blockSize);
    const std::size_t blocks = (count + blockSize - 1) / blockSize;
    ListingRows::BlockList list(blocks);
    const std::size_t parts = listingparts::partsFor(count, rowsPerSortPart);
    listingparts::inParts(parts, [&](std::size_t part) {
        const std::size_t end = listingparts::partStart(blocks, parts, part + 1);
        for (std::size_t b = listingparts::partStart(blocks, parts, part); b < end; ++b) {
            auto block = std::make_shared<ListingRows::Block>();
            const std::size_t last = std::min(count, (b + 1) * blockSize);
            block->reserve(last - b * blockSize);
            for (std::size_t i = b * blockSize; i < last; ++i)
                block->push_back(std::move(*keyed[i].item));
            list[b] = std::move(block);
        }
    });
    return ListingRows::fromBlocks(std::move(list));
}

// Visits the rows at equal positions of two lists of the same count, skipping the blocks they
// share; stops at the first visit that returns false and tells whether none did.
template <class Visit>
bool visitUnsharedRows(const ListingRows& a, const ListingRows& b, Visit visit) {
    const auto& left = a.blocks();
    const auto& right = b.blocks();
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (left[i] == right[i])
            continue;
        const auto base = static_cast<std::int64_t>(i) * ListingRows::blockSize;
        for (std::size_t j = 0; j < left[i]->size(); ++j) {
            if (!visit(base + static_cast<std::int64_t>(j), (*left[i])[j], (*right[i])[j]))
                return false;
        }
    }
    return true;
}

bool samePathsAtEveryPosition(const ListingRows& a, const ListingRows& b) {
    return a.count() == b.count() &&
           visitUnsharedRows(a, b, [](std::int64_t, const FileItem& l, const FileItem& r) {
               return l->path == r->path;
           });
}

// Positions whose rows differ between two lists of the same count.
std::vector<std::int64_t> differingPositions(const ListingRows& a, const ListingRows& b) {
    std::vector<std::int64_t> positions;
    visitUnsharedRows(a, b, [&](std::int64_t position, const FileItem& l, const FileItem& r) {
        if (!(l == r))
            positions.push_back(position);
        return true;
    });
    return positions;
}

} // namespace

ListingStore::ListingStore(asio::any_io_executor executor,
                           std::optional<ListingSnapshot> previousListing,
                           std::optional<std::int64_t> pagingThreshold,
                           std::optional<std::string> temporaryDirectory,
                           std::int64_t journalRotationBytes, Clock& clock)
    : Actor(std::move(executor)),
      pagingThreshold_(pagingThreshold ? std::optional(std::max<std::int64_t>(*pagingThreshold, 1))
                                       : std::nullopt),
      temporaryDirectory_(std::move(temporaryDirectory)),
      journalRotationBytes_(std::max<std::int64_t>(journalRotationBytes, 1)), clock_(clock) {
    // A previous listing larger than what the store may hold in memory lends no hints.
    if (previousListing && (!pagingThreshold_ || previousListing->count() <= *pagingThreshold_))
        previousListing_ = std::move(previousListing);
}

ListingStore::~ListingStore() {
    releaseRows();
}

Awaitable<std::optional<std::string>> ListingStore::failureDescription() {
    return isolated([this]() -> Awaitable<std::optional<std::string>> { co_return failure_; });
}

Awaitable<void> ListingStore::finishEnumeration() {
    return isolated([this]() -> Awaitable<void> {
        previousListing_.reset();
        enumerating_ = false;
        // The order's index is built now, for the snapshot that follows.
        if (disk_)
            diskDirty_ = true;
        co_return;
    });
}

Awaitable<void> ListingStore::clear() {
    return isolated([this]() -> Awaitable<void> {
        clearNow();
        co_return;
    });
}

// Runs an ingest on the strand as an operation of its own. An ordinary isolated call would be
// aborted before its body starts when the calling task is cancelled meanwhile, so the store
// would never learn of it; here the cancellation only raises a flag that the walk checks.
struct ListingStore::IngestOnStrand {
    ListingStore* store;
    std::vector<FileItem> items;
    FileSortOrder sort;
    bool hidden;
    bool force;

    template <class Handler>
    void operator()(Handler handler) {
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected())
            slot.assign([cancelled](asio::cancellation_type) { *cancelled = true; });
        auto pending = detail::makePending<std::optional<ListingSnapshot>>(std::move(handler));
        const auto& strand = store->strand();
        asio::post(strand,
                   [self = std::move(*this), cancelled, pending = std::move(pending)]() mutable {
                       std::exception_ptr error;
                       std::optional<ListingSnapshot> result;
                       try {
                           result = self.store->ingestNow(self.items, self.sort, self.hidden,
                                                          self.force, *cancelled);
                       } catch (...) {
                           error = std::current_exception();
                       }
                       pending->complete(error, std::move(result));
                   });
    }
};

Awaitable<std::optional<ListingSnapshot>>
ListingStore::ingest(std::vector<FileItem> items, FileSortOrder sort, bool hidden, bool force) {
    return asio::async_initiate<decltype(use_awaitable),
                                void(std::exception_ptr, std::optional<ListingSnapshot>)>(
        IngestOnStrand{this, std::move(items), sort, hidden, force}, use_awaitable);
}

Awaitable<ListingSnapshot> ListingStore::snapshot(FileSortOrder sort, bool hidden,
                                                  std::optional<ListingSnapshot> comparingTo) {
    return isolated(
        [this, sort, hidden, comparingTo = std::move(comparingTo)]() -> Awaitable<ListingSnapshot> {
            co_return makeSnapshot(sort, hidden, comparingTo);
        });
}

std::optional<ListingSnapshot> ListingStore::ingestNow(const std::vector<FileItem>& items,
                                                       const FileSortOrder& sort, bool hidden,
                                                       bool force,
                                                       const std::atomic<bool>& cancelled) {
    assertIsolated();
    if (failure_)
        return failedSnapshot();
    // Batches that come back to back keep the strand busy: their keys go to the keyer. One that
    // comes after a pause (a worker reading its folder) is keyed here, while the worker reads.
    const auto started = std::chrono::steady_clock::now();
    const bool busy = started - lastIngestEnd_ < keyerGap;
    arrived_.clear();
    try {
        accept(items, &cancelled);
    } catch (...) {
        // Rows accepted before the error stay.
        failure_ = describe(std::current_exception());
        return failedSnapshot();
    }
    keyArrivals(sort, hidden, busy);
    if (!force && last_ && clock_.now() - *last_ <= publishInterval) {
        lastIngestEnd_ = std::chrono::steady_clock::now();
        return std::nullopt;
    }
    auto made = makeSnapshot(sort, hidden, std::nullopt);
    last_ = clock_.now();
    lastIngestEnd_ = std::chrono::steady_clock::now();
    return made;
}

// The collation keys that the sort of a snapshot reads, made for the held rows as they arrive
// (a row keeps its keys), here or, when the strand is busy, by the keyer, so that the strand
// takes the next batch meanwhile: the sort after the last batch finds them made, or makes those
// still missing in its parts.
void ListingStore::keyArrivals(const FileSortOrder& sort, bool hidden, bool busy) {
    const auto text = SortKeys::collatedText(sort.key);
    std::vector<FileItem> rows;
    if (!disk_ && text) {
        try {
            rows.reserve(arrived_.size());
            for (const Held* held : arrived_)
                if (isShown(held->second.item, hidden))
                    rows.push_back(held->second.item);
        } catch (...) {
            rows.clear(); // left to the sort
        }
    }
    arrived_.clear();
    if (!text)
        return;
    if (busy) {
        keyer_.add(std::move(rows), *text);
        return;
    }
    try {
        for (const auto& row : rows)
            sortingKey(row, *text);
    } catch (...) {
        // Left to the sort, which makes the key again and reports what keeps it from being made.
    }
}

void ListingStore::accept(const std::vector<FileItem>& items, CancellationFlag cancelled) {
    if (!pagingThreshold_) {
        acceptMemory(items);
    } else {
        walkUnderThreshold(items, cancelled);
    }
}

void ListingStore::walkUnderThreshold(const std::vector<FileItem>& items,
                                      CancellationFlag cancelled) {
    std::vector<FileItem> batch;
    batch.reserve(batchSize);
    for (const auto& row : items) {
        checkCancelled(cancelled);
        batch.push_back(row);
        if (batch.size() == batchSize) {
            acceptBatch(batch, cancelled);
            batch.clear();
        }
    }
    if (!batch.empty())
        acceptBatch(batch, cancelled);
}

void ListingStore::acceptBatch(const std::vector<FileItem>& batch, CancellationFlag cancelled) {
    if (!disk_ && spillDue(batch)) {
        // The rows go to the database, which needs no keys.
        keyer_.dropPending();
        arrived_.clear();
        spill(cancelled);
    }
    if (disk_) {
        acceptDiskBatch(batch, cancelled);
        return;
    }
    acceptMemory(batch);
}

FileItem ListingStore::hint(FileItem row) const {
    if (!isIncomplete(row) || row->isSymlink || !hasText(row->metadataVersion) || !previousListing_)
        return row;
    const auto position = previousListing_->index.position(row);
    if (!position)
        return row;
    const FileItem& previous = previousListing_->items[*position];
    const bool versionsMatch = row->metadataVersion == previous->metadataVersion;
    const bool identitiesMatch =
        hasText(row->entryIdentity) && row->entryIdentity == previous->entryIdentity;
    const bool resolved = !isIncomplete(previous) || previous->typeIsResolved == true;
    if (resolved && !previous->isSymlink && previous->isDirectory == row->isDirectory &&
        (versionsMatch || identitiesMatch)) {
        auto& fields = row.edit();
        fields.type = previous->type;
        fields.typeIdentifier = previous->typeIdentifier;
        fields.typeIsResolved = true;
    }
    return row;
}

// Each row's slot in the table is fetched a few rows ahead of its look-up, so that the misses of
// the cache overlap instead of coming one after the other.
void ListingStore::acceptMemory(std::span<const FileItem> rows) {
    constexpr std::size_t ahead = 8;
    for (std::size_t i = 0; i < std::min(ahead, rows.size()); ++i)
        entries_.prefetch(rows[i].pathHash());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i + ahead < rows.size())
            entries_.prefetch(rows[i + ahead].pathHash());
        acceptMemory(rows[i]);
    }
}

void ListingStore::acceptMemory(const FileItem& row) {
    // Held rows are stored, if ever, only once they spill: their texts would stay for nothing.
    row.dropText();
    FileItem candidate = hint(row);
    // A new path is held at once (the entry shares the candidate's fields, and with them the
    // path the key views): one look-up for either case.
    auto [held, inserted] =
        entries_.tryEmplace(candidate->path, candidate.pathHash(), Entry{candidate});
    bool queue = false;
    if (isIncomplete(candidate)) {
        if (hasText(candidate->metadataVersion) && !inserted &&
            held->second.item->metadataVersion == candidate->metadataVersion) {
            // The same state of the file again: the held row keeps its details.
            const bool hiddenEither = held->second.item->hidden || row->hidden;
            candidate = held->second.item;
            if (hiddenEither && !candidate->hidden)
                candidate.edit().hidden = true;
        } else {
            queue = true;
        }
    }
    std::optional<FileItem> replaced;
    if (!inserted) {
        // The node, and every pointer to it, stays; its key views the new row's path.
        replaced = std::move(held->second.item);
        held->second.item = candidate;
        held->first = held->second.item->path;
    }
    arrived_.push_back(held);
    Entry& entry = held->second;
    if (queue) {
        metadataPaths_.push_back(held);
        entry.pending = true;
    }
    if (!isIncomplete(candidate))
        entry.pending = false;
    // Before the first snapshot nothing is tracked: it is built from every row anyway.
    if (!published_ || (replaced && *replaced == candidate) || entry.changed)
        return;
    entry.changed = true;
    changed_.push_back(held);
}

ListingSnapshot ListingStore::failedSnapshot() const {
    ListingSnapshot failed = published_ ? *published_ : ListingSnapshot::empty();
    failed.failure = failure_;
    return failed;
}

ListingSnapshot ListingStore::makeSnapshot(const FileSortOrder& sort, bool hidden,
                                           const std::optional<ListingSnapshot>& comparingTo) {
    if (failure_)
        return failedSnapshot();
    if (disk_)
        return diskSnapshot(sort, hidden);
    auto built = buildSnapshot(sort, hidden);
    if (comparingTo && samePathsAtEveryPosition(comparingTo->items, built.items)) {
        built.predecessor = comparingTo->id;
        built.changedIndices = differingPositions(comparingTo->items, built.items);
    }
    return built;
}

ListingSnapshot ListingStore::buildSnapshot(const FileSortOrder& sort, bool hidden) {
    assertIsolated();
    // Every row this snapshot shows is keyed by now or by its sort, on all its parts at once.
    keyer_.dropPending();
    if (published_ && publishedSort_ == sort && publishedHidden_ == hidden) {
        if (changed_.empty())
            return *published_;
        if (auto patched = patchWithoutReordering(*published_, sort, hidden))
            return *patched;
        // A merge pays off for a few changes among many rows; changes as many as the rows shown
        // are sorted with them instead, which gives the same order, since the order is total.
        if (changed_.size() >= static_cast<std::size_t>(published_->count()))
            return publishSorted(sortedRows(sort, hidden), sort, hidden);
        std::vector<FileItem> updates;
        updates.reserve(changed_.size());
        for (const Held* changed : changed_) {
            if (isShown(changed->second.item, hidden))
                updates.push_back(changed->second.item);
        }
        // Whether a changed row was shown matters only when none is shown now.
        const auto anyWasShown = [&] {
            return std::any_of(changed_.begin(), changed_.end(), [&](const Held* changed) {
                return published_->index.contains(changed->second.item);
            });
        };
        if (updates.empty() && !anyWasShown()) {
            forgetChanges();
            return *published_;
        }
        sortRows(updates, sort);
        return publishSorted(ListingRows(merged(*published_, std::move(updates), sort)), sort,
                             hidden);
    }
    return publishSorted(sortedRows(sort, hidden), sort, hidden);
}

ListingRows ListingStore::sortedRows(const FileSortOrder& sort, bool hidden) const {
    std::vector<FileItem> rows;
    rows.reserve(entries_.size());
    for (const auto& [path, entry] : entries_) {
        if (isShown(entry.item, hidden))
            rows.push_back(entry.item);
    }
    return sortedListing(std::move(rows), sort);
}

// Publishes rows in their order, with the changed positions when every row kept its place.
ListingSnapshot ListingStore::publishSorted(ListingRows items, const FileSortOrder& sort,
                                            bool hidden) {
    ListingIndex index(items);
    std::optional<std::vector<std::int64_t>> changedIndices;
    if (published_ && samePathsAtEveryPosition(items, published_->items)) {
        changedIndices.emplace();
        for (const Held* changed : changed_) {
            if (const auto position = index.position(changed->second.item))
                changedIndices->push_back(*position);
        }
        std::sort(changedIndices->begin(), changedIndices->end());
    }
    auto made = stamped(std::move(items), std::move(index), std::move(changedIndices));
    published_ = made;
    publishedSort_ = sort;
    publishedHidden_ = hidden;
    forgetChanges();
    return made;
}

std::optional<ListingSnapshot>
ListingStore::patchWithoutReordering(const ListingSnapshot& published, const FileSortOrder& sort,
                                     bool hidden) {
    std::vector<std::pair<std::int64_t, FileItem>> recorded;
    for (const Held* changed : changed_) {
        const FileItem& row = changed->second.item;
        if (const auto position = published.index.position(changed->second.item)) {
            if (!isShown(row, hidden))
                return std::nullopt;
            recorded.emplace_back(*position, row);
        } else if (hidden || !row->hidden) {
            return std::nullopt; // a new visible row
        }
    }
    // Neighbours are taken in their current versions, so two changed neighbours that swapped
    // their order are caught.
    const auto current = [&](std::int64_t position) -> const FileItem& {
        const FileItem& shown = published.items[position];
        const auto* held = entries_.find(shown->path, shown.pathHash());
        return held ? held->second.item : shown;
    };
    for (const auto& [position, row] : recorded) {
        if (position >= 1 && !ordered(sort, current(position - 1), row))
            return std::nullopt;
        if (position + 1 < published.count() && !ordered(sort, row, current(position + 1)))
            return std::nullopt;
    }
    if (recorded.empty()) {
        forgetChanges();
        return published;
    }
    std::vector<std::int64_t> positions;
    positions.reserve(recorded.size());
    for (const auto& [position, row] : recorded)
        positions.push_back(position);
    std::sort(positions.begin(), positions.end());
    auto made = stamped(published.items.replacing(recorded), published.index, std::move(positions));
    published_ = made;
    forgetChanges();
    return made;
}

std::vector<FileItem> ListingStore::merged(const ListingSnapshot& published,
                                           std::vector<FileItem> updates,
                                           const FileSortOrder& sort) const {
    // Changed rows come back among the updates when they are still shown.
    std::vector<std::int64_t> left;
    for (const Held* changed : changed_) {
        if (const auto position = published.index.position(changed->second.item))
            left.push_back(*position);
    }
    std::sort(left.begin(), left.end());
    std::vector<FileItem> old;
    old.reserve(static_cast<std::size_t>(published.count()) - left.size());
    auto skip = left.begin();
    std::int64_t position = 0;
    for (const FileItem& row : published.items) {
        if (skip != left.end() && *skip == position++)
            ++skip;
        else
            old.push_back(row);
    }
    std::vector<FileItem> rows;
    rows.reserve(old.size() + updates.size());
    const auto text = SortKeys::collatedText(sort.key);
    if (!text) {
        mergeRuns(
            old, updates,
            [&](const FileItem& update, const FileItem& row) { return ordered(sort, update, row); },
            [&](FileItem& row) { rows.push_back(std::move(row)); });
        return rows;
    }
    // A collated order merges compact rows, as its sort does: most comparisons then read two
    // keys' heads side by side instead of two rows' storage.
    const auto keyed = [&](std::vector<FileItem>& items) {
        std::vector<KeyedRow> made;
        made.reserve(items.size());
        for (FileItem& item : items)
            made.push_back({sortingKey(item, *text), &item});
        return made;
    };
    auto keyedOld = keyed(old);
    auto keyedUpdates = keyed(updates);
    mergeRuns(keyedOld, keyedUpdates, KeyedOrder{sort},
              [&](const KeyedRow& row) { rows.push_back(std::move(*row.item)); });
    return rows;
}

ListingSnapshot ListingStore::stamped(ListingRows items, ListingIndex index,
                                      std::optional<std::vector<std::int64_t>> changedIndices) {
    ListingSnapshot made;
    made.items = std::move(items);
    made.index = std::move(index);
    made.revision = ++revision_;
    made.id = Uuid::random();
    if (published_)
        made.predecessor = published_->id;
    made.changedIndices = std::move(changedIndices);
    return made;
}

void ListingStore::forgetChanges() {
    for (Held* changed : changed_)
        changed->second.changed = false;
    changed_.clear();
}

void ListingStore::clearNow() {
    previousListing_.reset();
    enumerating_ = true;
    failure_.reset();
    publishedSort_.reset();
    // Also drops the published snapshot, the changes and the metadata paths that view the rows.
    releaseRows();
    metadataCursor_ = 0;
    revision_ = 0;
    last_.reset();
    // The connection goes before the lease, whose release removes the folder.
    disk_.reset();
    diskLease_.reset();
    diskRows_ = 0;
    diskHiddenRows_ = 0;
    diskPaths_.clear();
    diskDirty_ = false;
    diskLayoutChanged_ = true;
    diskOrdered_ = false;
}

void ListingStore::releaseRows() noexcept {
    keyer_.dropPending();
    arrived_.clear();
    changed_.clear();
    metadataPaths_.clear();
    published_.reset();
    entries_.clear();
}

void ListingStore::assertIsolated() const {
    assert(strand().running_in_this_thread() && "listing store used off its strand");
}

} // namespace ferrowin
