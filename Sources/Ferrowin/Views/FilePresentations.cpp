#include "Views/FilePresentations.hpp"

#include <QHeaderView>
#include <QMouseEvent>
#include <QResizeEvent>

#include <algorithm>
#include <utility>

namespace ferrowin {

namespace {

// The row under a press when it is the only selected row, else -1.
int soleSelectedRowAt(const QAbstractItemView& view, const QPoint& point) {
    const QModelIndex index = view.indexAt(point);
    if (!index.isValid())
        return -1;
    const QItemSelection selection = view.selectionModel()->selection();
    const bool sole = selection.size() == 1 && selection.front().top() == index.row() &&
                      selection.front().bottom() == index.row();
    return sole ? index.row() : -1;
}

// A plain click released on the row that was already the only selected one.
void releaseOnSelectedName(const QAbstractItemView& view, FileItemViewHost* host, bool singleClick,
                           const QMouseEvent& event, int selectedBefore, int clickCount) {
    if (event.button() != Qt::LeftButton || singleClick || clickCount != 1 || selectedBefore < 0 ||
        event.modifiers() != Qt::NoModifier || !host)
        return;
    const QModelIndex index = view.indexAt(event.position().toPoint());
    if (index.isValid() && index.row() == selectedBefore)
        host->clickedSelectedName(index);
}

} // namespace

FileTable::FileTable(QWidget* parent) : FileItemView<QTableView>(parent) {
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setTabKeyNavigation(false);
    setWordWrap(false);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setShowGrid(false);
    setAlternatingRowColors(false);
    setTextElideMode(Qt::ElideMiddle);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    setAcceptDrops(true);
    setDragEnabled(true);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(32);
    // The columns are the file area's (FileListHeaders), shared with the outline.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

QModelIndex FileTable::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    // A row is one item: Home and End go to the first and last row, as in the grid, and stay
    // in the current column so that the table does not scroll sideways.
    if ((action != MoveHome && action != MoveEnd) || !model())
        return QTableView::moveCursor(action, modifiers);
    const int rows = model()->rowCount(rootIndex());
    if (rows == 0)
        return {};
    const int column = currentIndex().isValid() ? currentIndex().column() : 0;
    return model()->index(action == MoveHome ? 0 : rows - 1, column, rootIndex());
}

void FileTable::press(QMouseEvent& event) {
    switch (event.button()) {
    case Qt::LeftButton:
        clickCount_ = 1;
        if (const auto installed = host())
            installed->cancelNameClick();
        selectedBeforeClick_ = soleSelectedRowAt(*this, event.position().toPoint());
        basePress(event);
        return;
    case Qt::RightButton:
        // The context-menu request decides the selection.
        event.accept();
        return;
    default:
        QTableView::mousePressEvent(&event);
    }
}

void FileTable::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    clickCount_ = 2;
    if (const auto installed = host())
        installed->cancelNameClick();
    QTableView::mousePressEvent(event);
    if (singleClick())
        return;
    if (auto receiver = actions())
        receiver->openSelection();
}

void FileTable::release(QMouseEvent& event) {
    if (event.button() == Qt::MiddleButton || event.button() == Qt::RightButton) {
        event.accept();
        return;
    }
    QTableView::mouseReleaseEvent(&event);
    const auto installed = host();
    releaseOnSelectedName(*this, installed.get(), singleClick(), event,
                          std::exchange(selectedBeforeClick_, -1), clickCount_);
    if (event.button() != Qt::LeftButton || !singleClick() || clickCount_ != 1 ||
        blocksClickOpening(event.modifiers()))
        return;
    if (!installed || !installed->opensOnSingleClick())
        return;
    if (auto receiver = installed->actions())
        receiver->openSelection();
}

void FileTable::selectForMenu(const QModelIndex& index) {
    if (!index.isValid()) {
        clearSelection();
        return;
    }
    if (!selectionModel()->isRowSelected(index.row(), {}))
        selectionModel()->select(index,
                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void FileTable::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    // Only the first column follows the table's width; the others keep theirs.
    const int change = event->size().width() - event->oldSize().width();
    if (event->oldSize().width() <= 0 || change == 0)
        return;
    auto* header = horizontalHeader();
    const int first = header->logicalIndex(0);
    if (first >= 0)
        header->resizeSection(
            first, std::max(header->minimumSectionSize(), header->sectionSize(first) + change));
}

FileCollection::FileCollection(QWidget* parent) : FileItemView<QListView>(parent) {
    // List mode with wrapping flow: icon mode would keep item positions of its own.
    setViewMode(QListView::ListMode);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setMovement(QListView::Static);
    setUniformItemSizes(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setTabKeyNavigation(false);
    setTextElideMode(Qt::ElideMiddle);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setModelColumn(0);
    // After the movement: a static one switches dragging and drops off.
    setAcceptDrops(true);
    setDragEnabled(true);
}

void FileCollection::pressItem(QMouseEvent& event, int clickCount) {
    clickCount_ = clickCount;
    draggedDuringClick_ = false;
    if (const auto installed = host())
        installed->cancelNameClick();
    selectedBeforeClick_ =
        clickCount == 1 ? soleSelectedRowAt(*this, event.position().toPoint()) : -1;
    const QModelIndex index = indexAt(event.position().toPoint());
    if (const auto item = itemAt(index))
        clickItem_ = std::pair{index.row(), (*item)->path};
    else
        clickItem_.reset();
    basePress(event);
    if (singleClick() || draggedDuringClick_ || blocksClickOpening(event.modifiers()) ||
        clickCount != 2 || !clickItem_)
        return;
    const QModelIndex pressed = model()->index(clickItem_->first, 0);
    const auto again = itemAt(pressed);
    if (!again || (*again)->path != clickItem_->second || !selectionModel()->isSelected(pressed))
        return;
    if (auto receiver = actions())
        receiver->openSelection();
}

void FileCollection::press(QMouseEvent& event) {
    switch (event.button()) {
    case Qt::LeftButton:
        pressItem(event, 1);
        return;
    case Qt::RightButton:
        event.accept();
        return;
    default:
        QListView::mousePressEvent(&event);
    }
}

void FileCollection::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    beginPress();
    pressItem(*event, 2);
}

void FileCollection::clickBecameDrag() {
    draggedDuringClick_ = true;
    clickItem_.reset();
}

void FileCollection::release(QMouseEvent& event) {
    if (event.button() == Qt::MiddleButton || event.button() == Qt::RightButton) {
        event.accept();
        return;
    }
    QListView::mouseReleaseEvent(&event);
    if (!draggedDuringClick_)
        releaseOnSelectedName(*this, host().get(), singleClick(), event, selectedBeforeClick_,
                              clickCount_);
    selectedBeforeClick_ = -1;
    const auto pressed = std::exchange(clickItem_, std::nullopt);
    if (event.button() != Qt::LeftButton || !singleClick() || draggedDuringClick_ ||
        clickCount_ != 1 || blocksClickOpening(event.modifiers()) || !pressed)
        return;
    const QModelIndex index = indexAt(event.position().toPoint());
    if (!index.isValid() || index.row() != pressed->first)
        return;
    const auto item = itemAt(index);
    if (!item || (*item)->path != pressed->second)
        return;
    selectOnly(index);
    if (const auto installed = host()) {
        installed->clickSelected(pressed->second);
        if (auto receiver = installed->actions())
            receiver->openSelection();
    }
}

void FileCollection::selectOnly(const QModelIndex& index) {
    selectingItself_ = true;
    selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    selectingItself_ = false;
}

std::set<std::string> FileCollection::selectedItemPaths() const {
    std::set<std::string> paths;
    for (const auto& index : selectionModel()->selectedIndexes())
        if (auto item = itemAt(index))
            paths.insert((*item)->path);
    return paths;
}

void FileCollection::selectForMenu(const QModelIndex& index) {
    selectingItself_ = true;
    if (!index.isValid())
        selectionModel()->clearSelection();
    else if (!selectionModel()->isSelected(index))
        selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
    selectingItself_ = false;
    if (const auto receiver = actions())
        receiver->selectionChanged(selectedItemPaths());
}

} // namespace ferrowin
