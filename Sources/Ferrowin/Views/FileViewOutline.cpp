// The file views' list as the expandable outline: the list it owns, the outline's hooks
// answered by the views, and selection, scrolling and reveal on the outline's rows.
#include "Views/FileViews.hpp"

#include "Views/ExpandableList.hpp"
#include "Views/FileItemText.hpp"
#include "Views/FileListHeaders.hpp"
#include "Views/FilePresentations.hpp"
#include "Views/FileRenameController.hpp"
#include "Views/FileRowsModel.hpp"
#include "Views/FileViewDelegates.hpp"
#include "Views/PagedPresentation.hpp"

#include "Model/Localization.hpp"

#include <QCoreApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScrollBar>
#include <QStackedLayout>

#include <unordered_set>

namespace ferrowin {

void FileViews::setOutlineWorkers(std::shared_ptr<MetadataWorker> workers,
                                  asio::any_io_executor background) {
    if (outline_)
        return;
    outlineFlags_ = std::make_shared<ListPresentationFlags>();
    outlineFlags_->mode = mode_;
    ExpandableList::Services services;
    services.main = main_;
    services.background = std::move(background);
    services.workers = std::move(workers);
    // Opened folders fill in their details in turns; without the window's scheduler they take
    // turns among themselves.
    services.metadataScheduler =
        metadataScheduler_ ? metadataScheduler_ : std::make_shared<MetadataScheduler>(main_);
    services.clock = &clock_;
    services.flags = outlineFlags_;
    outline_ = ExpandableList::create(std::move(services), this);
    outline_->outline()->setObjectName("fileViewsOutline");
    stack_->addWidget(outline_->outline());
    wireOutline();
    // The plain table's twelve columns, in its logical order, with its cells and drawing.
    std::vector<std::string> keys;
    std::vector<QString> titles;
    for (const auto& column : listColumns()) {
        keys.emplace_back(column.key);
        titles.push_back(QString::fromStdString(L(column.title)));
    }
    FileOutline& view = *outline_->outline();
    outline_->model()->setColumns(std::move(keys), std::move(titles));
    outline_->model()->setCellData([this](const FileItem& item, const std::string& key, int role) {
        return tableModel_->itemData(item, listColumnIndex(key), role);
    });
    FileListHeaders::prepare(*view.header());
    view.header()->setDefaultAlignment(plainTable_->horizontalHeader()->defaultAlignment());
    // The tree stays in the name column wherever that column is moved.
    view.setTreePosition(0);
    auto* delegate = new FileRowDelegate(&view);
    delegate->rowHeight = plainTable_->verticalHeader()->defaultSectionSize();
    view.setItemDelegate(delegate);
    view.setIconSize(plainTable_->iconSize());
    view.setTextElideMode(plainTable_->textElideMode());
    connect(view.verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { thumbnailViewportChanged(); });
    connect(&view, &QTreeView::collapsed, this, [this] { fillVisibleOutlineNameCells(); });
    setOutlineColumns(listColumnKeys_);
    {
        const bool saved = std::exchange(updating_, true);
        const bool outlineSaved = std::exchange(outlineFlags_->updating, true);
        const QHeaderView& table = *plainTable_->horizontalHeader();
        view.header()->setSortIndicator(table.sortIndicatorSection(), table.sortIndicatorOrder());
        outlineFlags_->updating = outlineSaved;
        updating_ = saved;
    }
    outlineHoldsColumns_ = false;
    takeOverListColumns();
    outline_->setListOptions(listSort_, listHidden_);
    outline_->setListContext(expandedPaths_);
    outline_->setExpandable(expandable_);
    if (outlineOnShow()) {
        stack_->setCurrentWidget(outline_->outline());
        listNeedsReload_ = true;
        reloadVisibleView();
    }
}

// The file area as the expandable list's host.
class FileViews::OutlineHost final : public ExpandableListHost {
public:
    explicit OutlineHost(FileViews& views) : views_(views) {}

    void childSnapshotDidChange() override { views_.presentationDidChange(); }
    void restoreVisibleSelection() override {
        views_.restoreVisibleSelection();
        views_.fillVisibleOutlineNameCells();
    }
    // Opened folders' rows wait while a name is edited.
    bool isEditingName() const override { return views_.editingName(); }
    QPoint visibleScrollOrigin() const override { return views_.visibleScrollOrigin(); }
    void scrollVisibleView(QPoint origin) override { views_.scrollVisibleView(origin); }
    void reveal(const std::string& path) override { views_.revealInOutline(path); }
    void editName(const std::string& path) override {
        views_.renameController().forgetPendingInlineRename();
        views_.renameController().editName(path);
    }
    std::optional<FileItem> pagedItem(std::int64_t row) override {
        if (!views_.isPaged())
            return std::nullopt;
        return views_.item(row);
    }
    void refreshPagedIndex() override {
        if (views_.isPaged())
            views_.paged_->refreshPagedIndex();
    }
    void columnsChanged(const std::vector<std::string>& keys) override {
        if (views_.updating_)
            return;
        // The plain table shows the columns in the order the user gave the outline.
        const bool saved = std::exchange(views_.updating_, true);
        FileListHeaders::copy(*views_.outline_->outline()->header(),
                              *views_.plainTable_->horizontalHeader(), false);
        views_.updating_ = saved;
        if (auto events = views_.events_.lock())
            events->columnsChanged(keys);
    }

private:
    FileViews& views_;
};

void FileViews::wireOutline() {
    ExpandableList& list = *outline_;
    FileOutline& view = *list.outline();
    view.setHost(itemHost(ItemView::outline));
    view.setSingleClick(preferences_.singleClick);
    outlineHost_ = std::make_shared<OutlineHost>(*this);
    list.setHost(outlineHost_);
    // The selection changed, by the user or by the file area (which tells them apart).
    connect(view.selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!outlineFlags_->updating)
            userSelectionChanged();
    });
    connect(view.header(), &QHeaderView::sortIndicatorChanged, this,
            [this](int section, Qt::SortOrder order) {
                const std::string key = outline_->columnKey(section);
                if (!key.empty())
                    headerSortChanged(key, order == Qt::AscendingOrder);
            });
}

void FileViews::cancelOutlinePreparation() {
    if (outline_)
        outline_->cancelOutlinePreparation();
}

void FileViews::cancelChildLoading() {
    if (outline_)
        outline_->cancelChildLoading();
}

void FileViews::markChildLoadingStopped() {
    if (outline_)
        outline_->markChildLoadingStopped();
}

const std::set<std::string>& FileViews::expandedPaths() const noexcept {
    return outline_ ? outline_->expandedPaths() : expandedPaths_;
}

bool FileViews::canRestoreExpandedSelection(const std::string& path,
                                            const ListingSnapshot& roots) const {
    return outline_ && expandable_ && outline_->canRestoreExpandedSelection(path, roots);
}

void FileViews::showOutlineRows() {
    outlineFlags_->mode = mode_;
    if (isPaged())
        outline_->prepareRootNodes({}, paged_->pagedRows().source());
    else
        outline_->prepareRootNodes(items_);
    listNeedsReload_ = false;
}

void FileViews::setOutlineColumns(const std::vector<std::string>& columns) {
    if (!outline_)
        return;
    const bool saved = std::exchange(outlineFlags_->updating, true);
    FileListHeaders::apply(*outline_->outline()->header(), columns);
    outlineFlags_->updating = saved;
}

void FileViews::takeOverListColumns() {
    const bool outlineInUse = outline_ && expandable_;
    if (outlineInUse == outlineHoldsColumns_)
        return;
    QHeaderView& table = *plainTable_->horizontalHeader();
    const bool saved = std::exchange(updating_, true);
    if (outline_) {
        QHeaderView& outline = *outline_->outline()->header();
        const bool outlineSaved = std::exchange(outlineFlags_->updating, true);
        if (outlineInUse)
            FileListHeaders::copy(table, outline, true);
        else
            FileListHeaders::copy(outline, table, true);
        outlineFlags_->updating = outlineSaved;
    }
    updating_ = saved;
    outlineHoldsColumns_ = outlineInUse;
}

std::vector<FileItem> FileViews::visibleOutlineItems() const {
    std::vector<FileItem> items;
    const FileOutline& view = *outline_->outline();
    const int bottom = view.viewport()->height();
    for (QModelIndex at = view.indexAt(QPoint(0, 0)).siblingAtColumn(0);
         at.isValid() && view.visualRect(at).top() < bottom; at = view.indexBelow(at))
        if (auto item = outline_->listItem(at))
            items.push_back(std::move(*item));
    return items;
}

void FileViews::fillVisibleOutlineNameCells() {
    if (!outlineOnShow())
        return;
    std::unordered_set<std::string> visible;
    for (const auto& item : visibleOutlineItems()) {
        visible.insert(item->path);
        // A cell is filled when its row comes into view and again when its item has changed.
        const FileNameCell* cell = thumbnails_->nameCell(item->path);
        const bool current =
            cell && (!cell->displayedImageItem || *cell->displayedImageItem == item);
        if (current)
            continue;
        thumbnails_->fillNameCell(item);
        refreshOutlineRow(item->path);
    }
    thumbnails_->keepNameCells(visible);
}

void FileViews::refreshOutlineRow(const std::string& path) {
    if (!outline_)
        return;
    const FileNodePtr node = outline_->node(path);
    if (!node || !outline_->hasRow(*node))
        return;
    OutlineModel& model = *outline_->model();
    const QModelIndex first = model.indexOf(node.get());
    Q_EMIT model.dataChanged(first, first.siblingAtColumn(model.columnCount() - 1));
}

void FileViews::restoreOutlineSelection() {
    OutlineModel& model = *outline_->model();
    QItemSelectionModel* selector = outline_->outline()->selectionModel();
    const int lastColumn = model.columnCount() - 1;
    QItemSelection selection;
    for (const auto& path : desiredSelection_) {
        const FileNodePtr node = outline_->node(path);
        if (!node || !outline_->hasRow(*node))
            continue;
        const QModelIndex at = model.indexOf(node.get());
        selection.select(at, at.siblingAtColumn(lastColumn));
    }
    const bool saved = std::exchange(updating_, true);
    const bool outlineSaved = std::exchange(outlineFlags_->updating, true);
    selector->select(selection, QItemSelectionModel::ClearAndSelect);
    if (!selection.isEmpty() && !selector->isSelected(selector->currentIndex())) {
        outline_->outline()->setAutoScroll(false);
        selector->setCurrentIndex(selection.first().topLeft(), QItemSelectionModel::NoUpdate);
        outline_->outline()->setAutoScroll(true);
    }
    outlineFlags_->updating = outlineSaved;
    updating_ = saved;
}

std::set<std::string> FileViews::outlineSelectedPaths() const {
    std::set<std::string> paths;
    for (const auto& index : outline_->outline()->selectionModel()->selectedRows())
        if (const auto item = outline_->listItem(index))
            paths.insert((*item)->path);
    return paths;
}

void FileViews::revealInOutline(const std::string& path) {
    const FileNodePtr node = outline_->node(path);
    // A row that is not built yet (or lies in a folder still loading) is revealed once it is.
    if (!node || !outline_->hasRow(*node) || outline_->rendering()) {
        outline_->deferReveal(path);
        return;
    }
    outline_->outline()->scrollTo(outline_->model()->indexOf(node.get()),
                                  QAbstractItemView::EnsureVisible);
}

std::optional<FileItem> FileViews::knownItem(const std::string& path) const {
    if (const auto row = rowForPath(path))
        if (auto each = item(*row))
            return each;
    if (outline_)
        if (const auto node = outline_->node(path))
            return node->item();
    return std::nullopt;
}

std::vector<FileItem> FileViews::metadata(const std::set<std::string>& paths) const {
    std::vector<FileItem> found;
    for (const auto& path : paths)
        if (auto each = knownItem(path))
            found.push_back(std::move(*each));
    return found;
}

} // namespace ferrowin

namespace ferrowin {

void FileViews::sendKey(const QKeyEvent& key) {
    QWidget* view = mode_ == ViewMode::grid ? static_cast<QWidget*>(collection_)
                    : outlineOnShow()       ? static_cast<QWidget*>(outline_->outline())
                                            : static_cast<QWidget*>(plainTable_);
    QKeyEvent copy(key.type(), key.key(), key.modifiers(), key.text(), key.isAutoRepeat(),
                   ushort(key.count()));
    QCoreApplication::sendEvent(view, &copy);
}

} // namespace ferrowin
