/*
 * A tree view that reports its input through optional callbacks; one that is not set is skipped. A
 * single click opens in two steps: the press records the row and its path in pressedItem_, and the
 * release passes through activateSingleClick, which opens only if the same item is still under the
 * pointer. A drag, a double click or a press on the disclosure triangle leaves nothing to open.
 * The flags of one click are reset at the next press, and handledEvent_ lends startDrag the mouse
 * event in progress.
 */
#include "Views/FileOutline.hpp"

#include <QContextMenuEvent>
#include <QCursor>
#include <QDragMoveEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>

#include <utility>

namespace ferrowin {

FileOutline::FileOutline(QWidget* parent) : QTreeView(parent) {
    setObjectName(QStringLiteral("fileOutline"));
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // Double clicks are reported through actions.open, so Qt must not also expand the row on them.
    setExpandsOnDoubleClick(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setAcceptDrops(true);
    setDragEnabled(true);
    header()->setSectionsMovable(true);
    header()->setSectionsClickable(true);
    header()->setSortIndicatorShown(true);
    connect(header(), &QHeaderView::sortIndicatorChanged, this,
            [this](int section, Qt::SortOrder order) {
                if (!actions.sortChanged || !columnKey)
                    return;
                const std::string key = columnKey(section);
                // An empty key marks a section that offers no sort, so its click is not reported.
                if (!key.empty())
                    actions.sortChanged(key, order == Qt::AscendingOrder);
            });
    connect(header(), &QHeaderView::sectionMoved, this, [this] {
        if (!columnsMoved || !columnKey)
            return;
        // The report lists the shown columns from left to right; hidden ones are left out, so it
        // does not tell where they stand.
        std::vector<std::string> keys;
        for (int visual = 0; visual < header()->count(); ++visual) {
            const int logical = header()->logicalIndex(visual);
            if (!header()->isSectionHidden(logical))
                keys.push_back(columnKey(logical));
        }
        columnsMoved(keys);
    });
}

void FileOutline::setModel(QAbstractItemModel* model) {
    QTreeView::setModel(model);
    // QTreeView::setModel installs a new selection model, so the connection has to be made after
    // it and again for each model.
    if (selectionModel())
        connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
            if (selectionDidChange)
                selectionDidChange();
        });
}

void FileOutline::keyPressEvent(QKeyEvent* event) {
    if (cancelPendingDrag)
        cancelPendingDrag();
    if (windowBindsKey(*this, *event)) {
        event->accept();
        return;
    }
    const auto run = [event](const std::function<void()>& action) {
        if (action)
            action();
        event->accept();
    };
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return run(actions.openSelection);
    case Qt::Key_Space:
        return run(actions.previewSelection);
    case Qt::Key_F2:
        return run(actions.renameSelection);
    default:
        break;
    }
    // Tried after the switch, so Space previews and cannot begin a search; a key the search
    // declines goes on to Qt, for instance an arrow.
    if (actions.startSearch && actions.startSearch(event)) {
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

bool FileOutline::inDisclosureArea(const QModelIndex& index, QPoint point) const {
    // The triangle and the indentation lie left of the first column's cell.
    const QModelIndex first = index.siblingAtColumn(0);
    // The first column is tested by logical index, so this holds wherever the user has moved it.
    // If a nested row's cell starts at x = 40 in that column, x = 25 is in the area and x = 45 is
    // not.
    return header()->logicalIndexAt(point.x()) == 0 && point.x() < visualRect(first).left();
}

void FileOutline::mousePressEvent(QMouseEvent* event) {
    if (cancelPendingDrag)
        cancelPendingDrag();
    if (event->button() == Qt::MiddleButton) {
        const QModelIndex at = indexAt(event->position().toPoint());
        const auto item = at.isValid() && itemAt ? itemAt(at) : std::nullopt;
        if (item && item->isNavigable() && actions.openInTab)
            actions.openInTab(*item);
        // The middle button never selects.
        event->accept();
        return;
    }
    // A new press starts a new click: whatever an earlier one left behind, even without a release,
    // must not decide this one.
    draggedDuringClick_ = false;
    doubleClicked_ = false;
    takenClick_.reset();
    pressedItem_.reset();
    const QPoint point = event->position().toPoint();
    const QModelIndex at = indexAt(point);
    // Recorded before Qt handles the press, which may change the selection or start other work. A
    // press on the triangle records nothing, so expanding a folder never opens it.
    if (event->button() == Qt::LeftButton && state() != QAbstractItemView::EditingState &&
        at.isValid() && !inDisclosureArea(at, point) && itemAt)
        if (const auto item = itemAt(at))
            pressedItem_ = PressedItem{at.siblingAtColumn(0), (*item)->path};
    const auto* saved = std::exchange(handledEvent_, event);
    QTreeView::mousePressEvent(event);
    handledEvent_ = saved;
    // The release finishes a click whose button is still held.
    if (event->buttons() & Qt::LeftButton)
        return;
    activateSingleClick(viewport()->mapFromGlobal(QCursor::pos()),
                        QGuiApplication::keyboardModifiers());
}

void FileOutline::mouseMoveEvent(QMouseEvent* event) {
    if (takenClick_.swallows(*event)) {
        event->accept();
        return;
    }
    const auto* saved = std::exchange(handledEvent_, event);
    QTreeView::mouseMoveEvent(event);
    handledEvent_ = saved;
}

void FileOutline::mouseReleaseEvent(QMouseEvent* event) {
    if (cancelPendingDrag)
        cancelPendingDrag();
    if (takenClick_.swallows(*event)) {
        takenClick_.reset();
        pressedItem_.reset();
        event->accept();
        return;
    }
    // Qt settles its own selection first; activateSingleClick then selects the clicked row and
    // opens it.
    QTreeView::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton)
        activateSingleClick(event->position().toPoint(), event->modifiers());
}

void FileOutline::mouseDoubleClickEvent(QMouseEvent* event) {
    // Qt sends a double click in place of the second press, and a release still follows. The flag
    // stops that release from opening the item once more.
    doubleClicked_ = true;
    pressedItem_.reset();
    const QModelIndex at = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && at.isValid() &&
        !inDisclosureArea(at, event->position().toPoint())) {
        if (actions.open)
            actions.open();
        event->accept();
        return;
    }
    QTreeView::mouseDoubleClickEvent(event);
}

void FileOutline::activateSingleClick(QPoint point, Qt::KeyboardModifiers modifiers) {
    // Moving from an optional leaves it engaged, so the reset is what really empties pressedItem_
    // and lets one press open at most once.
    const auto pressed = std::move(pressedItem_);
    pressedItem_.reset();
    if (!singleClick || draggedDuringClick_ || doubleClicked_ || !pressed)
        return;
    // Option does not count; Shift, Control and the Meta key do.
    constexpr auto blocking = Qt::ShiftModifier | Qt::ControlModifier | Qt::MetaModifier;
    if (modifiers & blocking)
        return;
    // Both indexes are taken at column 0, so a press on the name and a release on another cell of
    // the same row still count as one click.
    const QModelIndex at = indexAt(point).siblingAtColumn(0);
    if (!at.isValid() || at != pressed->index || !itemAt)
        return;
    const auto item = itemAt(at);
    // The row can show a different item by the time the button is released, so the path has to
    // match as well as the index.
    if (!item || (*item)->path != pressed->path)
        return;
    selectionModel()->select(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // The selection is reported before the open request, so a receiver that opens its current
    // selection already has this item.
    if (actions.selectionChanged)
        actions.selectionChanged({(*item)->path});
    if (actions.openSelection)
        actions.openSelection();
}

void FileOutline::contextMenuEvent(QContextMenuEvent* event) {
    const QModelIndex at = indexAt(event->pos());
    // A request on a selected row keeps the whole selection: with three rows selected, clicking
    // one of them leaves all three for the menu, while clicking a fourth selects that one alone.
    // Empty space clears the selection.
    if (!at.isValid())
        clearSelection();
    else if (!selectionModel()->isSelected(at.siblingAtColumn(0)))
        selectionModel()->select(at,
                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QMenu* menu = actions.contextMenu ? actions.contextMenu() : nullptr;
    if (menu)
        menu->popup(event->globalPos());
    event->accept();
}

void FileOutline::startDrag(Qt::DropActions supportedActions) {
    // A click that became a drag never opens.
    draggedDuringClick_ = true;
    // With pressedItem_ empty and the flag set, the release of this click finds nothing to open.
    pressedItem_.reset();
    (void)supportedActions;
    if (preparePagedDrag && preparePagedDrag(handledEvent_)) {
        // The moves and the release of this click select nothing more.
        takenClick_.take();
        return;
    }
    if (dragSelection)
        dragSelection();
}

void FileOutline::dragEnterEvent(QDragEnterEvent* event) {
    // The first position is judged like any later one, so entering over a place that takes no drop
    // is ignored at once.
    dragMoveEvent(event);
}

void FileOutline::dragMoveEvent(QDragMoveEvent* event) {
    const Qt::DropAction action =
        validateDrop ? validateDrop(*event->mimeData(), indexAt(event->position().toPoint()))
                     : Qt::IgnoreAction;
    if (action == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    // The action must be set before accept(), which keeps it; the drag then shows what a drop here
    // would do.
    event->setDropAction(action);
    event->accept();
}

void FileOutline::dragLeaveEvent(QDragLeaveEvent* event) {
    QTreeView::dragLeaveEvent(event);
    if (dragExited)
        dragExited();
}

void FileOutline::dropEvent(QDropEvent* event) {
    // Stays IgnoreAction unless acceptDrop fills it in; on success the drag's source learns from
    // the event what was done.
    Qt::DropAction action = Qt::IgnoreAction;
    if (acceptDrop &&
        acceptDrop(*event->mimeData(), indexAt(event->position().toPoint()), action)) {
        event->setDropAction(action);
        event->accept();
    } else {
        event->ignore();
    }
}

} // namespace ferrowin
