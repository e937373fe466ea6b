/*
 * Builds the table and the grid over their own rows models, puts them in one stack and decides
 * which view is in front. show() and setExpandable() only change the choice and mark a
 * presentation stale; the caller then fills it with reload() or reloadPaged() and ends with
 * scrollBack(). discardInactive() does the reverse for views off show, saving their offset before
 * their rows go. The outline joins later, borrows the table's look and shares the list's reload
 * flag, while its discard marks live in its own flags.
 */
#include "Views/FileViewWidgets.hpp"

#include "Views/ExpandableList.hpp"
#include "Views/FileItemText.hpp"
#include "Views/FileListHeaders.hpp"
#include "Views/FileOutline.hpp"
#include "Views/FilePresentations.hpp"
#include "Views/FileRowsModel.hpp"
#include "Views/FileViewDelegates.hpp"
#include "Views/OutlineModel.hpp"
#include "Views/OutlineRows.hpp"

#include "Model/Localization.hpp"

#include <QHeaderView>
#include <QScrollBar>
#include <QStackedLayout>

#include <algorithm>

namespace ferrowin {

FileViewWidgets::FileViewWidgets(QWidget& area, OutlineRows& outline, Sources sources,
                                 std::unique_ptr<FileViewWidgetsHost> host)
    : outline_(outline),
      host_(std::move(host)), itemHosts_{std::move(sources.tableHost), std::move(sources.gridHost),
                                         std::move(sources.outlineHost)} {
    stack_ = new QStackedLayout(&area);
    stack_->setContentsMargins(0, 0, 0, 0);
    // The initializer list moved only the hosts out of `sources`; the two row sources are still
    // whole and are moved here.
    buildTable(area, std::move(sources.tableRows));
    buildGrid(area, std::move(sources.gridRows));
    // A stacked layout makes the first widget added its current one, so the table starts in front,
    // which agrees with mode_ starting as list.
    stack_->addWidget(table_);
    stack_->addWidget(grid_);
}

FileViewWidgets::~FileViewWidgets() = default;

void FileViewWidgets::buildTable(QWidget& area, std::shared_ptr<FileRowsSource> rows) {
    table_ = new FileTable(&area);
    table_->setObjectName("fileViewsTable");
    tableModel_ = new FileRowsModel(std::move(rows), &area);
    table_->setModel(tableModel_);
    table_->setItemDelegate(new FileRowDelegate(table_));
    table_->setIconSize(QSize(20, 20));
    FileListHeaders::prepare(*table_->horizontalHeader());
    table_->setHost(itemHosts_[0]);
}

void FileViewWidgets::buildGrid(QWidget& area, std::shared_ptr<FileRowsSource> rows) {
    grid_ = new FileCollection(&area);
    grid_->setObjectName("fileViewsGrid");
    gridModel_ = new FileRowsModel(std::move(rows), &area);
    grid_->setModel(gridModel_);
    grid_->setItemDelegate(new FileGridDelegate(grid_));
    grid_->setInset(20);
    grid_->setHost(itemHosts_[1]);
}

void FileViewWidgets::joinOutline(ExpandableList& list) {
    FileOutline& view = *list.outline();
    view.setObjectName("fileViewsOutline");
    // Adding to a stack that already has widgets leaves the current one in front; the outline
    // appears only when raise() runs while outlineOnShow() holds.
    stack_->addWidget(&view);
    view.setHost(itemHosts_[2]);
    takeTableLook(list);
}

void FileViewWidgets::takeTableLook(ExpandableList& list) const {
    // The plain table's twelve columns, in its logical order, with its cells and drawing.
    std::vector<std::string> keys;
    std::vector<QString> titles;
    for (const auto& column : listColumns()) {
        keys.emplace_back(column.key);
        titles.push_back(QString::fromStdString(L(column.title)));
    }
    FileOutline& view = *list.outline();
    list.model()->setColumns(std::move(keys), std::move(titles));
    // The outline's cells are answered by the table's rows model through `this`, so the outline
    // must stop asking before these widgets are destroyed. FileViews sees to that by calling
    // outline_.leave() in its destructor.
    list.model()->setCellData([this](const FileItem& item, const std::string& key, int role) {
        return tableModel_->itemData(item, listColumnIndex(key), role);
    });
    FileListHeaders::prepare(*view.header());
    view.header()->setDefaultAlignment(table_->horizontalHeader()->defaultAlignment());
    // The tree stays in the name column wherever that column is moved.
    view.setTreePosition(0);
    auto* delegate = new FileRowDelegate(&view);
    // Copied once, like the icon size and elide mode below: a later change to the table does not
    // reach the outline.
    delegate->rowHeight = table_->verticalHeader()->defaultSectionSize();
    view.setItemDelegate(delegate);
    view.setIconSize(table_->iconSize());
    view.setTextElideMode(table_->textElideMode());
}

bool FileViewWidgets::outlineOnShow() const noexcept {
    return outline_.joined() && expandable_ && mode_ == ViewMode::list;
}

QAbstractItemView& FileViewWidgets::viewOnShow() const {
    if (outlineOnShow())
        return *outline_.list().outline();
    if (mode_ == ViewMode::list)
        return *table_;
    return *grid_;
}

void FileViewWidgets::show(ViewMode mode) {
    // Compared before mode_ is overwritten. Showing the mode already on show raises no flag, so a
    // repeated configure() does not reload the rows for nothing.
    if (mode != mode_)
        stateOf(mode).needsReload = true;
    mode_ = mode;
    if (outline_.joined())
        outline_.list().flags().mode = mode;
    raise();
}

void FileViewWidgets::setExpandable(bool on) {
    expandable_ = on;
    if (outline_.joined())
        outline_.list().setExpandable(on);
    // Marked even while the grid is on show, so the list reloads when it comes back. The stack is
    // not touched here; the caller raises the new view.
    listState_.needsReload = true;
}

void FileViewWidgets::raise() {
    stack_->setCurrentWidget(&viewOnShow());
}

void FileViewWidgets::setZoom(double zoom) {
    // The width has a floor of 100, the height has none. Zoom 80 gives an item of 116 by 148 and a
    // slot of 128 by 162; zoom 48 gives 100 by 116, as 84 is under the floor, and a slot of 112 by
    // 130.
    gridItemSize_ = QSize(int(std::max(zoom + 36, 100.0)), int(zoom + 68));
    // The grid's spacing between items and lines is part of each grid slot.
    grid_->setGridSize(gridItemSize_ + QSize(12, 14));
    grid_->setIconSize(QSize(int(zoom), int(zoom)));
}

void FileViewWidgets::setSingleClick(bool on) {
    table_->setSingleClick(on);
    grid_->setSingleClick(on);
    if (outline_.joined())
        outline_.list().outline()->setSingleClick(on);
}

void FileViewWidgets::focus() {
    viewOnShow().setFocus(Qt::OtherFocusReason);
}

QPoint FileViewWidgets::scrollOrigin() const {
    const QAbstractScrollArea& area = viewOnShow();
    return {area.horizontalScrollBar()->value(), area.verticalScrollBar()->value()};
}

void FileViewWidgets::scrollTo(QPoint origin) {
    QAbstractScrollArea& area = viewOnShow();
    // A scroll bar clamps values to its present range, so the grid is laid out first; with the
    // range of an older layout the offset could be cut short.
    if (mode_ == ViewMode::grid)
        grid_->layoutNow();
    area.horizontalScrollBar()->setValue(origin.x());
    area.verticalScrollBar()->setValue(origin.y());
}

void FileViewWidgets::scrollToRow(std::int64_t row) {
    if (mode_ == ViewMode::grid) {
        if (row < gridModel_->count()) {
            grid_->layoutNow();
            grid_->scrollTo(gridModel_->index(int(row), 0), QAbstractItemView::PositionAtCenter);
        }
        return;
    }
    if (row < tableModel_->count())
        table_->scrollTo(tableModel_->index(int(row), 0), QAbstractItemView::EnsureVisible);
}

bool FileViewWidgets::needsReload(ViewMode presentation) const noexcept {
    return stateOf(presentation).needsReload;
}

void FileViewWidgets::setNeedsReload(ViewMode presentation, bool needed) noexcept {
    stateOf(presentation).needsReload = needed;
}

void FileViewWidgets::reloadAllLater() noexcept {
    listState_.needsReload = gridState_.needsReload = true;
}

void FileViewWidgets::reload(const ListingRows& rows) {
    stateOf(mode_).discarded = false;
    modelOnShow().show(rows, std::nullopt);
    stateOf(mode_).needsReload = false;
}

void FileViewWidgets::reloadPaged(std::int64_t count) {
    stateOf(mode_).discarded = false;
    modelOnShow().showPaged(count, false);
    stateOf(mode_).needsReload = false;
}

void FileViewWidgets::scrollBack() {
    // Taking the offset out as it is used makes it apply once. It has to follow the reload, since
    // an empty view has no range to scroll in.
    if (auto origin = std::exchange(stateOf(mode_).discardedScroll, std::nullopt))
        scrollTo(*origin);
}

void FileViewWidgets::discardInactive() {
    // The discarded flag keeps a second call from saving the offset of a grid already emptied over
    // the real one. For the same reason the offset is read before discard().
    if (mode_ != ViewMode::grid && !gridState_.discarded) {
        gridState_.discardedScroll =
            QPoint(grid_->horizontalScrollBar()->value(), grid_->verticalScrollBar()->value());
        gridState_.discarded = true;
        gridModel_->discard();
        host_->rowsDiscarded(ViewMode::grid);
        gridState_.needsReload = true;
    }
    if (mode_ != ViewMode::list && !listState_.discarded) {
        listState_.discardedScroll =
            QPoint(table_->horizontalScrollBar()->value(), table_->verticalScrollBar()->value());
        listState_.discarded = true;
        tableModel_->discard();
        host_->rowsDiscarded(ViewMode::list);
    }
    if (outline_.joined() && mode_ != ViewMode::list &&
        !outline_.list().flags().discardedOutlinePresentation) {
        outline_.list().flags().discardedListScroll =
            QPoint(outline_.list().outline()->horizontalScrollBar()->value(),
                   outline_.list().outline()->verticalScrollBar()->value());
        outline_.list().discardRootNodes();
    }
}

void FileViewWidgets::refreshCells() {
    gridModel_->refreshAll();
    tableModel_->refreshAll();
    if (outline_.joined())
        outline_.list().model()->refreshAll();
}

FileViewWidgets::PresentationState& FileViewWidgets::stateOf(ViewMode presentation) noexcept {
    return presentation == ViewMode::grid ? gridState_ : listState_;
}

const FileViewWidgets::PresentationState&
FileViewWidgets::stateOf(ViewMode presentation) const noexcept {
    return presentation == ViewMode::grid ? gridState_ : listState_;
}

// With the outline on show this is still the table's model, so reload() and reloadPaged() are for
// the table and the grid only.
FileRowsModel& FileViewWidgets::modelOnShow() const noexcept {
    return mode_ == ViewMode::grid ? *gridModel_ : *tableModel_;
}

} // namespace ferrowin
