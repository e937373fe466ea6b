// The file views over a paged listing: their answers to the paged presentation's hooks, the
// rows on screen that stay resident and what a row that is not resident yet shows.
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

#include <unordered_set>

namespace ferrowin {

PagedPresentation& FileViews::pagedPresentation() {
    if (!paged_)
        paged_ = makePagedPresentation();
    return *paged_;
}

NativeListingPages& FileViews::pagedRows() {
    return pagedPresentation().pagedRows();
}

bool FileViews::isPaged() const noexcept {
    return paged_ && paged_->isPaged();
}

void FileViews::installPaged(const ListingSnapshot& snapshot, std::set<std::string> selection) {
    pagedPresentation().installPaged(snapshot, std::move(selection));
}

std::unique_ptr<PagedPresentation> FileViews::makePagedPresentation() {
    PagedPresentation::Hooks hooks;
    hooks.listGeneration = [this] { return listGeneration_; };
    hooks.desiredSelection = [this]() -> const std::set<std::string>& { return desiredSelection_; };
    hooks.setDesiredSelection = [this](const std::set<std::string>& paths) {
        desiredSelection_ = paths;
    };
    hooks.expandedPaths = [this]() -> const std::set<std::string>& { return expandedPaths(); };
    hooks.expandable = [this] { return expandable_; };
    hooks.setUpdating = [this](bool value) { return std::exchange(updating_, value); };
    hooks.seedRow = [this] { return pagedSeedRow(); };
    hooks.visibleRows = [this] { return pagedVisibleRows(); };
    hooks.refreshVisibleRows = [this] { refreshVisiblePagedRows(); };
    hooks.restoreVisibleSelection = [this] { restoreVisibleSelection(); };
    hooks.scheduleThumbnailPrefetch = [this] { scheduleThumbnailPrefetch(); };
    hooks.requestThumbnailRescan = [this] { thumbnailScanNeedsRescan_ = true; };
    hooks.pagedCommitted = [this] { keepEveryRowSelected(); };
    hooks.presentationChanged = [this] { presentationDidChange(); };
    hooks.pagingError = [this](const std::string& message) { reportFailure(message); };
    hooks.endHover = [this] { hover(std::nullopt); };
    hooks.showPagedSnapshot = [this](const Uuid& id) {
        items_ = {};
        index_ = {};
        displayedSnapshotID_ = id;
    };
    hooks.resetForNewLayout = [this] {
        cancelOutlinePreparation();
        cancelChildLoading();
        residentLayoutID_ = Uuid::random();
        listNeedsReload_ = gridNeedsReload_ = true;
        discardInactivePresentations();
    };
    hooks.reloadVisiblePresentation = [this] { reloadVisibleView(); };
    hooks.outlineShown = [this] { return outlineOnShow(); };
    hooks.scrollOrigin = [this] {
        const QPoint origin = visibleScrollOrigin();
        return PagedScrollPoint{double(origin.x()), double(origin.y())};
    };
    hooks.scrollTo = [this](PagedScrollPoint origin) {
        scrollVisibleView(QPoint(int(origin.x), int(origin.y)));
    };
    hooks.reveal = [this](const std::string& path) { reveal(path); };
    hooks.nativeSelection = [this] { return *nativeSelection(false); };
    hooks.shouldPrunePagedSelection = [this] {
        const auto events = events_.lock();
        return events && events->mayPrunePagedSelection();
    };
    const auto tellWindow = [this](const std::set<std::string>& paths) {
        if (auto actions = receiver())
            actions->selectionChanged(paths);
    };
    hooks.selectionPruned = tellWindow;
    hooks.selectionResolved = tellWindow;
    hooks.applyListing = [this](const ListingSnapshot& snapshot,
                                const std::set<std::string>& selection) {
        update(snapshot, selection);
    };
    // The outline's top level: a placeholder node per listing row.
    hooks.restoreExpansion = [this] {
        if (outlineOnShow() && !outline_->rendering())
            outline_->restoreExpansion();
    };
    hooks.rootNodeCount = [this]() -> std::int64_t {
        return outline_ ? std::int64_t(outline_->rootNodes().size()) : 0;
    };
    hooks.rootNodePath = [this](std::int64_t row) -> std::optional<std::string> {
        const auto item = outline_->rootNodes()[std::size_t(row)]->item();
        if (!item)
            return std::nullopt;
        return (*item)->path;
    };
    hooks.setRootNodeItem = [this](std::int64_t row, const std::optional<FileItem>& item) {
        outline_->rootNodes()[std::size_t(row)]->setPagedMetadata(item);
    };
    hooks.setNodes = [this](const std::map<std::string, std::int64_t>& known) {
        if (!outline_)
            return;
        // The index's keys view paths: they are kept here, as a placeholder's item may change.
        FileNodeIndex nodes;
        std::map<std::string, std::int64_t> keys = known;
        for (const auto& [path, row] : keys)
            nodes.emplace(path, outline_->rootNodes()[std::size_t(row)]);
        outline_->setRootIndex(std::move(nodes));
        outlinePagedKeys_ = std::move(keys);
    };
    hooks.explicitChildren = [this](const std::set<std::string>& paths) {
        std::vector<FileItem> children;
        if (!outline_)
            return children;
        for (const auto& [folder, level] : outline_->children().indexes)
            for (const auto& [path, node] : level)
                if (paths.contains(std::string(path)))
                    if (auto item = node->item())
                        children.push_back(std::move(*item));
        return children;
    };
    hooks.cancelPagedDrag = [this] { cancelPagedDrag(); };
    hooks.editingName = [this] { return editingName(); };
    hooks.postponeListing = [this](const ListingSnapshot& snapshot,
                                   const std::set<std::string>& selection) {
        renameController().postponeListing(snapshot, selection);
    };
    hooks.pendingInlineRename = [this] { return renameController().pendingInlineRename(); };
    hooks.beginInlineRename = [this](const FileItem& item) {
        auto& controller = renameController();
        controller.forgetPendingInlineRename();
        controller.editName(item);
    };
    return std::make_unique<PagedPresentation>(main_, std::move(hooks));
}

bool FileViews::preparePagedTableDrag(const std::set<std::int64_t>& rows,
                                      const QMouseEvent* event) {
    PagedFileSelection selection;
    selection.roots = rows;
    return preparePagedDrag(*plainTable_, std::move(selection), event, false);
}

bool FileViews::preparePagedGridDrag(const std::set<std::int64_t>& items,
                                     const QMouseEvent* event) {
    PagedFileSelection selection;
    selection.roots = items;
    return preparePagedDrag(*collection_, std::move(selection), event, false);
}

bool FileViews::preparePagedOutlineDrag(const QMouseEvent* event) {
    if (!isPaged())
        return false;
    if (!event || !outline_)
        return true;
    auto native = nativeSelection(true);
    if (!native)
        return true;
    PagedFileSelection selection;
    selection.roots = std::move(native->roots);
    selection.children = std::move(native->children);
    // Items inside dragged folders are rows of their own only in the outline.
    return preparePagedDrag(*outline_->outline(), std::move(selection), event, true);
}

bool FileViews::preparePagedDrag(QWidget& view, PagedFileSelection selection,
                                 const QMouseEvent* event, bool pruneChildren) {
    if (!isPaged())
        return false;
    if (!event)
        return true;
    selection.source = pagedRows().source();
    pagedDrag_->prepare(std::move(selection), *this, view, *event, pruneChildren);
    return true;
}

void FileViews::cancelPagedDrag() {
    pagedDrag_->cancel();
}

std::set<std::int64_t> FileViews::pagedVisibleRows() const {
    const auto rows = listOnShow() ? visibleTableRows() : visibleGridRows();
    return {rows.begin(), rows.end()};
}

std::int64_t FileViews::pagedSeedRow() const {
    const auto rows = pagedVisibleRows();
    return rows.empty() ? 0 : *rows.begin();
}

void FileViews::refreshVisiblePagedRows() {
    if (!isPaged())
        return;
    const auto rows = pagedVisibleRows();
    if (rows.empty())
        return;
    if (listOnShow()) {
        tableModel_->refresh({rows.begin(), rows.end()});
        fillVisibleNameCells([](std::int64_t) { return true; });
        return;
    }
    std::unordered_set<std::string> shown;
    for (const auto row : rows)
        if (const auto item = this->item(row)) {
            shown.insert((*item)->path);
            configure(gridCells_[(*item)->path], *item);
        }
    // Only the cells on screen are kept: a paged listing never holds a cell for every row.
    std::erase_if(gridCells_, [&shown](const auto& entry) { return !shown.contains(entry.first); });
    gridModel_->refresh({rows.begin(), rows.end()});
}

void FileViews::pagedViewportChanged() {
    if (!isPaged())
        return;
    paged_->updatePagedProtectedRows();
    // The rows that came on screen are asked for, so that their windows load.
    for (const auto row : pagedVisibleRows())
        item(row);
}

std::set<std::int64_t> FileViews::nativeSelectedRows() const {
    std::set<std::int64_t> rows;
    const QItemSelectionModel* selector =
        listOnShow() ? plainTable_->selectionModel() : collection_->selectionModel();
    // By range: a select-all of a large listing is one range, not an index per row.
    for (const auto& range : selector->selection())
        for (int row = range.top(); row <= range.bottom(); ++row)
            rows.insert(row);
    return rows;
}

std::optional<PagedNativeSelection> FileViews::nativeSelection(bool complete) const {
    if (!outlineOnShow() || !outline_)
        return PagedNativeSelection{nativeSelectedRows(), {}};
    // In the outline's order, top to bottom.
    auto indexes = outline_->outline()->selectionModel()->selectedRows();
    const FileOutline& view = *outline_->outline();
    std::sort(indexes.begin(), indexes.end(), [&view](const QModelIndex& a, const QModelIndex& b) {
        return view.visualRect(a).top() < view.visualRect(b).top();
    });
    PagedNativeSelection selection;
    for (const auto& index : indexes) {
        const FileNode* node = OutlineModel::nodeOf(index);
        if (!node) {
            if (complete)
                return std::nullopt;
            continue;
        }
        if (node->rootRow()) {
            selection.roots.insert(*node->rootRow());
            continue;
        }
        // A loaded child of an opened folder: its item is read under the node's lock.
        if (auto item = node->item())
            selection.children.push_back(std::move(*item));
        else if (complete)
            return std::nullopt;
    }
    return selection;
}

QVariant FileViews::loadingData(int role, int column, bool grid) const {
    if (role == FileRowsModel::opacityRole)
        return loadingCell_.alpha;
    if (column != 0)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return loadingCell_.label;
    case Qt::DecorationRole:
        return grid ? QVariant(loadingCell_.icon) : QVariant();
    default:
        return {};
    }
}

} // namespace ferrowin
