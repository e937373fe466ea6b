/*
 * Maintains the partial map from path to row, for rows in the cache and for paths the views care
 * about. resolvePagedPaths() asks the page source for the wanted paths in a task, applyLookup()
 * stores the answer and prunes vanished selections, and refreshPagedIndex() merges it with the
 * cached rows. Pending reveals and renames wait until the index knows their row. Starting a lookup
 * replaces the previous one, and a late answer is dropped when its ids no longer match.
 */
#include "Views/PagedPresentation.hpp"

#include "Model/PathText.hpp"

#include <algorithm>

namespace ferrowin {
namespace {

// The folder that holds a path: "/" for a top-level item, empty when there is none.
std::string pagedIndexParent(const std::string& path) {
    // The root has no parent, and the empty answer ends the walk in pruned().
    return PathText::withoutTrailingSlashes(path) == "/" ? std::string()
                                                         : PathText::deletingLastComponent(path);
}

} // namespace

// A path that is both selected and expanded counts once, which matters because applyLookup()
// compares the size of this set with the number of positions found.
std::set<std::string> PagedPresentation::wantedPaths() const {
    auto wanted = desiredSelection();
    wanted.insert(expandedPaths().begin(), expandedPaths().end());
    if (pendingPagedReveal_)
        wanted.insert(*pendingPagedReveal_);
    return wanted;
}

// Must accept the same three sources as wantedPaths(), or refreshPagedIndex() would discard
// positions that were just looked up. It tests them without building the merged set.
bool PagedPresentation::isWanted(const std::string& path) const {
    return desiredSelection().contains(path) || expandedPaths().contains(path) ||
           pendingPagedReveal_ == path;
}

void PagedPresentation::refreshPagedIndex() {
    if (!isPaged())
        return;
    const auto cached = rows_->cachedRows();
    std::set<std::int64_t> residentRows;
    for (const auto& [row, item] : cached)
        residentRows.insert(row);
    // By reference: a large selection is not copied for every window that arrives.
    const auto& expanded = expandedPaths();
    std::erase_if(pagedPositions_, [&](const auto& entry) { return !isWanted(entry.first); });
    std::erase_if(pagedParents_,
                  [&](const auto& entry) { return !expanded.contains(entry.first); });

    // Built in rising precedence: looked-up positions, then expanded folders still at their row,
    // then cached rows. If a lookup put /a at row 7 and the cache holds it at row 9, the index
    // says 9.
    auto next = pagedPositions_;
    const auto roots = hooks_.rootNodeCount ? hooks_.rootNodeCount() : 0;
    const auto nodePath = [&](std::int64_t row) -> std::optional<std::string> {
        if (row < 0 || row >= roots || !hooks_.rootNodePath)
            return std::nullopt;
        return hooks_.rootNodePath(row);
    };
    const auto give = [&](std::int64_t row, const std::optional<FileItem>& item) {
        if (row >= 0 && row < roots && hooks_.setRootNodeItem)
            hooks_.setRootNodeItem(row, item);
    };
    // An expanded folder stays known while the outline still shows it at its row.
    for (const auto& [path, row] : index_)
        if (expanded.contains(path) && nodePath(row) == path)
            next[path] = row;
    // Nodes whose rows left the cache give up their items, except expanded folders. This walks the
    // old index, so it has to run before index_ is replaced at the end.
    for (const auto& [path, row] : index_)
        if (!residentRows.contains(row) && !expanded.contains(path))
            give(row, std::nullopt);
    for (const auto& [row, item] : cached) {
        next[item->path] = row;
        give(row, item);
    }
    // An expanded folder outside the cached windows still gets its item, from the metadata the
    // lookup fetched.
    for (const auto& [path, item] : pagedParents_)
        if (const auto found = next.find(path); found != next.end())
            give(found->second, item);

    // Follows the item changes above, because a row enters the map only if its node holds an item
    // now. Without root nodes the map is set empty.
    if (hooks_.setNodes) {
        std::map<std::string, std::int64_t> nodes;
        if (roots > 0)
            for (const auto& [path, row] : next)
                if (nodePath(row))
                    nodes.emplace(path, row);
        hooks_.setNodes(nodes);
    }
    index_ = std::move(next);
}

void PagedPresentation::cancelLookup() {
    pagedLookupTask_.reset();
}

void PagedPresentation::resolvePagedPaths() {
    if (!isPaged())
        return;
    const auto wanted = wantedPaths();
    cancelLookup();
    // Renewed even when nothing is wanted, so an earlier lookup that still finishes fails its id
    // check.
    pagedLookupID_ = Uuid::random();
    if (wanted.empty()) {
        refreshPagedIndex();
        return;
    }
    const auto& expanded = expandedPaths();
    pagedLookupTask_ = Task::start(
        main_,
        [owner = this, alive = alive_.token(), source = rows_->source(), wanted,
         folders = std::vector<std::string>(expanded.begin(), expanded.end()),
         lookupID = pagedLookupID_, generation = listGeneration(),
         selectionID = pagedSelectionID_]() -> Awaitable<void> {
            co_await continueLater();
            Lookup lookup;
            std::exception_ptr failure;
            try {
                auto positions = co_await source->selectionPositions(wanted);
                lookup.positions = std::move(positions);
                // Fetches in runs of folderRun: 20 folders become 0 to 7, 8 to 15 and 16 to 19,
                // with a cancellation check before each run.
                for (std::size_t first = 0; first < folders.size(); first += folderRun) {
                    const bool stop = co_await cancellationRequested();
                    if (stop)
                        break;
                    const auto end = std::min(folders.size(), first + folderRun);
                    std::vector<std::string> run(folders.begin() + first, folders.begin() + end);
                    auto items = co_await source->metadata(std::move(run));
                    for (auto& item : items)
                        lookup.folders.insert_or_assign(item->path, std::move(item));
                }
            } catch (...) {
                // Kept for later because C++ does not allow co_await inside a catch handler, and
                // the cancellation check below needs it.
                failure = std::current_exception();
            }
            const bool cancelled = co_await cancellationRequested();
            auto* self = (alive.expired() ? nullptr : owner);
            // The alive token comes first, since owner may be dangling. A differing lookup id
            // means a newer lookup has taken over, whose task must not be cleared here.
            if (!self || cancelled || self->pagedLookupID_ != lookupID)
                co_return;
            // Cleared before the result is applied, so a lookup that a hook starts during
            // applyLookup() is not dropped with this one.
            self->pagedLookupTask_.reset();
            if (failure) {
                if (self->hooks_.pagingError)
                    self->hooks_.pagingError(pagedFailureText(failure));
                co_return;
            }
            // Positions belong to one source, and pruning to one selection; if either changed
            // during the wait, the answer is discarded without an error.
            if (self->listGeneration() != generation || self->pagedSelectionID_ != selectionID ||
                !self->isPaged() || self->rows_->source()->id() != source->id())
                co_return;
            self->applyLookup(std::move(lookup), wanted.size());
        });
}

void PagedPresentation::applyLookup(Lookup lookup, std::size_t wanted) {
    const bool wasUpdating = setUpdating(true);
    const auto& expanded = expandedPaths();
    // Folders may have been collapsed while the lookup ran.
    std::erase_if(lookup.folders,
                  [&](const auto& entry) { return !expanded.contains(entry.first); });
    // Copied, not moved, because pruned() still reads the lookup.
    pagedPositions_ = lookup.positions;
    pagedParents_ = lookup.folders;

    // If as many positions came back as paths were wanted, nothing is missing and the walk is
    // skipped. A shortfall may also come from an expanded folder or the reveal; the selection then
    // comes out unchanged.
    if (hooks_.shouldPrunePagedSelection && hooks_.shouldPrunePagedSelection() &&
        lookup.positions.size() < wanted) {
        const auto selection = desiredSelection();
        auto kept = pruned(selection, lookup);
        if (kept != selection) {
            if (hooks_.setDesiredSelection)
                hooks_.setDesiredSelection(kept);
            // The count and the explicit selection follow the desired selection, so all three
            // describe the same pruned set.
            pagedNativeSelectionCount_ = static_cast<std::int64_t>(kept.size());
            pagedExplicitSelection_ = kept;
            if (hooks_.selectionPruned)
                hooks_.selectionPruned(kept);
        }
    }
    refreshPagedIndex();
    if (hooks_.restoreVisibleSelection)
        hooks_.restoreVisibleSelection();
    if (hooks_.restoreExpansion)
        hooks_.restoreExpansion();
    // The index was refreshed above, so a found path is in it. The request is cleared before the
    // hook runs, so a nested call does not reveal it twice; a path not found stays pending.
    if (pendingPagedReveal_ && index_.contains(*pendingPagedReveal_)) {
        const auto path = *pendingPagedReveal_;
        pendingPagedReveal_.reset();
        if (hooks_.reveal)
            hooks_.reveal(path);
    }
    if (const auto pending =
            hooks_.pendingInlineRename ? hooks_.pendingInlineRename() : std::nullopt) {
        if (const auto found = index_.find(*pending); found != index_.end()) {
            // Queues the row's window when it is not resident; the rename waits for it.
            rows_->item(found->second);
            resumePagedRename();
        }
    }
    setUpdating(wasUpdating);
}

// Keeps selected paths that are listed or, in an expandable list, lie under expanded folders
// leading up to a listed one. With /a listed and enterable and both /a and /a/b expanded, /a/b/c
// is kept: the walk passes /a/b and stops at /a. If /a/b is collapsed, it is dropped at the first
// step.
std::set<std::string> PagedPresentation::pruned(const std::set<std::string>& selection,
                                                const Lookup& lookup) const {
    const bool expandable = hooks_.expandable && hooks_.expandable();
    const auto& expanded = expandedPaths();
    std::set<std::string> kept;
    for (const auto& path : selection) {
        if (lookup.positions.contains(path)) {
            kept.insert(path);
            continue;
        }
        if (!expandable)
            continue;
        // Inside expanded folders up to the nearest listed one, which must be enterable.
        for (auto folder = pagedIndexParent(path); !folder.empty() && folder != "/";
             folder = pagedIndexParent(folder)) {
            if (!expanded.contains(folder))
                break;
            if (lookup.positions.contains(folder)) {
                const auto item = lookup.folders.find(folder);
                // A listed folder whose metadata did not come back counts as not enterable, and
                // the path is dropped.
                if (item != lookup.folders.end() && item->second.isNavigable())
                    kept.insert(path);
                break;
            }
        }
    }
    return kept;
}

std::optional<std::int64_t> PagedPresentation::reveal(const std::string& path) {
    if (const auto found = index_.find(path); found != index_.end())
        return found->second;
    // Set before the lookup starts, because wantedPaths() reads it. A later request replaces an
    // earlier one still waiting.
    pendingPagedReveal_ = path;
    resolvePagedPaths();
    return std::nullopt;
}

// Runs after each window and each lookup that finds the path, and returns quietly until the row is
// both indexed and resident. The pending rename is left in place, so the next call can try again.
void PagedPresentation::resumePagedRename() {
    const auto pending = hooks_.pendingInlineRename ? hooks_.pendingInlineRename() : std::nullopt;
    if (!pending || !isPaged())
        return;
    const auto found = index_.find(*pending);
    if (found == index_.end())
        return;
    if (const auto item = rows_->resident(found->second); item && hooks_.beginInlineRename)
        hooks_.beginInlineRename(*item);
}

} // namespace ferrowin
