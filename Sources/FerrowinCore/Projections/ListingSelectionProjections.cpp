/*
 * Each projection first settles which of the caller's children the selection takes, then has the
 * listing visit its selected rows with those children's paths excluded, so no path is handed over
 * twice. Rows and children flow into a builder or a record list, either rows first or merged into
 * the listing's sort order. The synchronous functions work on the abstract row source, so rows in
 * memory and rows of a page source share the same logic. The awaitable overloads wrap a page
 * source's read in that interface and call the synchronous function inside the read callback.
 * Cancellation and incomplete selections leave as exceptions, so no partial result is returned.
 */
#include "Projections/ListingSelectionProjections.hpp"

#include "Model/ServiceError.hpp"
#include "Selection/SelectionSupport.hpp"
#include "Text/ItemOrder.hpp"

#include <algorithm>
#include <map>
#include <unordered_set>

namespace ferrowin {
namespace {

using selectionsupport::incompleteDetails;

// The children a selection takes: all of them for positions, those named for paths; one per
// path (the last given wins), numbered by the first appearance of their path.
struct TakenChildren {
    // Holds each taken path once, in first-appearance order. The index in this list is the child's
    // number in the action and Properties projections.
    std::vector<std::string> order;
    std::map<std::string, FileItem> items;
    // Passed to the row reads as the exclusion set, which is what makes a child win over a listing
    // row of the same path.
    std::set<std::string> paths;

    TakenChildren(const ListingSelectionKeys& keys, const std::vector<FileItem>& children,
                  const SelectedListingRows& rows) {
        for (const auto& child : children) {
            rows.checkCancelled();
            const auto& path = child->path;
            // Skipping unnamed children also keeps the taken paths a subset of the selected paths.
            // The in-memory path scan depends on that when it subtracts the two set sizes.
            if (keys.kind == ListingSelectionKeys::Kind::paths && !keys.paths.contains(path))
                continue;
            // The position comes from the first occurrence and the item from the last: children /a
            // (old), /b, /a (new) give the order /a, /b with the new item for /a.
            if (paths.insert(path).second)
                order.push_back(path);
            items.insert_or_assign(path, child);
        }
    }

    template <class Visit>
    void forEach(const SelectedListingRows& rows, Visit visit) const {
        for (const auto& path : order) {
            rows.checkCancelled();
            visit(items.at(path));
        }
    }

    // Sorts a copy, so the first-appearance numbering in the order list stays intact for callers
    // that need both.
    std::vector<FileItem> sorted(const FileSortOrder& sort) const {
        std::vector<FileItem> result;
        for (const auto& path : order)
            result.push_back(items.at(path));
        sortItems(result, sort);
        return result;
    }
};

// Rows and children together in the order the view shows them: before each row every child
// that sorts before it, the rest after the last row.
template <class Include>
void mergeInOrder(SelectedListingRows& rows, const ListingSelectionKeys& keys,
                  const TakenChildren& taken, Include include) {
    const auto children = taken.sorted(rows.sort());
    std::size_t next = 0;
    // The merge needs the rows to arrive already in the order of rows.sort(); the children are
    // sorted by the same order beforehand, so one forward pass is enough.
    rows.forEach(keys, taken.paths, [&](const FileItem& row) {
        // With rows a, c and children b, d by ascending name: a goes out first, b goes out before
        // c, and d waits for the loop after the last row. The index only moves forward, so each
        // child is included once.
        while (next < children.size() && ordered(rows.sort(), children[next], row)) {
            rows.checkCancelled();
            include(children[next++]);
        }
        include(row);
    });
    // Also hands over every child when no listing row was visited, for example when all selected
    // paths belong to children.
    for (; next < children.size(); ++next) {
        rows.checkCancelled();
        include(children[next]);
    }
}

// Whether a path lies inside one of the folders (links do not enclose).
bool insideSelectedFolder(std::string_view path, const std::unordered_set<std::string>& folders) {
    if (folders.empty())
        return false;
    // The walk below stops before it reaches the leading slash, so a selected root folder has to
    // be tested here. The root itself is exempt, as it does not lie inside itself.
    if (path != "/" && folders.contains("/"))
        return true;
    // Tests the ancestors from the nearest upwards: /a/b/c looks up /a/b, then /a, and ends
    // because the only slash left is at index 0. The path itself is never looked up, so a selected
    // folder does not drop itself, and cutting at slashes keeps /ab from counting as inside /a.
    for (auto slash = path.rfind('/'); slash != std::string_view::npos && slash > 0;
         slash = path.rfind('/')) {
        path = path.substr(0, slash);
        if (folders.contains(std::string(path)))
            return true;
    }
    return false;
}

// Adapts a page source's read to the row interface. It keeps only a reference, so it must not be
// used after the read it wraps; onSource creates it inside the callback for that reason.
class PagedSelectedRows final : public SelectedListingRows {
public:
    explicit PagedSelectedRows(ListingSelectionRead& read) : read_(read) {}
    const FileSortOrder& sort() const override { return read_.sort(); }
    void checkCancelled() const override { read_.checkCancelled(); }
    void forEach(const ListingSelectionKeys& keys, const std::set<std::string>& excluding,
                 const std::function<void(const FileItem&)>& visit) override {
        read_.forEachSelectedRow(keys, excluding, visit);
    }
    std::set<std::string> paths(const std::set<std::int64_t>& positions) override {
        return read_.selectionPaths(positions);
    }

private:
    ListingSelectionRead& read_;
};

// Runs a projection over the page source's rows on its strand.
template <class T, class Project>
Awaitable<T> onSource(ListingPageSource& source, const ListingSelectionKeys& keys,
                      Project project) {
    // The optional lets the callback build the value in place, so T needs no default constructor.
    // The callback writes into this coroutine's frame, which stays alive while the read is
    // awaited.
    std::optional<T> result;
    co_await source.readSelection(keys, [&](ListingSelectionRead& read) {
        PagedSelectedRows rows(read);
        result.emplace(project(rows, read.cancellation()));
    });
    co_return std::move(*result);
}

} // namespace

MemorySelectedRows::MemorySelectedRows(ListingRows rows, FileSortOrder sort,
                                       std::function<void()> checkCancellation)
    : rows_(std::move(rows)), sort_(sort), checkCancellation_(std::move(checkCancellation)) {}

void MemorySelectedRows::checkCancelled() const {
    // An empty function means the call cannot be cancelled; invoking an empty std::function would
    // throw.
    if (checkCancellation_)
        checkCancellation_();
}

void MemorySelectedRows::forEach(const ListingSelectionKeys& keys,
                                 const std::set<std::string>& excluding,
                                 const std::function<void(const FileItem&)>& visit) {
    if (keys.kind == ListingSelectionKeys::Kind::positions) {
        for (const auto position : keys.positions) {
            checkCancelled();
            // The bounds are checked before the row is indexed. Rows at earlier positions may have
            // been visited by the time this throws, so a caller must discard what it has gathered.
            if (position < 0 || position >= rows_.count())
                throw ServiceError(incompleteDetails);
            const auto& row = rows_[position];
            if (!excluding.contains(row->path))
                visit(row);
        }
        return;
    }
    // The number of rows still to find, which is valid only if every excluded path is among the
    // selected ones. Selecting /a, /b and /c with /b taken as a child gives 3 - 1 = 2, so the scan
    // stops at the second match. If children cover the whole selection it is 0 and no row is read.
    const auto expected =
        static_cast<std::int64_t>(keys.paths.size()) - static_cast<std::int64_t>(excluding.size());
    std::int64_t found = 0;
    for (std::int64_t i = 0; i < rows_.count() && found < expected; ++i) {
        checkCancelled();
        const auto& row = rows_[i];
        if (keys.paths.contains(row->path) && !excluding.contains(row->path)) {
            ++found;
            visit(row);
        }
    }
    // A path missing from the listing shows only after the full scan, when the rows that do exist
    // have already been visited.
    if (found < expected)
        throw ServiceError(incompleteDetails);
}

// Resolves positions without any exclusion, so the result can contain paths that are also taken as
// children; the Properties projection filters those out itself.
std::set<std::string> MemorySelectedRows::paths(const std::set<std::int64_t>& positions) {
    std::set<std::string> found;
    for (const auto position : positions) {
        if (position < 0 || position >= rows_.count())
            throw ServiceError("Selected listing rows are unavailable.");
        found.insert(rows_[position]->path);
    }
    return found;
}

namespace ListingSelectionProjections {

SelectionMenuSummary summary(SelectedListingRows& rows, const ListingSelectionKeys& keys,
                             const std::vector<FileItem>& children,
                             const SelectionSummaryContext& context) {
    const TakenChildren taken(keys, children, rows);
    SelectionMenuSummary result(context);
    // Rows go in before children and no merge is done, so the items do not reach the summary in
    // the order the view shows.
    rows.forEach(keys, taken.paths, [&](const FileItem& row) { result.include(row); });
    taken.forEach(rows, [&](const FileItem& child) { result.include(child); });
    return result;
}

std::vector<FileDragRecord> dragRecords(SelectedListingRows& rows, const ListingSelectionKeys& keys,
                                        const std::vector<FileItem>& children,
                                        bool excludingDescendants) {
    const TakenChildren taken(keys, children, rows);
    std::vector<FileDragRecord> records;
    // The records list the rows in listing order, followed by the children in first-appearance
    // order.
    rows.forEach(keys, taken.paths, [&](const FileItem& row) { records.emplace_back(row); });
    taken.forEach(rows, [&](const FileItem& child) { records.emplace_back(child); });
    if (!excludingDescendants)
        return records;
    // All folders are collected before any record is dropped, because a descendant can come ahead
    // of its folder in the list. The set holds copies of the paths, so moving records out below
    // does not disturb it.
    std::unordered_set<std::string> folders;
    for (const auto& record : records) {
        if (record.isDirectory)
            folders.insert(record.path);
    }
    std::vector<FileDragRecord> kept;
    for (auto& record : records) {
        rows.checkCancelled();
        // Nested folders collapse to the outermost one: with the folders /a and /a/b and the file
        // /a/b/c selected, only /a is kept.
        if (!insideSelectedFolder(record.path, folders))
            kept.push_back(std::move(record));
    }
    return kept;
}

ListingOperationSelection operation(SelectedListingRows& rows, const ListingSelectionKeys& keys,
                                    const std::vector<FileItem>& children,
                                    const SelectionSummaryContext& context,
                                    bool excludingDescendants) {
    const TakenChildren taken(keys, children, rows);
    ListingOperationBuilder builder(context);
    rows.forEach(keys, taken.paths, [&](const FileItem& row) { builder.include(row); });
    taken.forEach(rows, [&](const FileItem& child) { builder.include(child); });
    // Dropping descendants is left to the builder's finish, since it can be decided only once
    // every row and child has been included.
    return builder.finish(excludingDescendants, [&] { rows.checkCancelled(); });
}

ListingRenameProjection rename(SelectedListingRows& rows, const ListingSelectionKeys& keys,
                               const std::vector<FileItem>& children) {
    const TakenChildren taken(keys, children, rows);
    RenameSelectionBuilder builder;
    // Unlike the summary and the operation, the rename items are merged, so the builder receives
    // them in the sort order of the view.
    mergeInOrder(rows, keys, taken, [&](const FileItem& item) { builder.include(item); });
    return {ListingRenameSelection(std::move(builder.items), [&] { rows.checkCancelled(); }),
            std::move(builder.single)};
}

ListingActionSelection action(SelectedListingRows& rows, const ListingSelectionKeys& keys,
                              const std::vector<FileItem>& children,
                              ListingActionProjection projection,
                              const SelectionSummaryContext& context) {
    const TakenChildren taken(keys, children, rows);
    // Numbers count the taken children only: if the caller passes x, y, z and the selection names
    // x and z, they get 0 and 1.
    std::map<std::string, std::int64_t> childIndex;
    for (std::size_t i = 0; i < taken.order.size(); ++i)
        childIndex.emplace(taken.order[i], static_cast<std::int64_t>(i));
    ListingActionBuilder builder(projection, context);
    // Items arrive in view order while the child number carries the caller's order, so the builder
    // has both to work with.
    mergeInOrder(rows, keys, taken, [&](const FileItem& item) {
        // Rows with a child's path are not read, so a taken path is always the child.
        const auto child = childIndex.find(item->path);
        builder.include(item,
                        child != childIndex.end() ? std::optional(child->second) : std::nullopt);
    });
    return builder.finish([&] { rows.checkCancelled(); });
}

PropertiesSelectionSnapshot properties(SelectedListingRows& rows, const ListingSelectionKeys& keys,
                                       const std::vector<FileItem>& children,
                                       const std::optional<std::string>& temporaryDirectory,
                                       asio::any_io_executor executor, CancellationFlag cancelled) {
    // The builder needs the full path list before the first item, so selected positions are turned
    // into paths by a read of their own ahead of the row visit.
    const auto selected =
        keys.kind == ListingSelectionKeys::Kind::paths ? keys.paths : rows.paths(keys.positions);
    const TakenChildren taken(keys, children, rows);
    // Children take the first positions in the caller's order, and the remaining selected paths
    // follow, sorted by comparePaths rather than by the listing's sort.
    std::vector<std::string> ordered = taken.order;
    std::vector<std::string> others;
    for (const auto& path : selected) {
        if (!taken.paths.contains(path))
            others.push_back(path);
    }
    std::sort(others.begin(), others.end(),
              [](const std::string& a, const std::string& b) { return comparePaths(a, b) < 0; });
    ordered.insert(ordered.end(), others.begin(), others.end());
    std::map<std::string, std::int64_t> position;
    // The paths are unique here: the taken order has no repeats, and the others come from a set
    // with the taken paths left out.
    for (std::size_t i = 0; i < ordered.size(); ++i)
        position.emplace(ordered[i], static_cast<std::int64_t>(i));

    PropertiesSelectionBuilder builder(ordered, temporaryDirectory, std::move(executor), cancelled);
    // The loop index serves directly as the position, because the children form the front of the
    // ordered list.
    for (std::size_t i = 0; i < taken.order.size(); ++i)
        builder.include(taken.items.at(taken.order[i]), static_cast<std::int64_t>(i));
    // Rows arrive in listing order, which may differ from their positions. With child /t/x and
    // rows /b, /a in a descending listing, the list is /t/x, /a, /b, so /b is included at 2 and
    // then /a at 1.
    rows.forEach(keys, taken.paths, [&](const FileItem& row) {
        const auto at = position.find(row->path);
        // Reached when the visit yields a row whose path was not among the selected paths gathered
        // above.
        if (at == position.end())
            throw ServiceError(
                "Properties returned an incomplete selection. Reopen Properties to try again.");
        builder.include(row, at->second);
    });
    return builder.finish();
}

// Keys, children and context are taken by value here and in the overloads below, so they live in
// the coroutine frame across the suspension. That is why the callback may capture them by
// reference.
Awaitable<SelectionMenuSummary> summary(ListingPageSource& source, ListingSelectionKeys keys,
                                        std::vector<FileItem> children,
                                        SelectionSummaryContext context) {
    co_return co_await onSource<SelectionMenuSummary>(
        source, keys, [&](SelectedListingRows& rows, CancellationFlag) {
            // The first argument is a row source, so this resolves to the synchronous overload and
            // does not recurse.
            return summary(rows, keys, children, context);
        });
}

Awaitable<std::vector<FileDragRecord>> dragRecords(ListingPageSource& source,
                                                   ListingSelectionKeys keys,
                                                   std::vector<FileItem> children,
                                                   bool excludingDescendants) {
    co_return co_await onSource<std::vector<FileDragRecord>>(
        source, keys, [&](SelectedListingRows& rows, CancellationFlag) {
            return dragRecords(rows, keys, children, excludingDescendants);
        });
}

Awaitable<ListingOperationSelection> operation(ListingPageSource& source, ListingSelectionKeys keys,
                                               std::vector<FileItem> children,
                                               SelectionSummaryContext context,
                                               bool excludingDescendants) {
    co_return co_await onSource<ListingOperationSelection>(
        source, keys, [&](SelectedListingRows& rows, CancellationFlag) {
            return operation(rows, keys, children, context, excludingDescendants);
        });
}

Awaitable<ListingRenameProjection> rename(ListingPageSource& source, ListingSelectionKeys keys,
                                          std::vector<FileItem> children) {
    co_return co_await onSource<ListingRenameProjection>(
        source, keys,
        [&](SelectedListingRows& rows, CancellationFlag) { return rename(rows, keys, children); });
}

Awaitable<ListingActionSelection> action(ListingPageSource& source, ListingSelectionKeys keys,
                                         std::vector<FileItem> children,
                                         ListingActionProjection projection,
                                         SelectionSummaryContext context) {
    co_return co_await onSource<ListingActionSelection>(
        source, keys, [&](SelectedListingRows& rows, CancellationFlag) {
            return action(rows, keys, children, projection, context);
        });
}

Awaitable<PropertiesSelectionSnapshot> properties(ListingPageSource& source,
                                                  ListingSelectionKeys keys,
                                                  std::vector<FileItem> children,
                                                  std::optional<std::string> temporaryDirectory) {
    // Takes the executor beneath the strand, so work the snapshot later runs on it is not
    // serialized with the source's own strand.
    auto executor = source.strand().get_inner_executor();
    co_return co_await onSource<PropertiesSelectionSnapshot>(
        source, keys, [&](SelectedListingRows& rows, CancellationFlag cancelled) {
            // Here the read's cancellation flag is passed on as well, since the Properties builder
            // takes a flag in addition to the checks made through the rows.
            return properties(rows, keys, children, temporaryDirectory, executor, cancelled);
        });
}

} // namespace ListingSelectionProjections

} // namespace ferrowin
