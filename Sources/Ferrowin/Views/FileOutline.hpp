#pragma once
// The expandable list: a tree view of outline nodes whose keys, clicks, middle button and
// context menu mean what the file area's other lists mean. Qt's keyboard search, its edit
// triggers, expansion by double click and selection by the middle button are off: typed keys
// go to the window's search, names are edited by the file area, a double click opens and the
// middle button opens a folder in a tab.

#include "Views/FilePresentations.hpp"

#include "Model/FileItem.hpp"

#include <QTreeView>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QMenu;

namespace ferrowin {

class FileOutline final : public QTreeView {
    Q_OBJECT
public:
    // What the outline asks of the window; each may be absent.
    struct Actions {
        std::function<void()> openSelection;
        std::function<void()> previewSelection;
        std::function<void()> renameSelection;
        // Answers whether the typed key started or continued a search.
        std::function<bool(QKeyEvent*)> startSearch;
        std::function<void(const std::set<std::string>&)> selectionChanged;
        std::function<void(const FileItem&)> openInTab;
        // The menu of the selection; the outline shows it and takes no ownership.
        std::function<QMenu*()> contextMenu;
        // A double click (the file area's open action).
        std::function<void()> open;
        // A click on a column header: its key and direction.
        std::function<void(const std::string&, bool)> sortChanged;
    };

    explicit FileOutline(QWidget* parent = nullptr);

    Actions actions;
    // The item shown at an index; none for message rows and placeholders without their item.
    std::function<std::optional<FileItem>(const QModelIndex&)> itemAt;
    std::function<void()> cancelPendingDrag;
    // Asked with the mouse event being handled (none when there is none) before the drag of
    // the selected rows starts: true when the drag of a paged listing takes it over instead.
    std::function<bool(const QMouseEvent*)> preparePagedDrag;
    // Files dragged over a row (an invalid index: empty space), dropped there, and the drag of
    // the selected rows out; set by the file area.
    std::function<Qt::DropAction(const QMimeData&, const QModelIndex&)> validateDrop;
    std::function<bool(const QMimeData&, const QModelIndex&, Qt::DropAction&)> acceptDrop;
    std::function<void()> dragSelection;
    std::function<void()> dragExited;
    // The selection changed (by the user or the file area; the file area tells them apart).
    std::function<void()> selectionDidChange;
    // The column keys of the model, to name a clicked or moved header.
    std::function<std::string(int)> columnKey;
    // A column was moved: the keys of the shown columns in their new order.
    std::function<void(const std::vector<std::string>&)> columnsMoved;
    bool singleClick = false;

    struct PressedItem {
        QModelIndex index;
        std::string path;
    };
    const std::optional<PressedItem>& pressedItem() const noexcept { return pressedItem_; }

    void keyboardSearch(const QString&) override {}
    void setModel(QAbstractItemModel* model) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void activateSingleClick(QPoint point, Qt::KeyboardModifiers modifiers);
    bool inDisclosureArea(const QModelIndex& index, QPoint point) const;

    std::optional<PressedItem> pressedItem_;
    const QMouseEvent* handledEvent_ = nullptr;
    TakenClick takenClick_;
    bool draggedDuringClick_ = false;
    bool doubleClicked_ = false;
};

} // namespace ferrowin
