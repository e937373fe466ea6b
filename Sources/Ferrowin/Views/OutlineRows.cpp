/*
 * Passes the file area's requests on to the expandable list and its outline view, translating
 * paths into nodes and nodes into model indexes. Before join and after leave most calls do nothing
 * or answer from the remembered state, but visibleItems, select, selectedPaths and reveal use the
 * list untested and need it joined. Changes to selection and header run through quietly, which
 * raises the list's updating flag around them.
 */
#include "Views/OutlineRows.hpp"

#include "Views/ExpandableList.hpp"
#include "Views/FileListHeaders.hpp"

#include <QHeaderView>

#include <utility>

namespace ferrowin {

OutlineRows::OutlineRows() = default;

OutlineRows::~OutlineRows() = default;

// Puts the former value back instead of false, so a nested call leaves the flag raised until the
// outermost one ends. The list must be joined.
template <typename Change>
void OutlineRows::quietly(Change change) {
    bool& updating = list_->flags().updating;
    const bool saved = std::exchange(updating, true);
    change();
    updating = saved;
}

void OutlineRows::join(std::shared_ptr<ExpandableList> list,
                       std::shared_ptr<ExpandableListHost> host) {
    list_ = std::move(list);
    // This hold keeps the host alive, as the list's own is weak.
    host_ = std::move(host);
    // A newly joined outline has taken over no columns yet, so the next takeOverColumns that puts
    // it in use copies the table's.
    holdsColumns_ = false;
    list_->setListContext(expandedPaths_);
    list_->setHost(host_);
}

void OutlineRows::leave() {
    if (!list_)
        return;
    // The outline's model answers from the list.
    list_->cancelChildLoading();
    list_->cancelOutlinePreparation();
    // The outline goes while the list still exists, and after the list's work has been told to
    // stop.
    delete list_->outline();
    list_.reset();
}

const std::set<std::string>& OutlineRows::expandedPaths() const noexcept {
    return list_ ? list_->expandedPaths() : expandedPaths_;
}

void OutlineRows::setListContext(std::set<std::string> expanded) {
    // Kept here even when a list is joined, so that a list joining later starts with these
    // folders.
    expandedPaths_ = std::move(expanded);
    if (list_)
        list_->setListContext(expandedPaths_);
}

void OutlineRows::cancelPreparation() {
    if (list_)
        list_->cancelOutlinePreparation();
}

void OutlineRows::cancelChildLoading() {
    if (list_)
        list_->cancelChildLoading();
}

void OutlineRows::markChildLoadingStopped() {
    if (list_)
        list_->markChildLoadingStopped();
}

std::vector<FileItem> OutlineRows::visibleItems() const {
    std::vector<FileItem> items;
    const FileOutline& view = *list_->outline();
    const int bottom = view.viewport()->height();
    // Walks down from the row at the viewport's top edge, through opened folders too. A row counts
    // while its top lies above the bottom edge: with a height of 100 and rows of 24 from 0, the
    // row at 96 is included and the one at 120 ends the walk. An empty view gives an invalid index
    // and no items.
    for (QModelIndex at = view.indexAt(QPoint(0, 0)).siblingAtColumn(0);
         at.isValid() && view.visualRect(at).top() < bottom; at = view.indexBelow(at))
        if (auto item = list_->listItem(at))
            items.push_back(std::move(*item));
    return items;
}

void OutlineRows::refreshRow(const std::string& path) {
    if (!list_)
        return;
    const FileNodePtr node = list_->node(path);
    if (!node || !list_->hasRow(*node))
        return;
    OutlineModel& model = *list_->model();
    const QModelIndex first = model.indexOf(node.get());
    // The model's content stays as it is; the signal, spanning the first to the last column, makes
    // the view read the row's cells again.
    Q_EMIT model.dataChanged(first, first.siblingAtColumn(model.columnCount() - 1));
}

// Replaces the whole selection: paths without a row are skipped, and if none has one the selection
// ends up empty.
void OutlineRows::select(const std::set<std::string>& paths) {
    OutlineModel& model = *list_->model();
    QItemSelectionModel* selector = list_->outline()->selectionModel();
    const int lastColumn = model.columnCount() - 1;
    QItemSelection selection;
    for (const auto& path : paths) {
        const FileNodePtr node = list_->node(path);
        if (!node || !list_->hasRow(*node))
            continue;
        const QModelIndex at = model.indexOf(node.get());
        selection.select(at, at.siblingAtColumn(lastColumn));
    }
    quietly([&] {
        selector->select(selection, QItemSelectionModel::ClearAndSelect);
        // A current row outside the new selection moves to its first range. Ranges follow the
        // order of the path set, not of the screen, so of "b" and "a" the row of "a" becomes
        // current. NoUpdate leaves the selection just made untouched, and auto scroll is off
        // because a change of current row would otherwise scroll the view.
        if (!selection.isEmpty() && !selector->isSelected(selector->currentIndex())) {
            list_->outline()->setAutoScroll(false);
            selector->setCurrentIndex(selection.first().topLeft(), QItemSelectionModel::NoUpdate);
            list_->outline()->setAutoScroll(true);
        }
    });
}

std::set<std::string> OutlineRows::selectedPaths() const {
    std::set<std::string> paths;
    // selectedRows reports rows selected in all their columns, which is why select always spans
    // the full row.
    for (const auto& index : list_->outline()->selectionModel()->selectedRows())
        if (const auto item = list_->listItem(index))
            paths.insert((*item)->path);
    return paths;
}

void OutlineRows::reveal(const std::string& path) {
    const FileNodePtr node = list_->node(path);
    // A row that is not built yet (or lies in a folder still loading) is revealed once it is.
    if (!node || !list_->hasRow(*node) || list_->rendering()) {
        list_->deferReveal(path);
        return;
    }
    list_->outline()->scrollTo(list_->model()->indexOf(node.get()),
                               QAbstractItemView::EnsureVisible);
}

std::optional<FileItem> OutlineRows::item(const std::string& path) const {
    if (list_)
        if (const auto node = list_->node(path))
            return node->item();
    return std::nullopt;
}

std::vector<FileItem> OutlineRows::loadedChildren(const std::set<std::string>& paths) const {
    std::vector<FileItem> children;
    if (!list_)
        return children;
    // Every loaded level is searched, so the result follows the order of the indexes, not that of
    // the paths, and a path found in none of them adds nothing.
    for (const auto& [folder, level] : list_->children().indexes)
        for (const auto& [path, node] : level)
            if (paths.contains(std::string(path)))
                if (auto item = node->item())
                    children.push_back(std::move(*item));
    return children;
}

void OutlineRows::setPagedRootIndex(std::map<std::string, std::int64_t> known) {
    if (!list_)
        return;
    // The index's keys view paths: they are kept here, as a placeholder's item may change.
    FileNodeIndex nodes;
    pagedKeys_ = std::move(known);
    // The row number indexes the root nodes unchecked, so they must be in place before this call
    // and cover every known row; a path known at row 5 gets the sixth node.
    for (const auto& [path, row] : pagedKeys_)
        nodes.emplace(path, list_->rootNodes()[std::size_t(row)]);
    list_->setRootIndex(std::move(nodes));
}

void OutlineRows::applyColumns(const std::vector<std::string>& columns) {
    if (list_)
        quietly([&] { FileListHeaders::apply(*list_->outline()->header(), columns); });
}

void OutlineRows::setSortIndicator(int section, Qt::SortOrder order) {
    if (list_)
        quietly([&] { list_->outline()->header()->setSortIndicator(section, order); });
}

void OutlineRows::copyColumnsFrom(const QHeaderView& table) {
    if (list_)
        quietly([&] { FileListHeaders::copy(table, *list_->outline()->header(), false); });
}

// Copies only when the list in use changes. Table to outline copies once and raises holdsColumns_;
// repeating the call does nothing, so later changes to the outline's header are not overwritten.
// Without a list the request counts as the table's.
void OutlineRows::takeOverColumns(QHeaderView& table, bool outlineInUse) {
    outlineInUse = outlineInUse && list_;
    if (outlineInUse == holdsColumns_)
        return;
    if (list_)
        quietly([&] {
            QHeaderView& outline = *list_->outline()->header();
            if (outlineInUse)
                FileListHeaders::copy(table, outline, true);
            else
                FileListHeaders::copy(outline, table, true);
        });
    holdsColumns_ = outlineInUse;
}

} // namespace ferrowin
