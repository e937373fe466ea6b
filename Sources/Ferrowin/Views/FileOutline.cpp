#include "Views/FileOutline.hpp"

#include <QCursor>
#include <QDragMoveEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMouseEvent>

#include <utility>

namespace ferrowin {

FileOutline::FileOutline(QWidget* parent) : FileItemView<QTreeView>(parent) {
    setObjectName(QStringLiteral("fileOutline"));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setExpandsOnDoubleClick(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setAcceptDrops(true);
    setDragEnabled(true);
    header()->setSectionsMovable(true);
    header()->setSectionsClickable(true);
    header()->setSortIndicatorShown(true);
}

bool FileOutline::inDisclosureArea(const QModelIndex& index, QPoint point) const {
    // The triangle and the indentation lie left of the first column's cell.
    const QModelIndex first = index.siblingAtColumn(0);
    return header()->logicalIndexAt(point.x()) == 0 && point.x() < visualRect(first).left();
}

void FileOutline::press(QMouseEvent& event) {
    draggedDuringClick_ = false;
    doubleClicked_ = false;
    pressedItem_.reset();
    const QPoint point = event.position().toPoint();
    const QModelIndex at = indexAt(point);
    if (event.button() == Qt::LeftButton && state() != QAbstractItemView::EditingState &&
        at.isValid() && !inDisclosureArea(at, point))
        if (const auto item = itemAt(at))
            pressedItem_ = PressedItem{at.siblingAtColumn(0), (*item)->path};
    basePress(event);
    // The release finishes a click whose button is still held.
    if (event.buttons() & Qt::LeftButton)
        return;
    activateSingleClick(viewport()->mapFromGlobal(QCursor::pos()),
                        QGuiApplication::keyboardModifiers());
}

void FileOutline::release(QMouseEvent& event) {
    QTreeView::mouseReleaseEvent(&event);
    if (event.button() == Qt::LeftButton)
        activateSingleClick(event.position().toPoint(), event.modifiers());
}

void FileOutline::mouseDoubleClickEvent(QMouseEvent* event) {
    doubleClicked_ = true;
    pressedItem_.reset();
    const QModelIndex at = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && at.isValid() &&
        !inDisclosureArea(at, event->position().toPoint())) {
        if (const auto receiver = actions())
            receiver->openSelection();
        event->accept();
        return;
    }
    QTreeView::mouseDoubleClickEvent(event);
}

void FileOutline::activateSingleClick(QPoint point, Qt::KeyboardModifiers modifiers) {
    const auto pressed = std::move(pressedItem_);
    pressedItem_.reset();
    if (!singleClick() || draggedDuringClick_ || doubleClicked_ || !pressed ||
        blocksClickOpening(modifiers))
        return;
    const QModelIndex at = indexAt(point).siblingAtColumn(0);
    if (!at.isValid() || at != pressed->index)
        return;
    const auto item = itemAt(at);
    if (!item || (*item)->path != pressed->path)
        return;
    selectionModel()->select(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    if (const auto installed = host()) {
        installed->clickSelected((*item)->path);
        if (const auto receiver = installed->actions())
            receiver->openSelection();
    }
}

void FileOutline::selectForMenu(const QModelIndex& at) {
    if (!at.isValid())
        clearSelection();
    else if (!selectionModel()->isSelected(at.siblingAtColumn(0)))
        selectionModel()->select(at,
                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void FileOutline::clickBecameDrag() {
    draggedDuringClick_ = true;
    pressedItem_.reset();
}

void FileOutline::dragEnterEvent(QDragEnterEvent* event) {
    dragMoveEvent(event);
}

void FileOutline::dragLeaveEvent(QDragLeaveEvent* event) {
    QTreeView::dragLeaveEvent(event);
    FileItemView<QTreeView>::dragLeaveEvent(event);
}

} // namespace ferrowin
