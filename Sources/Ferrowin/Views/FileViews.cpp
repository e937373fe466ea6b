#include "Views/FileViews.hpp"

#include "Views/ExpandableList.hpp"
#include "Views/FileItemText.hpp"
#include "Views/FileListHeaders.hpp"
#include "Views/FilePresentations.hpp"
#include "Views/FileRenameController.hpp"
#include "Views/FileRowsModel.hpp"
#include "Views/FileViewDelegates.hpp"
#include "Views/PagedFileDrag.hpp"
#include "Views/PagedPresentation.hpp"

#include "Model/Localization.hpp"
#include "Runtime/Async.hpp"
#include "Text/LanguageRules.hpp"

#include <QHeaderView>
#include <QPointer>
#include <QScrollBar>
#include <QStackedLayout>

#include <algorithm>

namespace ferrowin {

// What one of the item views asks of the file area.
class FileViews::ItemHost final : public FileItemViewHost {
public:
    ItemHost(FileViews& views, ItemView view) : views_(views), view_(view) {}

    std::shared_ptr<FileViewActions> actions() const override { return views_.receiver(); }
    std::optional<FileItem> itemAt(const QModelIndex& index) const override {
        if (view_ == ItemView::outline)
            return views_.outline_.list().listItem(index);
        return index.isValid() ? views_.item(index.row()) : std::nullopt;
    }
    void cancelPendingDrag() override { views_.drops_->cancelPagedDrag(); }
    bool preparePagedDrag(const QMouseEvent* event) override {
        FileDragAndDrop& drops = *views_.drops_;
        switch (view_) {
        case ItemView::table:
            return drops.preparePagedDrag(*views_.plainTable_, selectedRows(*views_.plainTable_),
                                          event);
        case ItemView::grid:
            return drops.preparePagedDrag(*views_.collection_, selectedRows(*views_.collection_),
                                          event);
        case ItemView::outline:
            return drops.preparePagedOutlineDrag(*views_.outline_.list().outline(), event);
        }
        return false;
    }
    void dragSelection() override {
        std::vector<FileItem> dragged;
        if (view_ == ItemView::outline) {
            FileOutline& outline = *views_.outline_.list().outline();
            for (const auto& index : outline.selectionModel()->selectedRows())
                if (const auto known = views_.outline_.list().listItem(index))
                    dragged.push_back(*known);
            views_.drops_->startItemDrag(outline, dragged);
            return;
        }
        QAbstractItemView& view = view_ == ItemView::table
                                      ? static_cast<QAbstractItemView&>(*views_.plainTable_)
                                      : *views_.collection_;
        for (const auto row : selectedRows(view))
            if (const auto known = views_.item(row))
                dragged.push_back(*known);
        views_.drops_->startItemDrag(view, dragged);
    }
    Qt::DropAction validateDrop(const QMimeData& data, const QModelIndex& index) override {
        if (view_ == ItemView::outline)
            return views_.drops_->validateOutlineDrop(data, index);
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
        if (views_.renameController_)
            views_.renameController_->cancelNameClick();
    }
    // The plain table under the outline leaves the outline's clicks to it.
    bool opensOnSingleClick() const override {
        return view_ != ItemView::table || !views_.outlineOnShow();
    }
    void clickSelected(const std::string& path) override {
        // The outline's selection is the file area's to keep; the grid tells the window.
        if (view_ == ItemView::outline) {
            views_.selection_->selectPaths({path});
            return;
        }
        if (const auto receiver = views_.receiver())
            receiver->selectionChanged({path});
    }

private:
    // By range: a select-all of a large listing is one range, not an index per row.
    static std::set<std::int64_t> selectedRows(const QAbstractItemView& view) {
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
    bool gridOnShow() const override { return views_.mode_ == ViewMode::grid; }
    bool onScreen() const override { return views_.isVisible(); }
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
        PagedDragState state{views_.listGeneration_, views_.paged_->pagedSelectionID(),
                             views_.mode_,           views_.expandable_,
                             views_.expandedPaths(), std::nullopt};
        if (const auto source = pagedSource())
            state.pagedLayout = source->layoutID();
        return state;
    }
    bool editingName() const override { return views_.editingName(); }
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
    bool listOnShow() const override { return views_.listOnShow(); }
    bool outlineOnShow() const override { return views_.outlineOnShow(); }
    PagedPresentation* paged() const override { return views_.paged_.get(); }
    std::optional<std::int64_t> rowForPath(const std::string& path) const override {
        return views_.rowForPath(path);
    }
    void applyListing(const ListingSnapshot& snapshot,
                      const std::set<std::string>& selection) override {
        views_.update(snapshot, selection);
    }

private:
    FileViews& views_;
};

// What the rows on screen read of the file area.
class FileViews::VisibleRowsHost final : public FileVisibleRowsHost {
public:
    explicit VisibleRowsHost(const FileViews& views) : views_(views) {}

    bool listOnShow() const override { return views_.listOnShow(); }
    bool outlineOnShow() const override { return views_.outlineOnShow(); }
    PagedPresentation* pagedOnShow() const override {
        return views_.isPaged() ? views_.paged_.get() : nullptr;
    }
    std::optional<FileItem> item(std::int64_t row) const override { return views_.item(row); }
    std::optional<std::int64_t> rowForPath(const std::string& path) const override {
        return views_.rowForPath(path);
    }

private:
    const FileViews& views_;
};

std::shared_ptr<FileItemViewHost> FileViews::itemHost(ItemView view) {
    auto& host = itemHosts_[std::size_t(view)];
    if (!host)
        host = std::make_shared<ItemHost>(*this, view);
    return host;
}

FileViews::FileViews(std::shared_ptr<ThumbnailController> thumbnails,
                     std::shared_ptr<MetadataScheduler> metadataScheduler,
                     asio::any_io_executor main, Clock& clock, QWidget* parent)
    : QWidget(parent), metadataScheduler_(std::move(metadataScheduler)), main_(std::move(main)),
      clock_(clock),
      drops_(std::make_unique<FileDragAndDrop>(std::make_shared<DropHost>(*this), main_, clock_)) {
    setObjectName("fileViews");
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    buildTable();
    buildGrid();
    selection_ = std::make_unique<FileViewSelection>(
        std::make_unique<SelectionHost>(*this),
        FileViewSelection::Views{*plainTable_, *tableModel_, *collection_, *gridModel_, outline_},
        updating_);
    thumbnails_ =
        std::make_unique<FileThumbnails>(std::move(thumbnails), *collection_, *gridModel_,
                                         std::make_unique<ThumbnailsHost>(*this), main_, clock_);
    visibleRows_ = std::make_unique<FileVisibleRows>(
        std::make_unique<VisibleRowsHost>(*this),
        FileVisibleRows::Views{*plainTable_, *tableModel_, *gridModel_, outline_, *thumbnails_});
    stack_->addWidget(plainTable_);
    stack_->addWidget(collection_);
    mode_ = ViewMode::list; // so that the first configuration is a change of mode
    configure(ViewMode::grid, 80, {"name", "size", "type", "modified"});
}

FileViews::~FileViews() {
    // The outline's model answers from the list: both go before the widgets do.
    outline_.leave();
}

void FileViews::buildTable() {
    plainTable_ = new FileTable(this);
    plainTable_->setObjectName("fileViewsTable");
    tableModel_ = new FileRowsModel(std::make_shared<RowsSource>(*this, false), this);
    plainTable_->setModel(tableModel_);
    plainTable_->setItemDelegate(new FileRowDelegate(plainTable_));
    plainTable_->setIconSize(QSize(20, 20));
    auto* header = plainTable_->horizontalHeader();
    FileListHeaders::prepare(*header);
    columns_ = std::make_unique<FileListColumns>(*header, outline_, updating_);
    plainTable_->setHost(itemHost(ItemView::table));
    connect(plainTable_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { selection_->userChanged(); });
    connect(header, &QHeaderView::sortIndicatorChanged, this,
            [this](int section, Qt::SortOrder order) {
                if (section >= 0 && section < int(listColumns().size()))
                    headerSortChanged(listColumns()[std::size_t(section)].key,
                                      order == Qt::AscendingOrder);
            });
    connect(header, &QHeaderView::sectionMoved, this, [this] {
        if (updating_)
            return;
        // The outline shows the columns in the order the user gave the table.
        columns_->tableColumnsMoved();
        reportColumns();
    });
    connect(plainTable_->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { visibleRows_->viewportChanged(); });
}

void FileViews::buildGrid() {
    collection_ = new FileCollection(this);
    collection_->setObjectName("fileViewsGrid");
    gridModel_ = new FileRowsModel(std::make_shared<RowsSource>(*this, true), this);
    collection_->setModel(gridModel_);
    collection_->setItemDelegate(new FileGridDelegate(collection_));
    collection_->setInset(20);
    collection_->setHost(itemHost(ItemView::grid));
    connect(collection_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        // The grid reports its own clicks by path; a paged listing's selection still has to
        // become rows again, or a command would act on the paths chosen before.
        if (!collection_->selectingItself() || isPaged())
            selection_->userChanged();
    });
    connect(collection_->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { visibleRows_->viewportChanged(); });
}

void FileViews::applyPreferences(const Preferences& preferences) {
    preferences_ = preferences;
    setSingleClick(preferences.singleClick);
    thumbnails_->cancel(false);
    // Dates, captions and thumbnails show differently in every cell.
    listState_.needsReload = gridState_.needsReload = true;
}

void FileViews::setSingleClick(bool on) {
    plainTable_->setSingleClick(on);
    collection_->setSingleClick(on);
    if (outline_.joined())
        outline_.list().outline()->setSingleClick(on);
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
    const bool saved = std::exchange(updating_, true);
    if (mode != mode_) {
        drops_->cancelPagedDrag();
        if (renameController_)
            renameController_->cancelInlineEditing();
        if (mode == ViewMode::list)
            listState_.needsReload = true;
        else {
            outline_.cancelPreparation();
            gridState_.needsReload = true;
        }
    }
    mode_ = mode;
    if (outline_.joined())
        outline_.list().flags().mode = mode;
    stack_->setCurrentWidget(&viewOnShow());
    if (mode == ViewMode::list)
        thumbnails_->releaseGrid();
    gridItemSize_ = QSize(int(std::max(zoom + 36, 100.0)), int(zoom + 68));
    // The grid's spacing between items and lines is part of each grid slot.
    collection_->setGridSize(gridItemSize_ + QSize(12, 14));
    collection_->setIconSize(QSize(int(zoom), int(zoom)));

    columns_->apply(columns);
    reloadVisibleView();
    updating_ = saved;
}

void FileViews::setListOptions(FileSortOrder sort, bool hidden) {
    drops_->cancelPagedDrag();
    listGeneration_ = Uuid::random();
    outline_.cancelPreparation();
    outline_.cancelChildLoading();
    columns_->setSort(sort, hidden);
}

void FileViews::headerSortChanged(std::string_view column, bool ascending) {
    if (updating_)
        return;
    // A header without a sort key keeps the order on show, and its indicator.
    if (!listColumnSortKey(column))
        return columns_->showSortIndicator();
    if (auto actions = receiver())
        actions->sortChanged(std::string(column), ascending);
}

void FileViews::setExpandable(bool on) {
    if (on == expandable_)
        return;
    drops_->cancelPagedDrag();
    expandable_ = on;
    if (outline_.joined())
        outline_.list().setExpandable(on);
    listState_.needsReload = true;
    columns_->takeOver(expandable_);
    if (mode_ == ViewMode::list) {
        stack_->setCurrentWidget(&viewOnShow());
        reloadVisibleView();
    }
}

void FileViews::update(const ListingSnapshot& snapshot, std::set<std::string> selection) {
    if (parkedForInlineRename(snapshot, selection))
        return;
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
            resident_.forgetSnapshot();
            listState_.needsReload = gridState_.needsReload = true;
        }
        paged_->reset();
    }
    drops_->hover(std::nullopt);
    selection_->setDesired(std::move(selection));

    const bool saved = std::exchange(updating_, true);
    const QPoint origin = visibleScrollOrigin();
    const auto [old, same, sameLayout] = resident_.show(snapshot);
    const bool listInPlace =
        mode_ == ViewMode::list && sameLayout && !listState_.needsReload && !outlineOnShow();
    // The outline writes details that follow the rows on show into its nodes.
    const bool outlineInPlace = outlineOnShow() && sameLayout && !listState_.needsReload &&
                                !outline_.list().flags().listNeedsReload &&
                                outline_.list().patchRootNodes(snapshot, old);
    const bool gridInPlace = mode_ == ViewMode::grid && sameLayout && !gridState_.needsReload;

    if (!sameLayout)
        discardInactivePresentations();
    thumbnails_->requestRescan();
    listState_.needsReload = true;

    const std::vector<std::int64_t> noChanges;
    const auto& changed = snapshot.changedIndices ? *snapshot.changedIndices : noChanges;
    const auto isChanged = [&changed](std::int64_t row) {
        return std::binary_search(changed.begin(), changed.end(), row);
    };
    if (gridInPlace) {
        if (!same) {
            gridModel_->show(resident_.items(), snapshot.changedIndices);
            thumbnails_->fillVisibleGridCells(isChanged);
        }
    } else {
        gridState_.needsReload = true;
        if (listInPlace) {
            listState_.needsReload = false;
            if (!same) {
                tableModel_->show(resident_.items(), snapshot.changedIndices);
                visibleRows_->fillNameCells(isChanged);
            }
        } else if (outlineInPlace) {
            listState_.needsReload = false;
            visibleRows_->fillOutlineNameCells();
        } else {
            reloadVisibleView();
        }
    }
    if (gridInPlace || listInPlace || outlineInPlace) {
        selection_->restoreVisible();
        thumbnails_->schedulePrefetch();
    }
    if (!outlineOnShow())
        scrollVisibleView(origin);
    updating_ = saved;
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
        paged_->cancelPagedSelection();
        paged_->reset();
    }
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
        const auto& known = paged_->index();
        const auto found = known.find(path);
        return found == known.end() ? std::nullopt : std::optional<std::int64_t>(found->second);
    }
    return resident_.rowForPath(path);
}

std::int64_t FileViews::rowCount() const noexcept {
    return isPaged() ? paged_->pagedRows().source()->count() : resident_.items().count();
}

QAbstractItemView& FileViews::viewOnShow() const {
    if (outlineOnShow())
        return *outline_.list().outline();
    if (mode_ == ViewMode::list)
        return *plainTable_;
    return *collection_;
}

void FileViews::focus() {
    viewOnShow().setFocus(Qt::OtherFocusReason);
}

QPoint FileViews::visibleScrollOrigin() const {
    const QAbstractScrollArea& area = viewOnShow();
    return {area.horizontalScrollBar()->value(), area.verticalScrollBar()->value()};
}

void FileViews::scrollVisibleView(QPoint origin) {
    QAbstractScrollArea& area = viewOnShow();
    if (mode_ == ViewMode::grid)
        collection_->layoutNow();
    area.horizontalScrollBar()->setValue(origin.x());
    area.verticalScrollBar()->setValue(origin.y());
}

void FileViews::restoreScroll(double y) {
    // An outline still being built, or opening remembered folders, scrolls once they are in.
    if (outlineOnShow() &&
        (outline_.list().rendering() || !outline_.list().children().requests.empty() ||
         !outline_.list().children().queue.empty())) {
        outline_.list().deferScroll(QPoint(0, int(y)));
        if (!outline_.list().rendering())
            outline_.list().restoreOutlineScroll(visibleScrollOrigin());
        return;
    }
    scrollVisibleView(QPoint(0, int(y)));
}

void FileViews::reveal(const std::string& path) {
    // A paged row not known yet is looked up and revealed once found.
    if (isPaged() && !rowForPath(path) && !paged_->reveal(path))
        return;
    if (outlineOnShow())
        return outline_.reveal(path);
    const auto row = rowForPath(path);
    if (!row)
        return;
    if (mode_ == ViewMode::grid) {
        if (*row < gridModel_->count()) {
            collection_->layoutNow();
            collection_->scrollTo(gridModel_->index(int(*row), 0),
                                  QAbstractItemView::PositionAtCenter);
        }
        return;
    }
    if (*row < tableModel_->count())
        plainTable_->scrollTo(tableModel_->index(int(*row), 0), QAbstractItemView::EnsureVisible);
}

void FileViews::discardInactivePresentations() {
    if (mode_ != ViewMode::grid && !gridState_.discarded) {
        gridState_.discardedScroll = QPoint(collection_->horizontalScrollBar()->value(),
                                            collection_->verticalScrollBar()->value());
        gridState_.discarded = true;
        gridModel_->discard();
        thumbnails_->clearGridCells();
        gridState_.needsReload = true;
    }
    if (mode_ != ViewMode::list && !listState_.discarded) {
        listState_.discardedScroll = QPoint(plainTable_->horizontalScrollBar()->value(),
                                            plainTable_->verticalScrollBar()->value());
        listState_.discarded = true;
        tableModel_->discard();
        thumbnails_->clearNameCells();
    }
    if (outline_.joined() && mode_ != ViewMode::list &&
        !outline_.list().flags().discardedOutlinePresentation) {
        outline_.list().flags().discardedListScroll =
            QPoint(outline_.list().outline()->horizontalScrollBar()->value(),
                   outline_.list().outline()->verticalScrollBar()->value());
        outline_.list().discardRootNodes();
    }
}

void FileViews::reloadVisibleView() {
    const bool saved = std::exchange(updating_, true);
    if (outlineOnShow()) {
        if (listState_.needsReload || outline_.list().flags().listNeedsReload ||
            outline_.list().flags().discardedOutlinePresentation)
            showOutlineRows();
    } else if (mode_ == ViewMode::list) {
        if (!listState_.needsReload) {
            thumbnails_->schedulePrefetch();
            updating_ = saved;
            return;
        }
        listState_.discarded = false;
        if (isPaged())
            tableModel_->showPaged(rowCount(), false);
        else
            tableModel_->show(resident_.items(), std::nullopt);
        listState_.needsReload = false;
        selection_->restoreVisible();
        if (auto origin = std::exchange(listState_.discardedScroll, std::nullopt))
            scrollVisibleView(*origin);
        visibleRows_->fillNameCells([](std::int64_t) { return true; });
    } else {
        if (!gridState_.needsReload) {
            thumbnails_->schedulePrefetch();
            updating_ = saved;
            return;
        }
        gridState_.discarded = false;
        if (isPaged())
            gridModel_->showPaged(rowCount(), false);
        else
            gridModel_->show(resident_.items(), std::nullopt);
        gridState_.needsReload = false;
        selection_->restoreVisible();
        if (auto origin = std::exchange(gridState_.discardedScroll, std::nullopt))
            scrollVisibleView(*origin);
        thumbnails_->fillVisibleGridCells([](std::int64_t) { return true; });
    }
    visibleRows_->pagedViewportChanged();
    thumbnails_->schedulePrefetch();
    updating_ = saved;
}

std::vector<FileListHeaders::ColumnState> FileViews::listColumnStates() const {
    return columns_->states(outline_.joined() && expandable_);
}

void FileViews::reportColumns() {
    auto events = events_.lock();
    if (updating_ || !events)
        return;
    events->columnsChanged(columns_->shownKeys(outlineOnShow()));
}

FileRenameController& FileViews::renameController() {
    if (!renameController_)
        renameController_ = new FileRenameController(*this, main_, clock_);
    return *renameController_;
}

bool FileViews::editingName() const noexcept {
    return renameController_ && renameController_->editing();
}

bool FileViews::parkedForInlineRename(const ListingSnapshot& snapshot,
                                      const std::set<std::string>& selection) {
    return renameController().postponeListing(snapshot, selection);
}

void FileViews::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // More of the presentation may be on screen once it is laid out at the new size.
    QMetaObject::invokeMethod(
        this, [this] { visibleRows_->viewportChanged(); }, Qt::QueuedConnection);
}

void FileViews::setCutPaths(std::set<std::string> paths) {
    thumbnails_->setCutPaths(std::move(paths));
    gridModel_->refreshAll();
    tableModel_->refreshAll();
    if (outline_.joined())
        outline_.list().model()->refreshAll();
}

} // namespace ferrowin
