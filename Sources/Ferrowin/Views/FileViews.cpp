/*
 * Ties the file area together: small host classes forward the questions of the item views, drags,
 * images and selection to one FileViews, which answers from either the resident rows or the paged
 * ones. A listing enters through update(), which patches the view on show when the layout is
 * unchanged and otherwise goes to reloadVisibleView(). Changes made by code run with updating_
 * raised, and handlers for header signals return early on it. configure(), setExpandable() and
 * applyPreferences() mark presentations stale, and a reload follows at once or with a later call.
 */
#include "Views/FileViews.hpp"

#include "Views/ExpandableList.hpp"
#include "Views/FileItemText.hpp"
#include "Views/FileListHeaders.hpp"
#include "Views/FilePresentations.hpp"
#include "Views/FileRenameController.hpp"
#include "Views/FileRowsModel.hpp"
#include "Views/PagedFileDrag.hpp"
#include "Views/PagedPresentation.hpp"

#include "Model/Localization.hpp"
#include "Runtime/Async.hpp"
#include "Text/LanguageRules.hpp"

#include <QHeaderView>
#include <QScrollBar>

#include <algorithm>

namespace ferrowin {

// What one of the item views asks of the file area.
class FileViews::ItemHost final : public FileItemViewHost {
public:
    ItemHost(FileViews& views, ItemView view) : views_(views), view_(view) {}

    std::shared_ptr<FileViewActions> actions() const override { return views_.receiver(); }
    std::optional<FileItem> itemAt(const QModelIndex& index) const override {
        // An outline index has a parent and its row counts within that parent, so it cannot be
        // looked up by row number as the table's and the grid's can.
        if (view_ == ItemView::outline)
            return views_.outline_.list().listItem(index);
        return index.isValid() ? views_.item(index.row()) : std::nullopt;
    }
    void cancelPendingDrag() override { views_.drops_->cancelPagedDrag(); }
    bool preparePagedDrag(const QMouseEvent* event) override {
        FileDragAndDrop& drops = *views_.drops_;
        // The table and the grid hand over row numbers, while the outline hands over its view, as
        // its selection may include children that are not rows of the listing.
        switch (view_) {
        case ItemView::table: {
            FileTable& table = views_.widgets_->table();
            return drops.preparePagedDrag(table, selectedRows(table), event);
        }
        case ItemView::grid: {
            FileCollection& grid = views_.widgets_->grid();
            return drops.preparePagedDrag(grid, selectedRows(grid), event);
        }
        case ItemView::outline:
            return drops.preparePagedOutlineDrag(*views_.outline_.list().outline(), event);
        }
        return false;
    }
    void dragSelection() override {
        // Selected rows whose item is not known, as can happen in a paged listing, are left out of
        // the drag. From the table and the grid the items come in ascending row order, because
        // selectedRows() returns a sorted set.
        std::vector<FileItem> dragged;
        if (view_ == ItemView::outline) {
            FileOutline& outline = *views_.outline_.list().outline();
            for (const auto& index : outline.selectionModel()->selectedRows())
                if (const auto known = views_.outline_.list().listItem(index))
                    dragged.push_back(*known);
            views_.drops_->startItemDrag(outline, dragged);
            return;
        }
        // The cast gives both branches a common type; a table and a grid reference could not
        // otherwise meet in one conditional expression.
        QAbstractItemView& view = view_ == ItemView::table
                                      ? static_cast<QAbstractItemView&>(views_.widgets_->table())
                                      : views_.widgets_->grid();
        for (const auto row : selectedRows(view))
            if (const auto known = views_.item(row))
                dragged.push_back(*known);
        views_.drops_->startItemDrag(view, dragged);
    }
    Qt::DropAction validateDrop(const QMimeData& data, const QModelIndex& index) override {
        if (view_ == ItemView::outline)
            return views_.drops_->validateOutlineDrop(data, index);
        // An index that is not valid, such as a drop on blank space, is passed as no row at all
        // rather than as row -1.
        return views_.drops_->validateDrop(data, rowOf(index));
    }
    bool acceptDrop(const QMimeData& data, const QModelIndex& index,
                    Qt::DropAction& performed) override {
        if (view_ == ItemView::outline)
            return views_.drops_->acceptOutlineDrop(data, index, performed);
        return views_.drops_->acceptDrop(data, rowOf(index), performed);
    }
    void dragExited() override { views_.drops_->hover(std::nullopt); }
    void clickedSelectedName(const QModelIndex& index) override {
        // In the table only a click on the name renames it.
        if (view_ != ItemView::table || index.column() == listColumnIndex("name"))
            views_.renameController().scheduleNameClick();
    }
    void cancelNameClick() override {
        // The member is tested instead of calling renameController(), which would create a
        // controller merely to cancel a click it cannot have.
        if (views_.renameController_)
            views_.renameController_->cancelNameClick();
    }
    // The plain table under the outline leaves the outline's clicks to it.
    bool opensOnSingleClick() const override {
        return view_ != ItemView::table || !views_.widgets_->outlineOnShow();
    }
    void clickSelected(const std::string& path) override {
        // The outline's selection is the file area's to keep; the grid tells the window.
        if (view_ == ItemView::outline) {
            views_.selection_->selectPaths({path});
            return;
        }
        // For a resident listing wireGrid() passes over the change the grid makes to its own
        // selection, so this call is what reports the click.
        if (const auto receiver = views_.receiver())
            receiver->selectionChanged({path});
    }

private:
    // By range: a select-all of a large listing is one range, not an index per row.
    static std::set<std::int64_t> selectedRows(const QAbstractItemView& view) {
        // Ranges cover columns too, so one row may appear in several of them; the set keeps it
        // once. A range with top 2 and bottom 4 adds 2, 3 and 4.
        std::set<std::int64_t> rows;
        for (const auto& range : view.selectionModel()->selection())
            for (int row = range.top(); row <= range.bottom(); ++row)
                rows.insert(row);
        return rows;
    }
    static std::optional<std::int64_t> rowOf(const QModelIndex& index) {
        return index.isValid() ? std::optional<std::int64_t>(index.row()) : std::nullopt;
    }

    FileViews& views_;
    ItemView view_;
};

// What the rows of the plain table and of the grid show.
class FileViews::RowsSource final : public FileRowsSource {
public:
    RowsSource(const FileViews& views, bool grid) : views_(views), grid_(grid) {}

    std::string text(const FileItem& item, std::string_view key) const override {
        // One class serves both views: the grid's cells carry only the name, whatever key is asked
        // for, and the table's carry the text of the column.
        if (grid_)
            return item->name;
        std::string text = FileViewText::text(item, key, views_.preferences_.detailedDates);
        // Names, folders and permission letters read left to right in any interface language.
        if (Localization::isRightToLeft() &&
            (key == "name" || key == "location" || key == "permissions"))
            return Localization::fileArgument(text);
        return text;
    }
    QVariant decoration(const FileItem& item) const override {
        return grid_ ? views_.thumbnails_->gridDecoration(item)
                     : views_.thumbnails_->listDecoration(item);
    }
    QVariant caption(const FileItem& item) const override {
        const auto& caption = views_.preferences_.gridCaption;
        if (!grid_)
            return {};
        // An empty string still makes a valid QVariant, unlike the {} returned for the table, so a
        // grid without captions can be told from a view that has none.
        if (caption == "none")
            return QString();
        return QString::fromStdString(
            FileViewText::text(item, caption, views_.preferences_.detailedDates));
    }
    double opacity(const FileItem& item) const override {
        return views_.thumbnails_->opacity(item);
    }
    QString toolTip(const FileItem& item, std::string_view key) const override {
        if (grid_)
            return QString::fromStdString(item->name);
        return QString::fromStdString(key == "permissions" ? FileViewText::permissionsToolTip(item)
                                                           : item->path);
    }
    std::optional<FileItem> pagedItem(std::int64_t row) const override { return views_.item(row); }
    QVariant loading(int role, int column) const override {
        return views_.thumbnails_->loadingData(role, column, grid_);
    }

private:
    const FileViews& views_;
    bool grid_;
};

// What the images read of the file area.
class FileViews::ThumbnailsHost final : public FileThumbnailsHost {
public:
    explicit ThumbnailsHost(FileViews& views) : views_(views) {}

    const Preferences& preferences() const override { return views_.preferences_; }
    bool gridOnShow() const override { return views_.widgets_->mode() == ViewMode::grid; }
    bool onScreen() const override { return views_.isVisible(); }
    // A resident listing answers false here without the paged rows being asked.
    bool rowsFailed() const override { return views_.isPaged() && views_.pagedRows().failed(); }
    std::optional<FileItem> item(std::int64_t row) const override { return views_.item(row); }
    std::int64_t rowCount() const override { return views_.rowCount(); }
    std::optional<std::int64_t> rowForPath(const std::string& path) const override {
        return views_.rowForPath(path);
    }
    void nameImageChanged(const std::string& path) override {
        views_.visibleRows_->refreshNameRow(path);
    }
    void storageFailed(const std::string& message) override { views_.reportFailure(message); }

private:
    FileViews& views_;
};

// What drops and drags read of the file area.
class FileViews::DropHost final : public FileDropHost {
public:
    explicit DropHost(FileViews& views) : views_(views) {}

    std::shared_ptr<FileViewActions> actions() const override { return views_.receiver(); }
    Location locationOnShow() const override { return views_.listLocation_; }
    std::optional<FileItem> item(std::int64_t row) const override { return views_.item(row); }
    bool hasOutline() const override { return views_.outline_.joined(); }
    std::optional<FileItem> outlineItem(const QModelIndex& index) const override {
        return views_.outline_.list().listItem(index);
    }
    std::shared_ptr<ListingPageSource> pagedSource() const override {
        return views_.isPaged() ? views_.paged_->pagedRows().source() : nullptr;
    }
    std::optional<PagedNativeSelection> outlineSelection() const override {
        return views_.selection_->native(true);
    }

    PagedDragState pagedDragState() const override {
        const FileViewWidgets& widgets = *views_.widgets_;
        // A picture of what a paged drag depends on, to be compared with a later one. The
        // generation is renewed by setListOptions() and setListContext(), so a state taken before
        // either differs from one taken after. The paged presentation must exist when this is
        // asked.
        PagedDragState state{views_.listGeneration_, views_.paged_->pagedSelectionID(),
                             widgets.mode(),         widgets.expandable(),
                             views_.expandedPaths(), std::nullopt};
        if (const auto source = pagedSource())
            state.pagedLayout = source->layoutID();
        return state;
    }
    bool editingName() const override { return views_.editingName(); }
    // Handed out unlocked, so whoever keeps it does not prolong the receiver's life and has to
    // lock it at the time of use.
    std::weak_ptr<FileViewActions> actionReceiver() const override { return views_.actions_; }
    void reportFailure(const std::string& message) const override { views_.reportFailure(message); }

private:
    FileViews& views_;
};

// What the selection reads of the file area.
class FileViews::SelectionHost final : public FileViewSelectionHost {
public:
    explicit SelectionHost(FileViews& views) : views_(views) {}

    std::shared_ptr<FileViewActions> actions() const override { return views_.receiver(); }
    bool listOnShow() const override { return views_.widgets_->listOnShow(); }
    bool outlineOnShow() const override { return views_.widgets_->outlineOnShow(); }
    PagedPresentation* paged() const override { return views_.paged_.get(); }
    std::optional<std::int64_t> rowForPath(const std::string& path) const override {
        return views_.rowForPath(path);
    }
    void applyListing(const ListingSnapshot& snapshot,
                      const std::set<std::string>& selection) override {
        // A listing that waited takes the same way in as a new one, so it can be put off again if
        // a name is being edited by then.
        views_.update(snapshot, selection);
    }

private:
    FileViews& views_;
};

// What the rows on screen read of the file area.
class FileViews::VisibleRowsHost final : public FileVisibleRowsHost {
public:
    explicit VisibleRowsHost(const FileViews& views) : views_(views) {}

    bool listOnShow() const override { return views_.widgets_->listOnShow(); }
    bool outlineOnShow() const override { return views_.widgets_->outlineOnShow(); }
    PagedPresentation* pagedOnShow() const override {
        // paged_ may still exist after the listing has become resident, so its presence alone does
        // not mean that paged rows are on show. SelectionHost::paged() returns it in either case.
        return views_.isPaged() ? views_.paged_.get() : nullptr;
    }
    std::optional<FileItem> item(std::int64_t row) const override { return views_.item(row); }
    std::optional<std::int64_t> rowForPath(const std::string& path) const override {
        return views_.rowForPath(path);
    }

private:
    const FileViews& views_;
};

// What the widgets tell the file area.
class FileViews::WidgetsHost final : public FileViewWidgetsHost {
public:
    explicit WidgetsHost(FileViews& views) : views_(views) {}

    void rowsDiscarded(ViewMode presentation) override {
        // thumbnails_ is created after widgets_, so nothing may call discardInactive() until the
        // constructor has got that far.
        if (presentation == ViewMode::grid)
            views_.thumbnails_->clearGridCells();
        else
            views_.thumbnails_->clearNameCells();
    }

private:
    FileViews& views_;
};

FileViews::FileViews(std::shared_ptr<ThumbnailController> thumbnails,
                     std::shared_ptr<MetadataScheduler> metadataScheduler,
                     asio::any_io_executor main, Clock& clock, QWidget* parent)
    : QWidget(parent), metadataScheduler_(std::move(metadataScheduler)), main_(std::move(main)),
      clock_(clock),
      drops_(std::make_unique<FileDragAndDrop>(std::make_shared<DropHost>(*this), main_, clock_)) {
    setObjectName("fileViews");
    // The hosts only store the reference to this object, so they can be made before it is
    // complete. The widgets come first because the parts below are given the table, the grid and
    // their models by reference.
    widgets_ = std::make_unique<FileViewWidgets>(
        *this, outline_,
        FileViewWidgets::Sources{std::make_shared<RowsSource>(*this, false),
                                 std::make_shared<RowsSource>(*this, true),
                                 std::make_shared<ItemHost>(*this, ItemView::table),
                                 std::make_shared<ItemHost>(*this, ItemView::grid),
                                 std::make_shared<ItemHost>(*this, ItemView::outline)},
        std::make_unique<WidgetsHost>(*this));
    FileViewWidgets& widgets = *widgets_;
    columns_ =
        std::make_unique<FileListColumns>(*widgets.table().horizontalHeader(), outline_, updating_);
    // The selection keeps updating_ by reference, so a flag raised in this class is seen there at
    // once.
    selection_ = std::make_unique<FileViewSelection>(
        std::make_unique<SelectionHost>(*this),
        FileViewSelection::Views{widgets.table(), widgets.tableModel(), widgets.grid(),
                                 widgets.gridModel(), outline_},
        updating_);
    thumbnails_ =
        std::make_unique<FileThumbnails>(std::move(thumbnails), widgets.grid(), widgets.gridModel(),
                                         std::make_unique<ThumbnailsHost>(*this), main_, clock_);
    // Made after thumbnails_, which it is given by reference.
    visibleRows_ = std::make_unique<FileVisibleRows>(
        std::make_unique<VisibleRowsHost>(*this),
        FileVisibleRows::Views{widgets.table(), widgets.tableModel(), widgets.gridModel(), outline_,
                               *thumbnails_});
    // The handlers use selection_, columns_ and visibleRows_, so they are connected once all three
    // exist. configure() runs last because it goes on to reload the view, and as mode_ starts as
    // list, asking for the grid here counts as a change of mode.
    wireTable();
    wireGrid();
    configure(ViewMode::grid, 80, {"name", "size", "type", "modified"});
}

FileViews::~FileViews() {
    // The outline's model answers from the list: both go before the widgets do.
    outline_.leave();
}

void FileViews::wireTable() {
    FileTable& table = widgets_->table();
    auto* header = table.horizontalHeader();
    connect(table.selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { selection_->userChanged(); });
    connect(header, &QHeaderView::sortIndicatorChanged, this,
            [this](int section, Qt::SortOrder order) {
                // The section may be -1 when no column carries the indicator; the range test keeps
                // it from being used as an index into listColumns().
                if (section >= 0 && section < int(listColumns().size()))
                    headerSortChanged(listColumns()[std::size_t(section)].key,
                                      order == Qt::AscendingOrder);
            });
    connect(header, &QHeaderView::sectionMoved, this, [this] {
        // Columns moved by code emit this signal too; with the flag raised they are not reported
        // as the user's own order.
        if (updating_)
            return;
        // The outline shows the columns in the order the user gave the table.
        columns_->tableColumnsMoved();
        reportColumns();
    });
    connect(table.verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { visibleRows_->viewportChanged(); });
}

void FileViews::wireGrid() {
    FileCollection& grid = widgets_->grid();
    connect(grid.selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        // The grid reports its own clicks by path; a paged listing's selection still has to
        // become rows again, or a command would act on the paths chosen before.
        if (!widgets_->grid().selectingItself() || isPaged())
            selection_->userChanged();
    });
    connect(grid.verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { visibleRows_->viewportChanged(); });
}

void FileViews::applyPreferences(const Preferences& preferences) {
    // Stored before anything else, since cells read the dates and captions setting from here when
    // drawn. Nothing is reloaded in this call: both presentations are only marked, and the next
    // call to reach reloadVisibleView() does the work.
    preferences_ = preferences;
    widgets_->setSingleClick(preferences.singleClick);
    thumbnails_->cancel(false);
    // Dates, captions and thumbnails show differently in every cell.
    widgets_->reloadAllLater();
}

void FileViews::setActions(std::weak_ptr<FileViewActions> actions) {
    actions_ = std::move(actions);
}

void FileViews::setEvents(std::weak_ptr<FileViewEvents> events) {
    events_ = std::move(events);
}

void FileViews::reportFailure(const std::string& message) const {
    if (auto events = events_.lock())
        events->listingFailed(message);
}

void FileViews::presentationDidChange() const {
    if (auto events = events_.lock())
        events->presentationChanged();
}

void FileViews::configure(ViewMode mode, double zoom, const std::vector<std::string>& columns) {
    // The old value is put back at the end, not false: configure() calls reloadVisibleView(),
    // which raises the flag as well, and it must stay up until the outermost of them is done.
    const bool saved = std::exchange(updating_, true);
    // Tested before show() changes the mode, so the drag and the name being edited are ended while
    // the view they belong to is still on show.
    if (mode != widgets_->mode()) {
        drops_->cancelPagedDrag();
        if (renameController_)
            renameController_->cancelInlineEditing();
        if (mode != ViewMode::list)
            outline_.cancelPreparation();
    }
    widgets_->show(mode);
    if (mode == ViewMode::list)
        thumbnails_->releaseGrid();
    // Zoom and columns are set before the reload below, so that rows are filled once, with the new
    // sizes and columns.
    widgets_->setZoom(zoom);

    columns_->apply(columns);
    reloadVisibleView();
    updating_ = saved;
}

void FileViews::setListOptions(FileSortOrder sort, bool hidden) {
    drops_->cancelPagedDrag();
    // A new generation sets a drag state captured under the old order apart from the present one.
    listGeneration_ = Uuid::random();
    outline_.cancelPreparation();
    outline_.cancelChildLoading();
    columns_->setSort(sort, hidden);
}

void FileViews::headerSortChanged(std::string_view column, bool ascending) {
    // Setting the indicator from code emits the same signal as a click; with the flag raised it is
    // not passed on as a choice of the user's.
    if (updating_)
        return;
    // A header without a sort key keeps the order on show, and its indicator.
    if (!listColumnSortKey(column))
        return columns_->showSortIndicator();
    // The rows are not sorted here: the receiver is told what was asked for.
    if (auto actions = receiver())
        actions->sortChanged(std::string(column), ascending);
}

void FileViews::setExpandable(bool on) {
    if (on == widgets_->expandable())
        return;
    drops_->cancelPagedDrag();
    // This has to come before raise(), which picks the view by the expandable flag. With the grid
    // on show the list is only marked, and the switch is seen when configure() next asks for the
    // list.
    widgets_->setExpandable(on);
    columns_->takeOver(on);
    if (widgets_->listOnShow()) {
        widgets_->raise();
        reloadVisibleView();
    }
}

void FileViews::update(const ListingSnapshot& snapshot, std::set<std::string> selection) {
    // Asked before anything else, so that while a name is being edited even a failure can wait;
    // what follows may replace the very row under the editor.
    if (parkedForInlineRename(snapshot, selection))
        return;
    // A failed listing is reported and the rows already on show are left as they were.
    if (snapshot.failure) {
        reportFailure(*snapshot.failure);
        return;
    }
    if (snapshot.pageSource) {
        installPaged(snapshot, std::move(selection));
        return;
    }
    if (paged_) {
        if (paged_->isPaged() || paged_->pagedRows().preparingSource()) {
            // The paged rows go: nothing on show maps onto the resident ones.
            outline_.cancelPreparation();
            // Done before resident_.show() below, which compares the new listing with the one
            // before it.
            resident_.forgetSnapshot();
            widgets_->reloadAllLater();
        }
        paged_->reset();
    }
    drops_->hover(std::nullopt);
    // Set before any rows change, because restoreVisible(), here or inside reloadVisibleView(),
    // selects from these paths.
    selection_->setDesired(std::move(selection));

    const bool saved = std::exchange(updating_, true);
    FileViewWidgets& widgets = *widgets_;
    // Read before the rows change, since replacing them can move the scroll bars; it is put back
    // near the end.
    const QPoint origin = widgets.scrollOrigin();
    const auto [old, same, sameLayout] = resident_.show(snapshot);
    // Read before the list's flag is raised further down; read after that, it would be true each
    // time and the list could never be patched in place.
    const bool listNeedsReload = widgets.needsReload(ViewMode::list);
    // At most one of the three in-place flags is true: this one needs the plain table on show, the
    // next the outline and the last the grid. The outline's test ends with patchRootNodes(), which
    // changes nodes, so it runs only when the other conditions hold.
    const bool listInPlace =
        widgets.listOnShow() && sameLayout && !listNeedsReload && !widgets.outlineOnShow();
    // The outline writes details that follow the rows on show into its nodes.
    const bool outlineInPlace = widgets.outlineOnShow() && sameLayout && !listNeedsReload &&
                                !outline_.list().flags().listNeedsReload &&
                                outline_.list().patchRootNodes(snapshot, old);
    const bool gridInPlace =
        widgets.mode() == ViewMode::grid && sameLayout && !widgets.needsReload(ViewMode::grid);

    if (!sameLayout)
        widgets.discardInactive();
    thumbnails_->requestRescan();
    // The list counts as stale until a branch below has brought it up to date. With the grid on
    // show none does, so the list reloads when it is next shown.
    widgets.setNeedsReload(ViewMode::list, true);

    const std::vector<std::int64_t> noChanges;
    const auto& changed = snapshot.changedIndices ? *snapshot.changedIndices : noChanges;
    const auto isChanged = [&changed](std::int64_t row) {
        // A binary search needs the changed indices in ascending order. With 2, 5 and 9 changed,
        // row 5 is found and row 6 is not; when the snapshot names no changes, no row counts as
        // changed.
        return std::binary_search(changed.begin(), changed.end(), row);
    };
    if (gridInPlace) {
        // An identical listing leaves the cells alone, but the selection is still restored below,
        // as the desired paths may differ.
        if (!same) {
            widgets.gridModel().show(resident_.items(), snapshot.changedIndices);
            thumbnails_->fillVisibleGridCells(isChanged);
        }
    } else {
        widgets.setNeedsReload(ViewMode::grid, true);
        if (listInPlace) {
            widgets.setNeedsReload(ViewMode::list, false);
            if (!same) {
                widgets.tableModel().show(resident_.items(), snapshot.changedIndices);
                visibleRows_->fillNameCells(isChanged);
            }
        } else if (outlineInPlace) {
            // The nodes were already patched while outlineInPlace was worked out, so only the name
            // cells remain to be filled.
            widgets.setNeedsReload(ViewMode::list, false);
            visibleRows_->fillOutlineNameCells();
        } else {
            reloadVisibleView();
        }
    }
    // For the table and the grid, reloadVisibleView() does both of these itself, so they are
    // needed here only after a patch in place.
    if (gridInPlace || listInPlace || outlineInPlace) {
        selection_->restoreVisible();
        thumbnails_->schedulePrefetch();
    }
    if (!widgets.outlineOnShow())
        widgets.scrollTo(origin);
    updating_ = saved;
    // Comes last, when the new rows are in place, so that an earlier Select All can take them in.
    selection_->keepEveryRowSelected();
}

void FileViews::setListContext(const Uuid&, const Location& location,
                               std::set<std::string> expanded, bool keepPagedRows) {
    listGeneration_ = Uuid::random();
    if (renameController_)
        renameController_->cancelInlineEditing();
    // Rows kept through a reload of their location keep their selection too: a command pressed
    // before the new listing answers acts on what the user selected.
    if (paged_ && !(keepPagedRows && listLocation_ == location)) {
        // Reached when the location differs or the caller does not want the rows kept: with
        // keepPagedRows set, a move from one folder to another still ends here, while a reload of
        // the same folder does not.
        paged_->cancelPagedSelection();
        paged_->reset();
    }
    // Assigned after the test above, which needs the previous location.
    listLocation_ = location;
    selection_->forgetSelectAll();
    outline_.setListContext(std::move(expanded));
}

std::optional<FileItem> FileViews::item(std::int64_t row) const {
    if (isPaged())
        return paged_->pagedRows().item(row);
    return resident_.item(row);
}

std::optional<FileItem> FileViews::residentItem(std::int64_t row) const {
    if (isPaged())
        return paged_->pagedRows().resident(row);
    return item(row);
}

std::optional<std::int64_t> FileViews::rowForPath(const std::string& path) const {
    if (isPaged()) {
        // The paged index holds the paths known so far, so an empty answer means the row is not
        // known yet, not that the listing lacks the path. reveal() relies on this and asks for a
        // lookup.
        const auto& known = paged_->index();
        const auto found = known.find(path);
        return found == known.end() ? std::nullopt : std::optional<std::int64_t>(found->second);
    }
    return resident_.rowForPath(path);
}

std::int64_t FileViews::rowCount() const noexcept {
    // In a paged listing this is the count of the source, so a row below it may still have no
    // item; callers of item() must allow for that.
    return isPaged() ? paged_->pagedRows().source()->count() : resident_.items().count();
}

void FileViews::restoreScroll(double y) {
    // An outline still being built, or opening remembered folders, scrolls once they are in.
    if (widgets_->outlineOnShow() &&
        (outline_.list().rendering() || !outline_.list().children().requests.empty() ||
         !outline_.list().children().queue.empty())) {
        // The offset is remembered first. While the outline's own rows are being built it only
        // waits; when just opened folders are outstanding, a first attempt is made at once. Only
        // the vertical part is kept, cut to whole pixels, so 120.7 becomes 120.
        outline_.list().deferScroll(QPoint(0, int(y)));
        if (!outline_.list().rendering())
            outline_.list().restoreOutlineScroll(widgets_->scrollOrigin());
        return;
    }
    widgets_->scrollTo(QPoint(0, int(y)));
}

void FileViews::reveal(const std::string& path) {
    // A paged row not known yet is looked up and revealed once found.
    if (isPaged() && !rowForPath(path) && !paged_->reveal(path))
        return;
    // The outline is dealt with first because scrollToRow() reaches only the table and the grid.
    if (widgets_->outlineOnShow())
        return outline_.reveal(path);
    if (const auto row = rowForPath(path))
        widgets_->scrollToRow(*row);
}

void FileViews::reloadVisibleView() {
    const bool saved = std::exchange(updating_, true);
    FileViewWidgets& widgets = *widgets_;
    if (widgets.outlineOnShow()) {
        // Any one of the three marks is enough: the list's shared flag, the outline's own flag, or
        // rows given up while the grid was on show.
        if (widgets.needsReload(ViewMode::list) || outline_.list().flags().listNeedsReload ||
            outline_.list().flags().discardedOutlinePresentation)
            showOutlineRows();
    } else if (widgets.needsReload(widgets.mode())) {
        if (isPaged())
            widgets.reloadPaged(rowCount());
        else
            widgets.reload(resident_.items());
        // The order matters: the rows must be in the model before paths can be selected, the saved
        // offset goes on after that, and the cells are filled last because which of them are
        // visible depends on the scroll position.
        selection_->restoreVisible();
        widgets.scrollBack();
        // After a full reload every visible cell needs filling, so no row is passed over, unlike
        // the test by changed indices in update().
        const auto every = [](std::int64_t) { return true; };
        if (widgets.listOnShow())
            visibleRows_->fillNameCells(every);
        else
            thumbnails_->fillVisibleGridCells(every);
    } else {
        thumbnails_->schedulePrefetch();
        // This branch leaves early, so it has to put the flag back itself; otherwise the user's
        // later changes would be taken for the program's.
        updating_ = saved;
        return;
    }
    visibleRows_->pagedViewportChanged();
    thumbnails_->schedulePrefetch();
    updating_ = saved;
}

std::vector<FileListHeaders::ColumnState> FileViews::listColumnStates() const {
    // The mode is not tested, so with the grid on show the outline's columns still answer if the
    // list would be the outline. reportColumns() asks about the view actually on show instead.
    return columns_->states(outline_.joined() && widgets_->expandable());
}

void FileViews::reportColumns() {
    auto events = events_.lock();
    // Changes made under the raised flag come from the window's own settings and are not echoed
    // back to it.
    if (updating_ || !events)
        return;
    events->columnsChanged(columns_->shownKeys(widgets_->outlineOnShow()));
}

FileRenameController& FileViews::renameController() {
    // Made at first need. The first update() already needs it, through parkedForInlineRename(),
    // but configure() runs earlier, in the constructor, so other callers test the pointer before
    // use.
    if (!renameController_)
        renameController_ = new FileRenameController(*this, main_, clock_);
    return *renameController_;
}

bool FileViews::editingName() const noexcept {
    return renameController_ && renameController_->editing();
}

bool FileViews::parkedForInlineRename(const ListingSnapshot& snapshot,
                                      const std::set<std::string>& selection) {
    // True means the controller has put the listing off, and update() must then stop without
    // touching the rows; the listing and its selection are passed along for that.
    return renameController().postponeListing(snapshot, selection);
}

void FileViews::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // More of the presentation may be on screen once it is laid out at the new size.
    QMetaObject::invokeMethod(
        this, [this] { visibleRows_->viewportChanged(); }, Qt::QueuedConnection);
}

void FileViews::setCutPaths(std::set<std::string> paths) {
    // The paths go in before the refresh, because RowsSource::opacity() answers from thumbnails_
    // when cells are drawn again.
    thumbnails_->setCutPaths(std::move(paths));
    widgets_->refreshCells();
}

} // namespace ferrowin
