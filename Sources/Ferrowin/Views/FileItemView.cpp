/*
 * Turns the key, mouse, context-menu and drag events of an item view into calls on the installed
 * host and the FileViewActions receiver it supplies. Handlers lock the weak host afresh, so a view
 * that has outlived its host still settles its events. Presses other than the middle button's go
 * through beginPress to the subclass's press, and Qt's own drag detection ends in startDrag. When
 * a paged drag takes the click over, takenClick_ keeps the later moves and the release from Qt
 * until that release or the next such press clears it.
 */
#include "Views/FileItemView.hpp"

#include "Browser/FilePasteboardIntake.hpp"

#include <QAction>
#include <QContextMenuEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QTableView>
#include <QTreeView>

#include <algorithm>
#include <utility>

namespace ferrowin {

bool blocksClickOpening(Qt::KeyboardModifiers modifiers) {
    return (modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::MetaModifier)) != 0;
}

// The pressed key is compared as a whole one-chord sequence, modifiers included, so a two-chord
// shortcut does not match on its first chord. Only QActions that descend from the window are
// searched.
bool windowBindsKey(const QWidget& view, const QKeyEvent& event) {
    const QKeySequence pressed(event.keyCombination());
    const auto actions = view.window()->findChildren<QAction*>();
    return std::any_of(actions.begin(), actions.end(), [&](const QAction* action) {
        return action->shortcuts().contains(pressed);
    });
}

// The switch looks at the key alone, so Shift+Return opens just as Return does. A taken key
// returns true even without a receiver, which keeps it from Qt's own handling.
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

// During a move the held button is in buttons() while button() is none; on its release it has left
// buttons() and is in button(). Both tests are needed to cover one left click to its end.
bool TakenClick::swallows(const QMouseEvent& event) const noexcept {
    return taken_ && ((event.buttons() & Qt::LeftButton) || event.button() == Qt::LeftButton);
}

namespace {

// A mouse request reaches the view through its viewport, in the viewport's coordinates; only a
// keyboard request comes in the view's own.
QPoint viewportPoint(const QAbstractItemView& view, const QContextMenuEvent& event) {
    if (event.reason() == QContextMenuEvent::Mouse)
        return event.pos();
    // With a viewport that starts at (0, 24) under a header, the view's point (40, 60) becomes
    // (40, 36).
    return view.viewport()->mapFrom(&view, event.pos());
}

} // namespace

template <class Base>
FileItemView<Base>::FileItemView(QWidget* parent) : Base(parent) {
    this->setEditTriggers(QAbstractItemView::NoEditTriggers);
    this->setSelectionMode(QAbstractItemView::ExtendedSelection);
}

template <class Base>
std::shared_ptr<FileViewActions> FileItemView<Base>::actions() const {
    const auto installed = host();
    return installed ? installed->actions() : nullptr;
}

template <class Base>
std::optional<FileItem> FileItemView<Base>::itemAt(const QModelIndex& index) const {
    const auto installed = host();
    if (!index.isValid() || !installed)
        return std::nullopt;
    return installed->itemAt(index);
}

template <class Base>
void FileItemView<Base>::cancelPendingDrag() {
    if (const auto installed = host())
        installed->cancelPendingDrag();
}

template <class Base>
void FileItemView<Base>::beginPress() {
    cancelPendingDrag();
    takenClick_.reset();
}

template <class Base>
void FileItemView<Base>::basePress(QMouseEvent& event) {
    // startDrag has no event parameter, so it reads the current one from handledEvent_. The
    // pointer holds only while Qt handles the event; putting the saved value back leaves no
    // dangling pointer and keeps an outer handler's event after a nested one.
    const auto* saved = std::exchange(handledEvent_, &event);
    Base::mousePressEvent(&event);
    handledEvent_ = saved;
}

// The views' keys, then a typed search, then Qt's own handling (arrows move the selection).
template <class Base>
void FileItemView<Base>::keyPressEvent(QKeyEvent* event) {
    cancelPendingDrag();
    // Its shortcut did not fire, so the command is disabled now: the key does nothing.
    const auto receiver = actions();
    // The order matters: a window command wins over the view's keys, and those win over the typed
    // search, so Space previews and never starts a search.
    if (windowBindsKey(*this, *event) || handleFileViewKey(*event, receiver.get()) ||
        (receiver && receiver->startSearch(*event))) {
        event->accept();
        return;
    }
    Base::keyPressEvent(event);
}

template <class Base>
void FileItemView<Base>::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::MiddleButton) {
        // Only the pending drag is cancelled here. beginPress would also reset takenClick_, and a
        // left click still held by a paged drag would then select again.
        cancelPendingDrag();
        // Opens a folder in a tab, and never selects.
        const auto item = itemAt(this->indexAt(event->position().toPoint()));
        if (item && item->isNavigable())
            if (const auto receiver = actions())
                receiver->openInTab(*item);
        event->accept();
        return;
    }
    beginPress();
    press(*event);
}

template <class Base>
void FileItemView<Base>::mouseMoveEvent(QMouseEvent* event) {
    if (takenClick_.swallows(*event)) {
        event->accept();
        return;
    }
    const auto* saved = std::exchange(handledEvent_, event);
    Base::mouseMoveEvent(event);
    handledEvent_ = saved;
}

template <class Base>
void FileItemView<Base>::mouseReleaseEvent(QMouseEvent* event) {
    cancelPendingDrag();
    if (takenClick_.swallows(*event)) {
        takenClick_.reset();
        event->accept();
        return;
    }
    release(*event);
}

template <class Base>
void FileItemView<Base>::startDrag(Qt::DropActions) {
    // A click that became a drag never opens.
    clickBecameDrag();
    const auto installed = host();
    if (!installed)
        return;
    // On true the host has taken the drag over, so dragSelection must not start a second one.
    if (installed->preparePagedDrag(handledEvent_)) {
        takenClick_.take();
        return;
    }
    installed->dragSelection();
}

template <class Base>
QMenu* FileItemView<Base>::menuAt(const QPoint& point) {
    selectForMenu(this->indexAt(point));
    const auto receiver = actions();
    return receiver ? receiver->contextMenu() : nullptr;
}

template <class Base>
void FileItemView<Base>::contextMenuEvent(QContextMenuEvent* event) {
    if (QMenu* menu = menuAt(viewportPoint(*this, *event)))
        menu->popup(event->globalPos());
    event->accept();
}

template <class Base>
void FileItemView<Base>::dragEnterEvent(QDragEnterEvent* event) {
    // Each position decides; a first read of another application's data may come back empty.
    if (FilePasteboardIntake::offersFiles(*event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

template <class Base>
void FileItemView<Base>::dragMoveEvent(QDragMoveEvent* event) {
    const auto installed = host();
    const Qt::DropAction action =
        installed ? installed->validateDrop(*event->mimeData(),
                                            this->indexAt(event->position().toPoint()))
                  : Qt::IgnoreAction;
    if (action == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    // accept() keeps the action just set; acceptProposedAction() would put the proposed one back
    // in its place.
    event->setDropAction(action);
    event->accept();
}

template <class Base>
void FileItemView<Base>::dragLeaveEvent(QDragLeaveEvent* event) {
    if (const auto installed = host())
        installed->dragExited();
    event->accept();
}

template <class Base>
void FileItemView<Base>::dropEvent(QDropEvent* event) {
    const auto installed = host();
    // acceptDrop writes the action it performed here, and the event reports it to the drag's
    // source.
    Qt::DropAction action = Qt::IgnoreAction;
    if (installed && installed->acceptDrop(*event->mimeData(),
                                           this->indexAt(event->position().toPoint()), action)) {
        event->setDropAction(action);
        event->accept();
    } else {
        event->ignore();
    }
}

// The member definitions live in this source file, so a further base view needs its own line here
// or it will not link.
template class FileItemView<QTableView>;
template class FileItemView<QListView>;
template class FileItemView<QTreeView>;

} // namespace ferrowin
