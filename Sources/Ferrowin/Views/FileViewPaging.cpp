// The file views over a paged listing: their answers to the paged presentation.
#include "Views/FileViews.hpp"

#include "Views/ExpandableList.hpp"
#include "Views/FileOutline.hpp"
#include "Views/FilePresentations.hpp"
#include "Views/FileRenameController.hpp"
#include "Views/FileRowsModel.hpp"
#include "Views/OutlineModel.hpp"
#include "Views/PagedFileDrag.hpp"
#include "Views/PagedPresentation.hpp"

#include "Model/Localization.hpp"

#include <QScrollBar>

#include <algorithm>

namespace ferrowin {

// The presentation is made on first use and then kept. Calling this, or pagedRows, therefore
// creates one even for a resident listing; isPaged is the way to ask without creating it.
PagedPresentation& FileViews::pagedPresentation() {
    if (!paged_)
        paged_ = makePagedPresentation();
    return *paged_;
}

NativeListingPages& FileViews::pagedRows() {
    return pagedPresentation().pagedRows();
}

// False both before a presentation exists and while the existing one holds no paged listing, so
// code that has seen true may dereference paged_.
bool FileViews::isPaged() const noexcept {
    return paged_ && paged_->isPaged();
}

void FileViews::installPaged(const ListingSnapshot& snapshot, std::set<std::string> selection) {
    pagedPresentation().installPaged(snapshot, std::move(selection));
}

// The views' answers to the paged presentation, in one object the views own.
class FileViews::PagingHost final : public PagedViewState,
                                    public PagedWidgets,
                                    public PagedLayoutEvents,
                                    public PagedOutlineNodes,
                                    public PagedRenaming,
                                    public PagedSelectionHost {
public:
    explicit PagingHost(FileViews& views) : views_(views) {}

    Uuid listGeneration() const override { return views_.listGeneration_; }
    const std::set<std::string>& desiredSelection() const override {
        return views_.selection_->desired();
    }
    void setDesiredSelection(const std::set<std::string>& paths) override {
        views_.selection_->setDesired(paths);
    }
    const std::set<std::string>& expandedPaths() const override { return views_.expandedPaths(); }
    bool expandable() const override { return views_.widgets_->expandable(); }
    // Returns the previous value so that a nested caller can put it back. If an outer update had
    // set true, the inner one gets true and restores it, and the outer one stays in force.
    bool setUpdating(bool value) override { return std::exchange(views_.updating_, value); }

    std::int64_t seedRow() const override { return views_.visibleRows_->seedRow(); }
    std::set<std::int64_t> visibleRows() const override { return views_.visibleRows_->rows(); }
    void refreshVisibleRows() override { views_.visibleRows_->refreshPaged(); }
    void restoreVisibleSelection() override { views_.selection_->restoreVisible(); }
    void restoreExpansion() override {
        // Expansion belongs to the outline, so the list is not touched unless the outline is on
        // show. While the list is rendering, the request is dropped, not queued.
        if (views_.widgets_->outlineOnShow() && !views_.outline_.list().rendering())
            views_.outline_.list().restoreExpansion();
    }
    void reloadVisiblePresentation() override { views_.reloadVisibleView(); }
    bool outlineShown() const override { return views_.widgets_->outlineOnShow(); }
    PagedScrollPoint scrollOrigin() const override {
        const QPoint origin = views_.widgets_->scrollOrigin();
        return PagedScrollPoint{double(origin.x()), double(origin.y())};
    }
    void scrollTo(PagedScrollPoint origin) override {
        // The conversion cuts off fractions, so 10.7 becomes 10. A point taken from scrollOrigin
        // comes back unchanged, since it was made from whole numbers.
        views_.widgets_->scrollTo(QPoint(int(origin.x), int(origin.y)));
    }
    // This goes through the views, not straight to the outline as OutlineHost does, because a
    // paged listing can also be on show in the table or the grid.
    void reveal(const std::string& path) override { views_.reveal(path); }
    void cancelPagedDrag() override { views_.drops_->cancelPagedDrag(); }
    void endHover() override { views_.drops_->hover(std::nullopt); }

    void showPagedSnapshot(const Uuid& id) override { views_.resident_.showPaged(id); }
    // Outline work still under way belongs to the old layout, so it is cancelled before the
    // resident rows take a new one. The presentations are then marked for reloading, and the
    // inactive ones are discarded.
    void resetForNewLayout() override {
        views_.outline_.cancelPreparation();
        views_.outline_.cancelChildLoading();
        views_.resident_.newLayout();
        views_.widgets_->reloadAllLater();
        views_.widgets_->discardInactive();
    }
    void presentationChanged() override { views_.presentationDidChange(); }
    void pagingError(const std::string& message) override { views_.reportFailure(message); }
    void scheduleThumbnailPrefetch() override { views_.thumbnails_->schedulePrefetch(); }
    void requestThumbnailRescan() override { views_.thumbnails_->requestRescan(); }

    // The outline's top level: a placeholder node per listing row.
    std::int64_t rootNodeCount() const override {
        // Before the outline has joined there is no list to ask, and zero keeps a loop over the
        // rows from reaching the node accessors below.
        return views_.outline_.joined() ? std::int64_t(views_.outline_.list().rootNodes().size())
                                        : 0;
    }
    // The row must lie between zero and rootNodeCount() - 1, as neither this method nor
    // setRootNodeItem checks it. No path comes back for a placeholder whose item has not been
    // filled in yet.
    std::optional<std::string> rootNodePath(std::int64_t row) const override {
        const auto item = views_.outline_.list().rootNodes()[std::size_t(row)]->item();
        if (!item)
            return std::nullopt;
        return (*item)->path;
    }
    void setRootNodeItem(std::int64_t row, const std::optional<FileItem>& item) override {
        views_.outline_.list().rootNodes()[std::size_t(row)]->setPagedMetadata(item);
    }
    void setNodes(const std::map<std::string, std::int64_t>& known) override {
        views_.outline_.setPagedRootIndex(known);
    }
    std::vector<FileItem> explicitChildren(const std::set<std::string>& paths) const override {
        return views_.outline_.loadedChildren(paths);
    }

    bool editingName() const override { return views_.editingName(); }

    void postponeListing(const ListingSnapshot& snapshot,
                         const std::set<std::string>& selection) override {
        views_.renameController().postponeListing(snapshot, selection);
    }
    std::optional<std::string> pendingInlineRename() const override {
        return views_.renameController().pendingInlineRename();
    }
    void beginInlineRename(const FileItem& item) override {
        auto& controller = views_.renameController();
        // Dropped before the editor opens; otherwise pendingInlineRename would go on reporting the
        // same rename after it had begun.
        controller.forgetPendingInlineRename();
        controller.editName(item);
    }

    PagedNativeSelection nativeSelection() const override {
        // With false, native skips the outline rows it cannot resolve instead of giving up, so
        // there is always a value to dereference. With true it may return none.
        return *views_.selection_->native(false);
    }
    bool shouldPrunePagedSelection() const override {
        const auto events = views_.events_.lock();
        return events && events->mayPrunePagedSelection();
    }
    // This is the report that notifyChanged leaves out when the paged presentation takes over a
    // selection change: the paths reach the receiver here, once they have been resolved.
    void selectionFound(const std::set<std::string>& paths) override {
        if (auto actions = views_.receiver())
            actions->selectionChanged(paths);
    }
    // A standing select-all is applied again so that it covers the rows now present. It does
    // nothing once the user has changed the selection or selectPaths has replaced it, since both
    // clear that state.
    void pagedCommitted() override { views_.selection_->keepEveryRowSelected(); }
    void applyListing(const ListingSnapshot& snapshot,
                      const std::set<std::string>& selection) override {
        views_.update(snapshot, selection);
    }

private:
    FileViews& views_;
};

// One host object answers all six interfaces. The presentation receives it as owner, while the
// host keeps a plain reference back, so neither may be used after the views are gone.
std::unique_ptr<PagedPresentation> FileViews::makePagedPresentation() {
    return std::make_unique<PagedPresentation>(
        main_, PagedHost::owning(std::make_unique<PagingHost>(*this)));
}

} // namespace ferrowin
