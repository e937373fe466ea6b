#include "Views/FileViewSelection.hpp"

#include "Views/ExpandableList.hpp"
#include "Views/FileOutline.hpp"
#include "Views/FilePresentations.hpp"
#include "Views/FileRowsModel.hpp"
#include "Views/OutlineModel.hpp"
#include "Views/OutlineRows.hpp"
#include "Views/PagedPresentation.hpp"

#include <algorithm>
#include <utility>

namespace ferrowin {

FileViewSelection::FileViewSelection(std::unique_ptr<FileViewSelectionHost> host, Views views,
                                     bool& updating)
    : host_(std::move(host)), views_(views), updating_(updating) {}

FileViewSelection::~FileViewSelection() = default;

QAbstractItemView& FileViewSelection::viewOnShow() const {
    if (host_->outlineOnShow())
        return *views_.outline.list().outline();
    if (host_->listOnShow())
        return views_.table;
    return views_.grid;
}

FileRowsModel& FileViewSelection::modelOnShow() const {
    return host_->listOnShow() ? views_.tableModel : views_.gridModel;
}

std::set<std::string> FileViewSelection::selectedPaths() const {
    const auto* paged = host_->paged();
    if (paged && paged->isPaged())
        return desired_;
    if (host_->outlineOnShow())
        return views_.outline.selectedPaths();
    std::set<std::string> paths;
    if (host_->listOnShow()) {
        for (const auto& index : views_.table.selectionModel()->selectedRows())
            if (const FileItem* each = views_.tableModel.itemAt(index.row()))
                paths.insert((*each)->path);
    } else {
        for (const auto& index : views_.grid.selectionModel()->selectedIndexes())
            if (const FileItem* each = views_.gridModel.itemAt(index.row()))
                paths.insert((*each)->path);
    }
    return paths;
}

void FileViewSelection::userChanged() {
    if (updating_)
        return;
    selectingAll_ = false;
    notifyChanged();
}

void FileViewSelection::notifyChanged() {
    // A paged selection is resolved from its rows in the background; the window hears of it then.
    if (auto* paged = host_->paged(); paged && paged->notifySelectionChanged())
        return;
    desired_ = selectedPaths();
    tell();
}

void FileViewSelection::tell() const {
    if (auto actions = host_->actions())
        actions->selectionChanged(desired_);
}

void FileViewSelection::restoreVisible() {
    auto* paged = host_->paged();
    if (paged && paged->selectionResolving())
        return;
    if (host_->outlineOnShow()) {
        const bool saved = std::exchange(updating_, true);
        views_.outline.select(desired_);
        updating_ = saved;
        return;
    }
    QItemSelectionModel* selector = viewOnShow().selectionModel();
    const bool isPaged = paged && paged->isPaged();
    // The user's own selection of a paged listing is its rows: re-applied from the paths known
    // so far it would shrink to the resident rows, and a later command would act on those only.
    if (isPaged && !paged->pagedExplicitSelection() && selector->hasSelection())
        return;
    const bool saved = std::exchange(updating_, true);
    FileRowsModel& model = modelOnShow();
    const int lastColumn = host_->listOnShow() ? model.columnCount() - 1 : 0;
    std::set<std::int64_t> rows;
    const auto add = [&rows, &model](std::optional<std::int64_t> row) {
        if (row && *row < model.count())
            rows.insert(*row);
    };
    // A paged listing knows few rows, and its selection may name every one of them.
    if (isPaged && paged->index().size() < desired_.size()) {
        for (const auto& [path, row] : paged->index())
            if (desired_.contains(path))
                add(row);
    } else {
        for (const auto& path : desired_)
            add(host_->rowForPath(path));
    }
    QItemSelection selection;
    for (auto run = rows.begin(); run != rows.end();) {
        auto end = std::next(run);
        while (end != rows.end() && *end == *std::prev(end) + 1)
            ++end;
        selection.select(model.index(int(*run), 0), model.index(int(*std::prev(end)), lastColumn));
        run = end;
    }
    selector->select(selection, QItemSelectionModel::ClearAndSelect);
    // Keyboard moves start from a selected row, as they would after the user's own click.
    // Without scrolling to it: the scroll position is the views' to keep.
    if (!selection.isEmpty() && !selector->isSelected(selector->currentIndex())) {
        QAbstractItemView& view = viewOnShow();
        view.setAutoScroll(false);
        selector->setCurrentIndex(selection.first().topLeft(), QItemSelectionModel::NoUpdate);
        view.setAutoScroll(true);
    }
    updating_ = saved;
}

void FileViewSelection::selectPaths(std::set<std::string> paths) {
    auto* paged = host_->paged();
    // A paged listing waiting for the selection that is now replaced is applied with this one.
    std::optional<ListingSnapshot> waiting;
    if (paged)
        waiting = paged->pendingPagedListing();
    selectingAll_ = false;
    desired_ = std::move(paths);
    if (paged)
        paged->selectPaths(desired_);
    restoreVisible();
    tell();
    if (waiting)
        host_->applyListing(*waiting, desired_);
}

void FileViewSelection::selectAll() {
    selectingAll_ = true;
    selectEveryRow();
}

void FileViewSelection::keepEveryRowSelected() {
    if (selectingAll_)
        selectEveryRow();
}

void FileViewSelection::selectEveryRow() {
    const bool saved = std::exchange(updating_, true);
    viewOnShow().selectAll();
    updating_ = saved;
    notifyChanged();
}

std::set<std::int64_t> FileViewSelection::nativeRows() const {
    std::set<std::int64_t> rows;
    const QItemSelectionModel* selector =
        host_->listOnShow() ? views_.table.selectionModel() : views_.grid.selectionModel();
    // By range: a select-all of a large listing is one range, not an index per row.
    for (const auto& range : selector->selection())
        for (int row = range.top(); row <= range.bottom(); ++row)
            rows.insert(row);
    return rows;
}

std::optional<PagedNativeSelection> FileViewSelection::native(bool complete) const {
    if (!host_->outlineOnShow() || !views_.outline.joined())
        return PagedNativeSelection{nativeRows(), {}};
    // In the outline's order, top to bottom.
    const FileOutline& view = *views_.outline.list().outline();
    auto indexes = view.selectionModel()->selectedRows();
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

} // namespace ferrowin
