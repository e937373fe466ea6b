#include "Views/PagedPresentation.hpp"

namespace ferrowin {

PagedPresentation::PagedPresentation(asio::any_io_executor main, PagedHost host,
                                     std::optional<NativeListingPages::Loader> loader)
    : main_(std::move(main)), host_(host), loader_(std::move(loader)) {}

PagedPresentation::~PagedPresentation() = default;

NativeListingPages& PagedPresentation::pagedRows() {
    if (!rows_) {
        NativeListingPages::Hooks hooks;
        hooks.changed = [owner = this, alive = alive_.token()] {
            if (auto* self = (alive.expired() ? nullptr : owner))
                self->pagedRowsChanged();
        };
        hooks.error = [owner = this, alive = alive_.token()](const std::string& message) {
            if (auto* self = (alive.expired() ? nullptr : owner))
                self->host_.layout.pagingError(message);
        };
        rows_ = std::make_unique<NativeListingPages>(
            main_, rowLimit, costLimit, loader_.value_or(NativeListingPages::defaultLoader()),
            std::move(hooks));
    }
    return *rows_;
}

Uuid PagedPresentation::listGeneration() const {
    return host_.state.listGeneration();
}

const std::set<std::string>& PagedPresentation::desiredSelection() const {
    return host_.state.desiredSelection();
}

const std::set<std::string>& PagedPresentation::expandedPaths() const {
    return host_.state.expandedPaths();
}

bool PagedPresentation::setUpdating(bool value) const {
    return host_.state.setUpdating(value);
}

void PagedPresentation::installPaged(const ListingSnapshot& snapshot,
                                     std::set<std::string> selection) {
    const auto& source = snapshot.pageSource;
    if (!source)
        return;
    if (pagedLayoutID_ != source->layoutID())
        host_.widgets.cancelPagedDrag();
    if (pagedSelectionTask_) {
        // The resolution applies it again, with the selection it resolved.
        pendingPagedListing_ = snapshot;
        return;
    }
    const auto generation = listGeneration();
    const auto selectionID = pagedSelectionID_;
    const auto seed = host_.widgets.seedRow();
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

bool PagedPresentation::mayCommit(const ListingSnapshot& snapshot,
                                  const std::set<std::string>& selection, const Uuid& generation,
                                  const Uuid& selectionID) {
    if (listGeneration() != generation)
        return false;
    if (pagedSelectionTask_) {
        if (!pendingPagedListing_)
            pendingPagedListing_ = snapshot;
        return false;
    }
    if (host_.renaming.editingName()) {
        host_.renaming.postponeListing(
            snapshot, pagedSelectionID_ == selectionID ? selection : desiredSelection());
        return false;
    }
    return true;
}

void PagedPresentation::commitPaged(const ListingSnapshot& snapshot,
                                    const std::set<std::string>& selection,
                                    const Uuid& selectionID) {
    const auto& layoutID = snapshot.pageSource->layoutID();
    const bool sameLayout = pagedLayoutID_ == layoutID;
    const auto origin = host_.widgets.scrollOrigin();
    const bool wasUpdating = setUpdating(true);
    host_.widgets.endHover();
    // A selection the user made while the first window loaded wins over the one passed along.
    if (pagedSelectionID_ == selectionID)
        host_.state.setDesiredSelection(selection);
    pagedExplicitSelection_ = desiredSelection();
    pagedNativeSelectionCount_ = static_cast<std::int64_t>(pagedExplicitSelection_->size());
    host_.layout.showPagedSnapshot(snapshot.id);
    pagedLayoutID_ = layoutID;
    if (sameLayout) {
        refreshPagedIndex();
        host_.layout.requestThumbnailRescan();
        pagedRowsChanged();
    } else {
        host_.layout.resetForNewLayout();
        pagedPositions_.clear();
        pagedParents_.clear();
        refreshPagedIndex();
        host_.layout.requestThumbnailRescan();
        host_.widgets.reloadVisiblePresentation();
    }
    if (!host_.widgets.outlineShown())
        host_.widgets.scrollTo(origin);
    resolvePagedPaths();
    host_.layout.presentationChanged();
    setUpdating(wasUpdating);
    host_.selection.pagedCommitted();
}

void PagedPresentation::reset() {
    if (rows_ && (rows_->source() || rows_->preparingSource()))
        cancelPagedSelection();
    if (rows_)
        rows_->reset();
    pagedLayoutID_.reset();
    pagedPositions_.clear();
    pagedParents_.clear();
    pendingPagedReveal_.reset();
    index_.clear();
    cancelLookup();
}

void PagedPresentation::pagedRowsChanged() {
    if (!isPaged() || host_.renaming.editingName())
        return;
    const bool wasUpdating = setUpdating(true);
    refreshPagedIndex();
    updatePagedProtectedRows();
    host_.widgets.refreshVisibleRows();
    host_.widgets.restoreVisibleSelection();
    host_.layout.scheduleThumbnailPrefetch();
    resumePagedRename();
    host_.layout.presentationChanged();
    setUpdating(wasUpdating);
}

void PagedPresentation::updatePagedProtectedRows() {
    if (!isPaged())
        return;
    auto visible = host_.widgets.visibleRows();
    const auto count = rows_->source()->count();
    std::erase_if(visible, [count](std::int64_t row) { return row < 0 || row >= count; });
    rows_->protectRows(std::move(visible));
}

} // namespace ferrowin
