/*
 * Turns what is selected in a paged listing into a set of paths and hands that set to the host. A
 * change by the user captures roots and children and resolves them in a task; a selection made by
 * path is held as an explicit set instead. Each new or cancelled selection renews
 * pagedSelectionID_, so a task that resumes late finds its ID outdated and drops its result.
 */
#include "Views/PagedPresentation.hpp"

namespace ferrowin {

std::optional<PagedFileSelection> PagedPresentation::capturePagedSelection() const {
    if (!isPaged())
        return std::nullopt;
    PagedFileSelection selection;
    selection.source = rows_->source();
    // The explicit set wins over the native selection; roots then keeps its default value.
    if (pagedExplicitSelection_) {
        selection.children = host_.outline.explicitChildren(*pagedExplicitSelection_);
        selection.explicitPaths = pagedExplicitSelection_;
        return selection;
    }
    auto native = host_.selection.nativeSelection();
    selection.roots = std::move(native.roots);
    selection.children = std::move(native.children);
    return selection;
}

bool PagedPresentation::notifySelectionChanged() {
    host_.widgets.cancelPagedDrag();
    pagedSelectionID_ = Uuid::random();
    if (!isPaged())
        return false;
    pagedSelectionTask_.reset();
    // A change by the user turns a selection made by path back into one of rows.
    pagedExplicitSelection_.reset();
    // isPaged() held above, so the optional has a value, and with the explicit set cleared the
    // capture reads the native selection.
    auto selection = *capturePagedSelection();
    // A provisional count: 2 roots and 3 children give 5 until finishSelection puts the number of
    // resolved paths in its place.
    pagedNativeSelectionCount_ =
        static_cast<std::int64_t>(selection.roots.size() + selection.children.size());
    pagedSelectionTask_ =
        Task::start(main_,
                    [owner = this, alive = alive_.token(), selection = std::move(selection),
                     selectionID = pagedSelectionID_]() -> Awaitable<void> {
                        co_await continueLater();
                        std::set<std::string> paths;
                        std::exception_ptr failure;
                        try {
                            auto resolved = co_await selection.paths();
                            paths = std::move(resolved);
                        } catch (...) {
                            failure = std::current_exception();
                        }
                        const bool cancelled = co_await cancellationRequested();
                        // The token is tested before owner is used, since the presentation may be
                        // gone after the awaits.
                        auto* self = (alive.expired() ? nullptr : owner);
                        // Another gesture or list context renews the ID; a reload that keeps the
                        // rows does not, and the selected paths stay those of its location.
                        if (!self || cancelled || self->pagedSelectionID_ != selectionID)
                            co_return;
                        self->pagedSelectionTask_.reset();
                        if (failure) {
                            self->host_.layout.pagingError(pagedFailureText(failure));
                            co_return;
                        }
                        self->finishSelection(paths);
                    });
    return true;
}

void PagedPresentation::finishSelection(const std::set<std::string>& paths) {
    host_.state.setDesiredSelection(paths);
    pagedNativeSelectionCount_ = static_cast<std::int64_t>(paths.size());
    host_.selection.selectionFound(paths);
    if (pendingPagedListing_) {
        auto listing = std::move(*pendingPagedListing_);
        // Emptied before applyListing runs, so that a listing stored during that call is not
        // wiped.
        pendingPagedListing_.reset();
        host_.selection.applyListing(listing, paths);
    }
}

void PagedPresentation::cancelPagedSelection() {
    host_.widgets.cancelPagedDrag();
    pagedSelectionTask_.reset();
    pagedSelectionID_ = Uuid::random();
    pagedExplicitSelection_.reset();
    pagedNativeSelectionCount_ = 0;
    pendingPagedListing_.reset();
}

void PagedPresentation::selectPaths(const std::set<std::string>& paths) {
    // Has to come first, because it clears the explicit set and the count filled in below.
    cancelPagedSelection();
    if (!isPaged())
        return;
    pagedExplicitSelection_ = paths;
    pagedNativeSelectionCount_ = static_cast<std::int64_t>(paths.size());
    resolvePagedPaths();
}

} // namespace ferrowin
