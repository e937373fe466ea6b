/*
 * Turns raw mouse, key, menu and drag events on the list and the grid into calls on a
 * FileViewActions receiver. The free helpers and templates hold the rules both views share, and
 * each view keeps the state of the current click in its own members. A press records what was
 * selected or hit before Qt changes the selection, a move may start a drag, and the release
 * decides from that record between renaming, opening and nothing. The receiver is held weakly and
 * locked for each use, so a view whose receiver is gone still selects and scrolls.
 */
#include "Views/FilePresentations.hpp"

#include "Views/FileRowsModel.hpp"

#include "Browser/BreadcrumbButton.hpp"

#include <QAction>
#include <QContextMenuEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QResizeEvent>

#include <algorithm>
#include <utility>

namespace ferrowin {

// Each of the three bits is enough by itself: Shift with Alt blocks, Alt alone gives 0 and lets
// the click open.
bool blocksClickOpening(Qt::KeyboardModifiers modifiers) {
    return (modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::MetaModifier)) != 0;
}

// Searches the whole tree of QAction objects below the window, so an action parented elsewhere is
// not found. The key is compared together with its modifiers, and a shortcut of several strokes
// does not match a single press.
bool windowBindsKey(const QWidget& view, const QKeyEvent& event) {
    const QKeySequence pressed(event.keyCombination());
    const auto actions = view.window()->findChildren<QAction*>();
    return std::any_of(actions.begin(), actions.end(), [&](const QAction* action) {
        return action->shortcuts().contains(pressed);
    });
}

// A null receiver still takes these keys; otherwise Return or Space would fall through to Qt's own
// handling. Modifiers are not looked at here, so the caller must first rule out combinations the
// window binds.
bool handleFileViewKey(QKeyEvent& event, FileViewActions* actions) {
    switch (event.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (actions)
            actions->openSelection();
        return true;
    case Qt::Key_Space:
        if (actions)
            actions->previewSelection();
        return true;
    case Qt::Key_F2:
        if (actions)
            actions->renameSelection();
        return true;
    default:
        return false;
    }
}

// Both tests are needed: a move reports no button of its own and shows the held one in buttons(),
// while at the release the left button has already left buttons() and appears in button().
bool TakenClick::swallows(const QMouseEvent& event) const noexcept {
    return taken_ && ((event.buttons() & Qt::LeftButton) || event.button() == Qt::LeftButton);
}

namespace {

// The selected rows by range: a select-all of a large listing is one range, not an index per
// row.
std::set<std::int64_t> selectedRowNumbers(const QItemSelectionModel& selector) {
    // The set sorts the rows and drops duplicates, so a row covered by several column ranges
    // counts once: ranges 2 to 4 and 4 to 4 give 2, 3, 4. It still holds one entry per selected
    // row.
    std::set<std::int64_t> rows;
    for (const auto& range : selector.selection())
        for (int row = range.top(); row <= range.bottom(); ++row)
            rows.insert(row);
    return rows;
}

// Whether the paged drag takes over the native drag the view is about to start.
template <class View>
bool pagedDragTakesOver(View& view, const QMouseEvent* event) {
    // The event is null when the drag starts outside a handler that set handledEvent_, so the hook
    // has to cope with that.
    return view.preparePagedDrag &&
           view.preparePagedDrag(selectedRowNumbers(*view.selectionModel()), event);
}

// The views' keys, then a typed search, then Qt's own handling (arrows move the selection).
template <class View>
bool takePresentationKey(View& view, QKeyEvent& event) {
    // Runs before the key is examined, so a key that turns out to do nothing cancels too.
    if (view.cancelPendingDrag)
        view.cancelPendingDrag();
    // Its shortcut did not fire, so the command is disabled now: the key does nothing.
    if (windowBindsKey(view, event))
        return true;
    // Locking once keeps the receiver alive through both calls below. If it has expired, the
    // view's own keys are still swallowed and the others go on to Qt.
    const auto receiver = view.actions.lock();
    if (handleFileViewKey(event, receiver.get()))
        return true;
    return receiver && receiver->startSearch(event);
}

// A mouse request reaches the view through its viewport, in the viewport's coordinates; only a
// keyboard request comes in the view's own.
QPoint viewportPoint(const QAbstractItemView& view, const QContextMenuEvent& event) {
    if (event.reason() == QContextMenuEvent::Mouse)
        return event.pos();
    // Takes off the viewport's offset inside the view: with a header 30 pixels high, y 50 in the
    // view becomes y 20 in the viewport, which is what indexAt expects.
    return view.viewport()->mapFrom(&view, event.pos());
}

// Callers pass -1 for a point over empty space, so they need no check of their own before asking
// for the item.
std::optional<FileItem> presentationItem(const std::function<std::optional<FileItem>(int)>& itemAt,
                                         int row) {
    if (row < 0 || !itemAt)
        return std::nullopt;
    return itemAt(row);
}

// The row under a press when it is the only selected row, else -1.
template <class View>
int soleSelectedRowAt(View& view, const QPoint& point) {
    // Must run before Qt handles the press, which would select the row and make each pressed row
    // look like the sole one. A selection split into several ranges gives -1, even if they lie in
    // the same row.
    const QModelIndex index = view.indexAt(point);
    if (!index.isValid())
        return -1;
    const QItemSelection selection = view.selectionModel()->selection();
    const bool sole = selection.size() == 1 && selection.front().top() == index.row() &&
                      selection.front().bottom() == index.row();
    return sole ? index.row() : -1;
}

// A plain click released on the row that was already the only selected one.
template <class View>
void releaseOnSelectedName(View& view, const QMouseEvent& event, int selectedBefore,
                           int clickCount) {
    // In single-click mode the same gesture opens, so it must not also report a name click. Here
    // Alt rules the click out as well, unlike in blocksClickOpening.
    if (event.button() != Qt::LeftButton || view.singleClick || clickCount != 1 ||
        selectedBefore < 0 || event.modifiers() != Qt::NoModifier || !view.clickedSelectedName)
        return;
    // The release point is tested again: pressing on row 3 and letting go over row 4 reports
    // nothing.
    const QModelIndex index = view.indexAt(event.position().toPoint());
    if (index.isValid() && index.row() == selectedBefore)
        view.clickedSelectedName(index);
}

// With no validate hook the answer is IgnoreAction and the drag is refused. The action is set
// explicitly because validate may choose a different one from the action the drag source proposed.
template <class View>
void movePresentationDrag(View& view, QDragMoveEvent& event) {
    const QModelIndex index = view.indexAt(event.position().toPoint());
    const std::optional<int> row = index.isValid() ? std::optional<int>(index.row()) : std::nullopt;
    const Qt::DropAction action =
        view.drops.validate ? view.drops.validate(*event.mimeData(), row) : Qt::IgnoreAction;
    if (action == Qt::IgnoreAction) {
        event.ignore();
        return;
    }
    event.setDropAction(action);
    event.accept();
}

// The accept hook fills in the action by reference, and its value counts only when the hook
// returns true. The action is reported back through the event, so the drag source learns what was
// done with the files.
template <class View>
void dropOnPresentation(View& view, QDropEvent& event) {
    const QModelIndex index = view.indexAt(event.position().toPoint());
    const std::optional<int> row = index.isValid() ? std::optional<int>(index.row()) : std::nullopt;
    Qt::DropAction action = Qt::IgnoreAction;
    if (view.drops.accept && view.drops.accept(*event.mimeData(), row, action)) {
        event.setDropAction(action);
        event.accept();
    } else {
        event.ignore();
    }
}

} // namespace

FileTable::FileTable(QWidget* parent) : QTableView(parent) {
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Tab then moves the focus to the next widget instead of walking through the cells.
    setTabKeyNavigation(false);
    setWordWrap(false);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setShowGrid(false);
    setAlternatingRowColors(false);
    setTextElideMode(Qt::ElideMiddle);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    setAcceptDrops(true);
    // Qt calls startDrag only for views with dragging enabled; the override there replaces Qt's
    // own drag.
    setDragEnabled(true);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // With the Fixed mode above, rows are 32 pixels high whatever they contain and are not
    // measured.
    verticalHeader()->setDefaultSectionSize(32);
    // The columns are the file area's (FileListHeaders), shared with the outline.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

void FileTable::keyPressEvent(QKeyEvent* event) {
    if (takePresentationKey(*this, *event)) {
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

QModelIndex FileTable::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    // A row is one item: Home and End go to the first and last row, as in the grid, and stay
    // in the current column so that the table does not scroll sideways.
    if ((action != MoveHome && action != MoveEnd) || !model())
        return QTableView::moveCursor(action, modifiers);
    const int rows = model()->rowCount(rootIndex());
    // Without this, End in an empty table would ask for row -1.
    if (rows == 0)
        return {};
    const int column = currentIndex().isValid() ? currentIndex().column() : 0;
    // With 100 rows, Home gives row 0 and End row 99.
    return model()->index(action == MoveHome ? 0 : rows - 1, column, rootIndex());
}

void FileTable::mousePressEvent(QMouseEvent* event) {
    if (cancelPendingDrag)
        cancelPendingDrag();
    // A new press starts a new click, so a takeover whose release did not arrive cannot swallow
    // this one.
    takenClick_.reset();
    switch (event->button()) {
    case Qt::LeftButton: {
        clickCount_ = 1;
        if (cancelNameClick)
            cancelNameClick();
        selectedBeforeClick_ = soleSelectedRowAt(*this, event->position().toPoint());
        // startDrag receives no event from Qt, so it reads this pointer when Qt calls it from
        // inside the handler. The old value is put back afterwards because the event is gone once
        // the handler returns, and because handlers can nest.
        const auto* saved = std::exchange(handledEvent_, event);
        QTableView::mousePressEvent(event);
        handledEvent_ = saved;
        return;
    }
    case Qt::MiddleButton:
        // Acts on the press and does not pass it to Qt, so the selection stays as it was.
        middleClick(event->position().toPoint());
        event->accept();
        return;
    case Qt::RightButton:
        // The context-menu request decides the selection.
        event->accept();
        return;
    default:
        QTableView::mousePressEvent(event);
    }
}

void FileTable::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    // The release that follows sees 2 and neither reports a name click nor opens in single-click
    // mode.
    clickCount_ = 2;
    if (cancelNameClick)
        cancelNameClick();
    // The second press is handled as an ordinary press, so it selects as usual and Qt's own
    // double-click handling does not run.
    QTableView::mousePressEvent(event);
    // In single-click mode the release of the first click has already dealt with opening.
    if (singleClick)
        return;
    if (auto receiver = actions.lock())
        receiver->openSelection();
}

void FileTable::mouseMoveEvent(QMouseEvent* event) {
    if (takenClick_.swallows(*event)) {
        event->accept();
        return;
    }
    const auto* saved = std::exchange(handledEvent_, event);
    QTableView::mouseMoveEvent(event);
    handledEvent_ = saved;
}

void FileTable::startDrag(Qt::DropActions supportedActions) {
    if (pagedDragTakesOver(*this, handledEvent_)) {
        // From here the moves and the release bypass Qt, which would otherwise go on changing the
        // selection under the paged drag.
        takenClick_.take();
        return;
    }
    (void)supportedActions;
    // Forgets the row so that a release after the drag is not taken for a click on the selected
    // name.
    selectedBeforeClick_ = -1;
    if (drops.drag)
        drops.drag(*this, selectedRowNumbers(*selectionModel()));
}

void FileTable::mouseReleaseEvent(QMouseEvent* event) {
    if (cancelPendingDrag)
        cancelPendingDrag();
    // Comes before Qt's handling and the click rules below: the end of a paged drag must neither
    // change the selection nor open or rename.
    if (takenClick_.swallows(*event)) {
        takenClick_.reset();
        event->accept();
        return;
    }
    if (event->button() == Qt::MiddleButton || event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    QTableView::mouseReleaseEvent(event);
    // Qt has settled the selection by now. The exchange uses the remembered row up, so one press
    // leads to at most one name click.
    releaseOnSelectedName(*this, *event, std::exchange(selectedBeforeClick_, -1), clickCount_);
    if (event->button() != Qt::LeftButton || !singleClick || clickCount_ != 1 ||
        blocksClickOpening(event->modifiers()))
        return;
    // An unset hook means yes; only a hook that answers false stops the opening.
    if (opensOnSingleClick && !opensOnSingleClick())
        return;
    if (auto receiver = actions.lock())
        receiver->openSelection();
}

void FileTable::middleClick(const QPoint& point) {
    const int row = indexAt(point).isValid() ? indexAt(point).row() : -1;
    // The hook replaces the default action entirely and is also told about empty space, as row -1.
    if (middleClicked) {
        middleClicked(row);
        return;
    }
    const auto item = presentationItem(itemAt, row);
    if (item && item->isNavigable())
        if (auto receiver = actions.lock())
            receiver->openInTab(*item);
}

QMenu* FileTable::menuAt(const QPoint& point) {
    const QModelIndex index = indexAt(point);
    const int row = index.isValid() ? index.row() : -1;
    // A request on a selected row keeps the whole selection, so the menu applies to all of it.
    // With rows 2 to 5 selected, a request on row 3 keeps the four, while one on row 8 leaves row
    // 8 alone.
    if (row >= 0 && !selectionModel()->isRowSelected(row, {}))
        selectionModel()->select(index,
                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    if (customMenu)
        return customMenu(row);
    // Reached only without a custom menu, so a table with one keeps its selection on a request
    // over empty space.
    if (row < 0)
        clearSelection();
    const auto receiver = actions.lock();
    return receiver ? receiver->contextMenu() : nullptr;
}

void FileTable::contextMenuEvent(QContextMenuEvent* event) {
    // popup returns at once without waiting for a choice, so the menu has to outlive this call.
    if (QMenu* menu = menuAt(viewportPoint(*this, *event)))
        menu->popup(event->globalPos());
    event->accept();
}

void FileTable::dragLeaveEvent(QDragLeaveEvent* event) {
    if (dragExited)
        dragExited();
    event->accept();
}

void FileTable::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    // Only the first column follows the table's width; the others keep theirs.
    const int change = event->size().width() - event->oldSize().width();
    // The first resize has no valid old width; counting it as growth would add the full table
    // width to the column.
    if (event->oldSize().width() <= 0 || change == 0)
        return;
    auto* header = horizontalHeader();
    // Takes the column shown first, which need not be model column 0 if columns were moved; it is
    // -1 when there are none. Widening the table from 800 to 900 takes a first column of 300 to
    // 400, and shrinking stops at the header's minimum.
    const int first = header->logicalIndex(0);
    if (first >= 0)
        header->resizeSection(
            first, std::max(header->minimumSectionSize(), header->sectionSize(first) + change));
}

void FileTable::dragEnterEvent(QDragEnterEvent* event) {
    // Checks just that files are carried; whether a given row takes them is decided on the moves.
    // Ignoring the enter keeps Qt from sending those moves.
    if (!droppedFilePaths(*event->mimeData()).empty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void FileTable::dragMoveEvent(QDragMoveEvent* event) {
    movePresentationDrag(*this, *event);
}

void FileTable::dropEvent(QDropEvent* event) {
    dropOnPresentation(*this, *event);
}

FileCollection::FileCollection(QWidget* parent) : QListView(parent) {
    // List mode with wrapping flow: icon mode would keep item positions of its own.
    setViewMode(QListView::ListMode);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setMovement(QListView::Static);
    // Qt may then measure one item and use its size for the rest, so the delegate must give them
    // the same size.
    setUniformItemSizes(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setTabKeyNavigation(false);
    setTextElideMode(Qt::ElideMiddle);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setModelColumn(0);
    setAcceptDrops(true);
    // Has to stay after setMovement, since Static movement switches dragging off in QListView.
    setDragEnabled(true);
}

void FileCollection::keyPressEvent(QKeyEvent* event) {
    if (takePresentationKey(*this, *event)) {
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

// Serves both clicks of a double click, told apart by clickCount. The earlier selection and the
// pressed item are recorded before Qt's press runs, and an opening by double click happens after
// it, once the selection is settled.
void FileCollection::press(QMouseEvent* event, int clickCount) {
    if (cancelPendingDrag)
        cancelPendingDrag();
    clickCount_ = clickCount;
    draggedDuringClick = false;
    takenClick_.reset();
    if (cancelNameClick)
        cancelNameClick();
    selectedBeforeClick_ =
        clickCount == 1 ? soleSelectedRowAt(*this, event->position().toPoint()) : -1;
    const QModelIndex index = indexAt(event->position().toPoint());
    const auto item = presentationItem(itemAt, index.isValid() ? index.row() : -1);
    // The path is kept with the row because a row number alone can come to mean another item if
    // the listing changes during the click.
    if (item)
        clickItem = std::pair{index.row(), (*item)->path};
    else
        clickItem.reset();
    const auto* saved = std::exchange(handledEvent_, event);
    QListView::mousePressEvent(event);
    handledEvent_ = saved;
    if (singleClick || draggedDuringClick || blocksClickOpening(event->modifiers()) ||
        clickCount != 2 || !clickItem)
        return;
    // Handling the press changes the selection and can run other code, so the item is looked up
    // again. If row 5 held one path before and holds another now, or is no longer selected,
    // nothing opens.
    const auto again = presentationItem(itemAt, clickItem->first);
    if (!again || (*again)->path != clickItem->second ||
        !selectionModel()->isSelected(model()->index(clickItem->first, 0)))
        return;
    if (auto receiver = actions.lock())
        receiver->openSelection();
}

void FileCollection::mousePressEvent(QMouseEvent* event) {
    switch (event->button()) {
    case Qt::LeftButton:
        press(event, 1);
        return;
    case Qt::MiddleButton:
        middleClick(event->position().toPoint());
        event->accept();
        return;
    case Qt::RightButton:
        event->accept();
        return;
    default:
        QListView::mousePressEvent(event);
    }
}

void FileCollection::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        press(event, 2);
    else
        event->accept();
}

void FileCollection::mouseMoveEvent(QMouseEvent* event) {
    if (takenClick_.swallows(*event)) {
        event->accept();
        return;
    }
    const auto* saved = std::exchange(handledEvent_, event);
    QListView::mouseMoveEvent(event);
    handledEvent_ = saved;
}

void FileCollection::startDrag(Qt::DropActions supportedActions) {
    // A click that became a drag never opens.
    draggedDuringClick = true;
    // Set before the takeover test, so both kinds of drag leave the release without a pressed
    // item.
    clickItem.reset();
    if (pagedDragTakesOver(*this, handledEvent_)) {
        takenClick_.take();
        return;
    }
    (void)supportedActions;
    if (drops.drag)
        drops.drag(*this, selectedRowNumbers(*selectionModel()));
}

void FileCollection::mouseReleaseEvent(QMouseEvent* event) {
    if (cancelPendingDrag)
        cancelPendingDrag();
    if (takenClick_.swallows(*event)) {
        takenClick_.reset();
        clickItem.reset();
        event->accept();
        return;
    }
    if (event->button() == Qt::MiddleButton || event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    QListView::mouseReleaseEvent(event);
    if (!draggedDuringClick)
        releaseOnSelectedName(*this, *event, selectedBeforeClick_, clickCount_);
    selectedBeforeClick_ = -1;
    // Taken out before the early returns, so no path leaves an old pressed item behind for a later
    // release.
    const auto pressed = std::exchange(clickItem, std::nullopt);
    if (event->button() != Qt::LeftButton || !singleClick || draggedDuringClick ||
        clickCount_ != 1 || blocksClickOpening(event->modifiers()) || !pressed)
        return;
    // Opening needs the release on the pressed row with the same path still there; sliding to a
    // neighbour or a changed listing cancels it.
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid() || index.row() != pressed->first)
        return;
    const auto item = presentationItem(itemAt, index.row());
    if (!item || (*item)->path != pressed->second)
        return;
    // The flag covers just the two selection calls, letting listeners skip changes the grid
    // reports itself. NoUpdate moves the current item without touching the selection made one line
    // earlier.
    selectingItself = true;
    selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    selectingItself = false;
    if (auto receiver = actions.lock()) {
        // The receiver must hear of the new selection first, because openSelection is given no
        // item.
        receiver->selectionChanged({pressed->second});
        receiver->openSelection();
    }
}

void FileCollection::middleClick(const QPoint& point) {
    const QModelIndex index = indexAt(point);
    const auto item = presentationItem(itemAt, index.isValid() ? index.row() : -1);
    if (item && item->isNavigable())
        if (auto receiver = actions.lock())
            receiver->openInTab(*item);
}

// Selected rows for which itemAt returns nothing are left out, so the set can be smaller than the
// selection.
std::set<std::string> FileCollection::selectedItemPaths() const {
    std::set<std::string> paths;
    for (const auto& index : selectionModel()->selectedIndexes())
        if (auto item = presentationItem(itemAt, index.row()))
            paths.insert((*item)->path);
    return paths;
}

// Over empty space the selection is cleared; over an unselected item it becomes that item; over a
// selected one it stays. The result is then reported before the menu is requested, so the menu can
// match it. With no receiver the selection still changes but no menu appears.
QMenu* FileCollection::menuAt(const QPoint& point) {
    const QModelIndex index = indexAt(point);
    selectingItself = true;
    if (!index.isValid())
        selectionModel()->clearSelection();
    else if (!selectionModel()->isSelected(index))
        selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
    selectingItself = false;
    const auto receiver = actions.lock();
    if (!receiver)
        return nullptr;
    receiver->selectionChanged(selectedItemPaths());
    return receiver->contextMenu();
}

void FileCollection::contextMenuEvent(QContextMenuEvent* event) {
    // The event is accepted even without a menu, so the request does not travel on to the parent
    // widget.
    if (QMenu* menu = menuAt(viewportPoint(*this, *event)))
        menu->popup(event->globalPos());
    event->accept();
}

void FileCollection::dragLeaveEvent(QDragLeaveEvent* event) {
    if (dragExited)
        dragExited();
    event->accept();
}

void FileCollection::dragEnterEvent(QDragEnterEvent* event) {
    if (!droppedFilePaths(*event->mimeData()).empty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void FileCollection::dragMoveEvent(QDragMoveEvent* event) {
    movePresentationDrag(*this, *event);
}

void FileCollection::dropEvent(QDropEvent* event) {
    dropOnPresentation(*this, *event);
}

} // namespace ferrowin
