#pragma once
// The two presentations of the file area: the plain list (FileTable, which the sidebar may also
// use) and the icon grid (FileCollection). They decide what a click, a key or a context-menu
// request means and tell the receiver; Qt's own habits that differ — keyboard search, editing,
// selection by the right or middle button — are switched off.

#include "Views/FileViewActions.hpp"

#include <QListView>
#include <QTableView>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace ferrowin {

// Shift, Control and Command (Qt: Shift, Meta, Control) keep a click from opening; Option
// (Alt) does not.
bool blocksClickOpening(Qt::KeyboardModifiers modifiers);

// Whether an action of the view's window holds the key as a shortcut, enabled or not: such a
// key is the window's command, and a view never handles it itself (Qt's views copy a cell's
// text on Ctrl+C, select all on Ctrl+A).
bool windowBindsKey(const QWidget& view, const QKeyEvent& event);

// Return, Enter, Space and F2, the keys of the views themselves: true when taken.
bool handleFileViewKey(QKeyEvent& event, FileViewActions* actions);

// What a drop over a row (none: empty space) may do, and performing it; set by the file views.
struct FileDropHooks {
    std::function<Qt::DropAction(const QMimeData&, std::optional<int> row)> validate;
    std::function<bool(const QMimeData&, std::optional<int> row, Qt::DropAction&)> accept;
    // Drags these rows out; false when nothing could be dragged.
    std::function<bool(QWidget& view, const std::set<std::int64_t>& rows)> drag;
};

// Asked with the dragged rows and the mouse event being handled (none when there is none)
// before a native drag starts: true when the drag of a paged listing takes it over instead.
using PagedDragHook = std::function<bool(const std::set<std::int64_t>& rows, const QMouseEvent*)>;

// A click whose drag the paged drag took over: until the button is released, the moves and the
// release of that click change no selection.
class TakenClick {
public:
    void take() noexcept { taken_ = true; }
    void reset() noexcept { taken_ = false; }
    bool swallows(const QMouseEvent& event) const noexcept;

private:
    bool taken_ = false;
};

class FileTable : public QTableView {
    Q_OBJECT
public:
    explicit FileTable(QWidget* parent = nullptr);

    FileDropHooks drops;

    std::weak_ptr<FileViewActions> actions;
    std::function<std::optional<FileItem>(int row)> itemAt;
    std::function<void()> cancelPendingDrag;
    PagedDragHook preparePagedDrag;
    std::function<void()> dragExited;
    // The sidebar's hooks; the file views set none.
    std::function<QMenu*(int row)> customMenu;
    std::function<void(int row)> middleClicked;
    // Asked on a click in single-click mode whether this table opens on it (the outline opens
    // on its own clicks).
    std::function<bool()> opensOnSingleClick;
    bool singleClick = false;
    // A plain click released on the one selected row (the index clicked), and any other press:
    // the file views start renaming that name unless a double click follows.
    std::function<void(const QModelIndex&)> clickedSelectedName;
    std::function<void()> cancelNameClick;

    // The menu for a context-menu request at a viewport point; selects the row under it first.
    QMenu* menuAt(const QPoint& point);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyboardSearch(const QString&) override {}

private:
    void middleClick(const QPoint& point);
    int clickCount_ = 0;
    const QMouseEvent* handledEvent_ = nullptr;
    TakenClick takenClick_;
    // The row that was the only selected one when the current click began.
    int selectedBeforeClick_ = -1;
};

class FileCollection : public QListView {
    Q_OBJECT
public:
    explicit FileCollection(QWidget* parent = nullptr);

    FileDropHooks drops;

    std::weak_ptr<FileViewActions> actions;
    std::function<std::optional<FileItem>(int row)> itemAt;
    std::function<void()> cancelPendingDrag;
    PagedDragHook preparePagedDrag;
    std::function<void()> dragExited;
    bool singleClick = false;
    bool draggedDuringClick = false;
    // The index pressed by the current mouse-down and its item's path.
    std::optional<std::pair<int, std::string>> clickItem;
    // Set while the grid changes its own selection and reports it itself.
    bool selectingItself = false;
    // As in the plain list: a click on the one selected item, and any other press.
    std::function<void(const QModelIndex&)> clickedSelectedName;
    std::function<void()> cancelNameClick;

    QMenu* menuAt(const QPoint& point);
    // Lays the items out now rather than at the next event-loop turn.
    void layoutNow() { executeDelayedItemsLayout(); }
    // The empty band around the items.
    void setInset(int inset) { setViewportMargins(inset, inset, inset, inset); }
    // The paths of the selected items whose item is known.
    std::set<std::string> selectedItemPaths() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void keyboardSearch(const QString&) override {}

private:
    void press(QMouseEvent* event, int clickCount);
    void middleClick(const QPoint& point);
    int clickCount_ = 0;
    const QMouseEvent* handledEvent_ = nullptr;
    TakenClick takenClick_;
    int selectedBeforeClick_ = -1;
};

} // namespace ferrowin
