/*
 * Switches a paged listing into the views and keeps them in step as windows of rows arrive.
 * installPaged() hands the source to the row cache with two callbacks: mayCommit() decides whether
 * the switch may still happen, and commitPaged() carries it out. Later windows come in through
 * pagedRowsChanged(). The list generation and the selection id, captured at the start, tell late
 * callbacks whether the location or the selection has changed meanwhile.
 */
#include "Views/PagedPresentation.hpp"

namespace ferrowin {

PagedPresentation::PagedPresentation(asio::any_io_executor main, Hooks hooks,
                                     std::optional<NativeListingPages::Loader> loader)
    : main_(std::move(main)), hooks_(std::move(hooks)), loader_(std::move(loader)) {}

PagedPresentation::~PagedPresentation() = default;

NativeListingPages& PagedPresentation::pagedRows() {
    if (!rows_) {
        NativeListingPages::Hooks hooks;
        // The token is tested before the raw owner pointer is used, so a callback that arrives
        // after destruction does nothing.
        hooks.changed = [owner = this, alive = alive_.token()] {
            if (auto* self = (alive.expired() ? nullptr : owner))
                self->pagedRowsChanged();
        };
        hooks.error = [owner = this, alive = alive_.token()](const std::string& message) {
            auto* self = (alive.expired() ? nullptr : owner);
            if (self && self->hooks_.pagingError)
                self->hooks_.pagingError(message);
        };
        rows_ = std::make_unique<NativeListingPages>(
            main_, rowLimit, costLimit, loader_.value_or(NativeListingPages::defaultLoader()),
            std::move(hooks));
    }
    return *rows_;
}

Uuid PagedPresentation::listGeneration() const {
    return hooks_.listGeneration ? hooks_.listGeneration() : Uuid();
}

namespace {
// Stands in for an unset hook; with static lifetime, the accessors below can return it by
// reference.
const std::set<std::string> pagedPresentationNoPaths;
} // namespace

const std::set<std::string>& PagedPresentation::desiredSelection() const {
    return hooks_.desiredSelection ? hooks_.desiredSelection() : pagedPresentationNoPaths;
}

const std::set<std::string>& PagedPresentation::expandedPaths() const {
    return hooks_.expandedPaths ? hooks_.expandedPaths() : pagedPresentationNoPaths;
}

// Callers keep the answer and put it back when done, so nested updates do not end the outer one
// early.
bool PagedPresentation::setUpdating(bool value) const {
    return hooks_.setUpdating ? hooks_.setUpdating(value) : false;
}

void PagedPresentation::installPaged(const ListingSnapshot& snapshot,
                                     std::set<std::string> selection) {
    const auto& source = snapshot.pageSource;
    if (!source)
        return;
    // An empty pagedLayoutID_ differs from every id, so a first install cancels a drag too. This
    // runs even if the listing is parked just below.
    if (pagedLayoutID_ != source->layoutID() && hooks_.cancelPagedDrag)
        hooks_.cancelPagedDrag();
    if (pagedSelectionTask_) {
        // The resolution applies it again, with the selection it resolved.
        pendingPagedListing_ = snapshot;
        return;
    }
    // Captured now and compared when the first window is ready: a changed generation drops the
    // switch, a changed selection id only drops the passed selection.
    const auto generation = listGeneration();
    const auto selectionID = pagedSelectionID_;
    const auto seed = hooks_.seedRow ? hooks_.seedRow() : 0;
    auto canCommit = [owner = this, alive = alive_.token(), snapshot, selection, generation,
                      selectionID] {
        auto* self = (alive.expired() ? nullptr : owner);
        return self && self->mayCommit(snapshot, selection, generation, selectionID);
    };
    auto completion = [owner = this, alive = alive_.token(), snapshot, selection, generation,
                       selectionID] {
        auto* self = (alive.expired() ? nullptr : owner);
        if (self && self->listGeneration() == generation)
            self->commitPaged(snapshot, selection, selectionID);
    };
    pagedRows().install(source, seed, std::move(canCommit), std::move(completion));
}

// Has side effects when it refuses: a listing blocked by a running resolution is parked, and one
// blocked by inline editing is postponed through the hook. An outdated generation is tested first,
// so such a listing is dropped without being kept anywhere.
bool PagedPresentation::mayCommit(const ListingSnapshot& snapshot,
                                  const std::set<std::string>& selection, const Uuid& generation,
                                  const Uuid& selectionID) {
    if (listGeneration() != generation)
        return false;
    if (pagedSelectionTask_) {
        // Fills only an empty slot, whereas installPaged() overwrites it; a listing parked there
        // during the resolution is not replaced by this one.
        if (!pendingPagedListing_)
            pendingPagedListing_ = snapshot;
        return false;
    }
    if (hooks_.editingName && hooks_.editingName()) {
        // The passed selection is postponed only while its id is current; otherwise the user's
        // later choice goes along.
        if (hooks_.postponeListing)
            hooks_.postponeListing(snapshot, pagedSelectionID_ == selectionID ? selection
                                                                              : desiredSelection());
        return false;
    }
    return true;
}

void PagedPresentation::commitPaged(const ListingSnapshot& snapshot,
                                    const std::set<std::string>& selection,
                                    const Uuid& selectionID) {
    // The layout comparison and the scroll origin are taken first, because the steps below
    // overwrite pagedLayoutID_ and change the widgets.
    const auto& layoutID = snapshot.pageSource->layoutID();
    const bool sameLayout = pagedLayoutID_ == layoutID;
    const auto origin = hooks_.scrollOrigin ? hooks_.scrollOrigin() : PagedScrollPoint{};
    const bool wasUpdating = setUpdating(true);
    if (hooks_.endHover)
        hooks_.endHover();
    // A selection the user made while the first window loaded wins over the one passed along.
    if (pagedSelectionID_ == selectionID && hooks_.setDesiredSelection)
        hooks_.setDesiredSelection(selection);
    // Read back from the views rather than taken from `selection`, so it is right whichever of the
    // two won.
    pagedExplicitSelection_ = desiredSelection();
    pagedNativeSelectionCount_ = static_cast<std::int64_t>(pagedExplicitSelection_->size());
    if (hooks_.showPagedSnapshot)
        hooks_.showPagedSnapshot(snapshot.id);
    pagedLayoutID_ = layoutID;
    // With the same layout, row numbers still hold and the remembered positions are kept. A new
    // layout makes them meaningless, so they are cleared before refreshPagedIndex(), which starts
    // from them.
    if (sameLayout) {
        refreshPagedIndex();
        if (hooks_.requestThumbnailRescan)
            hooks_.requestThumbnailRescan();
        // Nested inside this update: it finds `updating` already true and restores true, so the
        // guard holds until the end of the commit.
        pagedRowsChanged();
    } else {
        if (hooks_.resetForNewLayout)
            hooks_.resetForNewLayout();
        pagedPositions_.clear();
        pagedParents_.clear();
        refreshPagedIndex();
        if (hooks_.requestThumbnailRescan)
            hooks_.requestThumbnailRescan();
        if (hooks_.reloadVisiblePresentation)
            hooks_.reloadVisiblePresentation();
    }
    if (!(hooks_.outlineShown && hooks_.outlineShown()) && hooks_.scrollTo)
        hooks_.scrollTo(origin);
    // Looks up selected and expanded paths outside the resident rows; its answer arrives later
    // through applyLookup().
    resolvePagedPaths();
    if (hooks_.presentationChanged)
        hooks_.presentationChanged();
    setUpdating(wasUpdating);
    if (hooks_.pagedCommitted)
        hooks_.pagedCommitted();
}

void PagedPresentation::reset() {
    // The sources are asked before the cache is reset below, since they decide whether there is a
    // paged selection to cancel.
    if (rows_ && (rows_->source() || rows_->preparingSource()))
        cancelPagedSelection();
    if (rows_)
        rows_->reset();
    // Without a layout id, the next paged listing takes the new-layout branch of commitPaged().
    pagedLayoutID_.reset();
    pagedPositions_.clear();
    pagedParents_.clear();
    pendingPagedReveal_.reset();
    index_.clear();
    cancelLookup();
}

// Does nothing during inline editing, so the rows under the editor are left alone. The index is
// renewed first because resumePagedRename() looks up its row there.
void PagedPresentation::pagedRowsChanged() {
    if (!isPaged() || (hooks_.editingName && hooks_.editingName()))
        return;
    const bool wasUpdating = setUpdating(true);
    refreshPagedIndex();
    updatePagedProtectedRows();
    if (hooks_.refreshVisibleRows)
        hooks_.refreshVisibleRows();
    if (hooks_.restoreVisibleSelection)
        hooks_.restoreVisibleSelection();
    if (hooks_.scheduleThumbnailPrefetch)
        hooks_.scheduleThumbnailPrefetch();
    resumePagedRename();
    if (hooks_.presentationChanged)
        hooks_.presentationChanged();
    setUpdating(wasUpdating);
}

void PagedPresentation::updatePagedProtectedRows() {
    if (!isPaged())
        return;
    auto visible = hooks_.visibleRows ? hooks_.visibleRows() : std::set<std::int64_t>{};
    const auto count = rows_->source()->count();
    // The widgets may report rows outside the installed source: with a count of 100, rows -1, 5
    // and 100 leave only 5.
    std::erase_if(visible, [count](std::int64_t row) { return row < 0 || row >= count; });
    rows_->protectRows(std::move(visible));
}

} // namespace ferrowin
