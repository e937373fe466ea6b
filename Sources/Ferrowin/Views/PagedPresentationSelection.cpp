#include "Views/PagedPresentation.hpp"

namespace ferrowin {

std::optional<PagedFileSelection> PagedPresentation::capturePagedSelection() const {
    if (!isPaged())
        return std::nullopt;
    PagedFileSelection selection;
    selection.source = rows_->source();
    if (pagedExplicitSelection_) {
        if (hooks_.explicitChildren)
            selection.children = hooks_.explicitChildren(*pagedExplicitSelection_);
        selection.explicitPaths = pagedExplicitSelection_;
        return selection;
    }
    if (hooks_.nativeSelection) {
        auto native = hooks_.nativeSelection();
        selection.roots = std::move(native.roots);
        selection.children = std::move(native.children);
    }
    return selection;
}

bool PagedPresentation::notifySelectionChanged() {
    if (hooks_.cancelPagedDrag)
        hooks_.cancelPagedDrag();
    pagedSelectionID_ = Uuid::random();
    if (!isPaged())
        return false;
    pagedSelectionTask_.reset();
    // A change by the user turns a selection made by path back into one of rows.
    pagedExplicitSelection_.reset();
    auto selection = *capturePagedSelection();
    pagedNativeSelectionCount_ =
        static_cast<std::int64_t>(selection.roots.size() + selection.children.size());
    pagedSelectionTask_ = Task::start(
        main_,
        [owner = this, alive = alive_.token(), selection = std::move(selection),
         selectionID = pagedSelectionID_, generation = listGeneration()]() -> Awaitable<void> {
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
            auto* self = (alive.expired() ? nullptr : owner);
            if (!self || cancelled || self->pagedSelectionID_ != selectionID ||
                self->listGeneration() != generation)
                co_return;
            self->pagedSelectionTask_.reset();
            if (failure) {
                if (self->hooks_.pagingError)
                    self->hooks_.pagingError(pagedFailureText(failure));
                co_return;
            }
            self->finishSelection(paths);
        });
    return true;
}

void PagedPresentation::finishSelection(const std::set<std::string>& paths) {
    if (hooks_.setDesiredSelection)
        hooks_.setDesiredSelection(paths);
    pagedNativeSelectionCount_ = static_cast<std::int64_t>(paths.size());
    if (hooks_.selectionResolved)
        hooks_.selectionResolved(paths);
    if (pendingPagedListing_) {
        auto listing = std::move(*pendingPagedListing_);
        pendingPagedListing_.reset();
        if (hooks_.applyListing)
            hooks_.applyListing(listing, paths);
    }
}

void PagedPresentation::cancelPagedSelection() {
    if (hooks_.cancelPagedDrag)
        hooks_.cancelPagedDrag();
    pagedSelectionTask_.reset();
    pagedSelectionID_ = Uuid::random();
    pagedExplicitSelection_.reset();
    pagedNativeSelectionCount_ = 0;
    pendingPagedListing_.reset();
}

void PagedPresentation::selectPaths(const std::set<std::string>& paths) {
    cancelPagedSelection();
    if (!isPaged())
        return;
    pagedExplicitSelection_ = paths;
    pagedNativeSelectionCount_ = static_cast<std::int64_t>(paths.size());
    resolvePagedPaths();
}

} // namespace ferrowin
