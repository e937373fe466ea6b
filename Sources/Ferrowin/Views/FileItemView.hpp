#pragma once
// The input of the file area's item views, handled once for the plain list (FileTable), the
// icon grid (FileCollection) and the expandable list (FileOutline): keys, presses and releases,
// the middle button, the context menu, drags out and drops in. Each view keeps only what its
// clicks mean beyond that. Qt's own habits that differ — keyboard search, editing, selection
// by the middle button — are off.

#include "Views/FileViewActions.hpp"

#include "Model/FileItem.hpp"

#include <QModelIndex>

#include <memory>
#include <optional>

class QContextMenuEvent;
class QDragEnterEvent;
class QDragLeaveEvent;
class QDragMoveEvent;
class QDropEvent;
class QKeyEvent;
class QMenu;
class QMimeData;
class QMouseEvent;
class QWidget;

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

// What an item view asks of the file area that installs it.
class FileItemViewHost {
public:
    virtual ~FileItemViewHost() = default;

    // The window's receiver of the gestures; none once it is gone.
    virtual std::shared_ptr<FileViewActions> actions() const = 0;
    // The item shown at an index; none for message rows and rows not loaded yet.
    virtual std::optional<FileItem> itemAt(const QModelIndex& index) const = 0;
    // Any press, key or release ends a paged drag still being prepared.
    virtual void cancelPendingDrag() = 0;
    // Asked with the mouse event being handled (none when there is none) before the drag of
    // the selection starts: true when the drag of a paged listing takes it over.
    virtual bool preparePagedDrag(const QMouseEvent* event) = 0;
    // Drags the selection out.
    virtual void dragSelection() = 0;
    // Files dragged over an index (invalid: empty space), and dropped there.
    virtual Qt::DropAction validateDrop(const QMimeData& data, const QModelIndex& index) = 0;
    virtual bool acceptDrop(const QMimeData& data, const QModelIndex& index,
                            Qt::DropAction& performed) = 0;
    virtual void dragExited() = 0;
    // A plain click released on the one selected name (the index clicked), and any other
    // press: the file area starts renaming that name unless a double click follows.
    virtual void clickedSelectedName(const QModelIndex& index) = 0;
    virtual void cancelNameClick() = 0;
    // In single-click mode: whether this view opens on its own click (the plain table does not
    // while the outline is shown), and the item a single click chose before it opens.
    virtual bool opensOnSingleClick() const = 0;
    virtual void clickSelected(const std::string& path) = 0;
};

// The shared input over one of Qt's item views (QTableView, QListView, QTreeView).
template <class Base>
class FileItemView : public Base {
public:
    explicit FileItemView(QWidget* parent);

    // Held weakly: without a host the view takes its events and does nothing with them.
    void setHost(std::weak_ptr<FileItemViewHost> host) { host_ = std::move(host); }
    void setSingleClick(bool on) noexcept { singleClick_ = on; }
    bool singleClick() const noexcept { return singleClick_; }
    // The menu for a context-menu request at a viewport point; selects the item under it first.
    QMenu* menuAt(const QPoint& point);
    void keyboardSearch(const QString&) override {}

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

    // What differs between the views: a press other than the middle button's, a release the
    // paged drag did not take, a click that became a drag, and the selection a context-menu
    // request makes at an index (invalid: empty space).
    virtual void press(QMouseEvent& event) = 0;
    virtual void release(QMouseEvent& event) = 0;
    virtual void clickBecameDrag() = 0;
    virtual void selectForMenu(const QModelIndex& index) = 0;

    std::shared_ptr<FileItemViewHost> host() const { return host_.lock(); }
    std::shared_ptr<FileViewActions> actions() const;
    std::optional<FileItem> itemAt(const QModelIndex& index) const;
    // What every press does first: a paged drag being prepared and a click the paged drag took
    // are forgotten.
    void beginPress();
    // Qt's own press, with the event kept for a drag that starts during it.
    void basePress(QMouseEvent& event);

private:
    void cancelPendingDrag();

    std::weak_ptr<FileItemViewHost> host_;
    bool singleClick_ = false;
    const QMouseEvent* handledEvent_ = nullptr;
    TakenClick takenClick_;
};

} // namespace ferrowin
