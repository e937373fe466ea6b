// The file views' list as the expandable outline: the list it owns, the outline's hooks
// answered by the views, and selection, scrolling and reveal on the outline's rows.
#include "Views/FileViews.hpp"

#include "Views/ExpandableList.hpp"
#include "Views/FilePresentations.hpp"
#include "Views/FileRenameController.hpp"
#include "Views/PagedPresentation.hpp"

#include <QHeaderView>
#include <QScrollBar>

namespace ferrowin {

// The file area as the expandable list's host.
class FileViews::OutlineHost final : public ExpandableListHost {
public:
    explicit OutlineHost(FileViews& views) : views_(views) {}

    void childSnapshotDidChange() override { views_.presentationDidChange(); }
    void restoreVisibleSelection() override {
        views_.selection_->restoreVisible();
        views_.visibleRows_->fillOutlineNameCells();
    }
    // Opened folders' rows wait while a name is edited.
    bool isEditingName() const override { return views_.editingName(); }
    QPoint visibleScrollOrigin() const override { return views_.widgets_->scrollOrigin(); }
    void scrollVisibleView(QPoint origin) override { views_.widgets_->scrollTo(origin); }
    void reveal(const std::string& path) override { views_.outline_.reveal(path); }
    void editName(const std::string& path) override {
        // The waiting rename is dropped before the edit starts, as beginInlineRename does for a
        // paged listing, so it is no longer pending once this editor is open.
        views_.renameController().forgetPendingInlineRename();
        views_.renameController().editName(path);
    }
    std::optional<FileItem> pagedItem(std::int64_t row) override {
        // Rows are answered by number for a paged listing alone; over a resident listing the
        // outline gets nothing, even for a row that exists.
        if (!views_.isPaged())
            return std::nullopt;
        return views_.item(row);
    }
    void refreshPagedIndex() override {
        if (views_.isPaged())
            views_.paged_->refreshPagedIndex();
    }
    void columnsChanged(const std::vector<std::string>& keys) override {
        // While updating_ is set the views are changing things themselves, so a column change then
        // is neither copied to the plain table nor reported as the user's.
        if (views_.updating_)
            return;
        // The plain table shows the columns in the order the user gave the outline.
        views_.columns_->outlineColumnsMoved();
        if (auto events = views_.events_.lock())
            events->columnsChanged(keys);
    }

private:
    FileViews& views_;
};

// Builds the outline once and puts it in place; a later call returns at the first test and its
// arguments go unused. The join has to come before the rest, because the wiring, the widgets and
// the columns all work on the list it installs.
void FileViews::setOutlineWorkers(std::shared_ptr<MetadataWorker> workers,
                                  asio::any_io_executor background) {
    if (outline_.joined())
        return;
    auto flags = std::make_shared<ListPresentationFlags>();
    // The flags carry the current mode before the list is created with them; showOutlineRows
    // refreshes it each time the rows are prepared.
    flags->mode = widgets_->mode();
    ExpandableList::Services services;
    services.main = main_;
    services.background = std::move(background);
    services.workers = std::move(workers);
    // Opened folders fill in their details in turns; without the window's scheduler they take
    // turns among themselves.
    services.metadataScheduler =
        metadataScheduler_ ? metadataScheduler_ : std::make_shared<MetadataScheduler>(main_);
    services.clock = &clock_;
    services.flags = std::move(flags);
    outline_.join(ExpandableList::create(std::move(services), this),
                  std::make_shared<OutlineHost>(*this));
    ExpandableList& list = outline_.list();
    wireOutline();
    widgets_->joinOutline(list);
    widgets_->setSingleClick(preferences_.singleClick);
    columns_->outlineJoined();
    columns_->takeOver(widgets_->expandable());
    list.setExpandable(widgets_->expandable());
    // When the outline is already the presentation on show, it has to be filled at once: it is
    // raised, marked as needing a reload and then reloaded.
    if (widgets_->outlineOnShow()) {
        widgets_->raise();
        widgets_->setNeedsReload(ViewMode::list, true);
        reloadVisibleView();
    }
}

// Each connection names the views as its context object, so Qt drops it when they are destroyed
// and no lambda runs with a dangling this.
void FileViews::wireOutline() {
    FileOutline& view = *outline_.list().outline();
    // The selection changed, by the user or by the file area (which tells them apart).
    connect(view.selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        // This flag belongs to the list; userChanged tests a second one, which FileViewSelection
        // sets while it selects rows itself.
        if (!outline_.list().flags().updating)
            selection_->userChanged();
    });
    connect(view.header(), &QHeaderView::sortIndicatorChanged, this,
            [this](int section, Qt::SortOrder order) {
                const std::string key = outline_.list().model()->columnKey(section);
                // A section without a column key has nothing to sort by and is ignored.
                if (!key.empty())
                    headerSortChanged(key, order == Qt::AscendingOrder);
            });
    connect(view.verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { visibleRows_->viewportChanged(); });
    // Collapsing a folder can bring other rows into view without moving the scroll bar, so
    // viewportChanged alone would miss them.
    connect(&view, &QTreeView::collapsed, this, [this] { visibleRows_->fillOutlineNameCells(); });
}

bool FileViews::canRestoreExpandedSelection(const std::string& path,
                                            const ListingSnapshot& roots) const {
    // The joined test stands first because the list is reached through outline_ after it.
    return outline_.joined() && widgets_->expandable() &&
           outline_.list().canRestoreExpandedSelection(path, roots);
}

void FileViews::showOutlineRows() {
    outline_.list().flags().mode = widgets_->mode();
    // A paged listing hands over its page source and no items, so its root nodes start as
    // placeholders; a resident one hands over all its items.
    if (isPaged())
        outline_.list().prepareRootNodes({}, paged_->pagedRows().source());
    else
        outline_.list().prepareRootNodes(resident_.items());
    widgets_->setNeedsReload(ViewMode::list, false);
}

// Looks in the listing first, then among the outline's items, which cover children of opened
// folders. A listed row whose item is not at hand also falls through to the outline.
std::optional<FileItem> FileViews::knownItem(const std::string& path) const {
    if (const auto row = rowForPath(path))
        if (auto each = item(*row))
            return each;
    return outline_.item(path);
}

// Unknown paths are left out, so the result can be shorter than the request: asked for /a and /b
// with /b alone known, it returns one item. The order is that of the set, not of the rows on
// screen.
std::vector<FileItem> FileViews::metadata(const std::set<std::string>& paths) const {
    std::vector<FileItem> found;
    for (const auto& path : paths)
        if (auto each = knownItem(path))
            found.push_back(std::move(*each));
    return found;
}

} // namespace ferrowin
