#pragma once
// The two flat presentations of the file area: the plain list (FileTable) and the icon grid
// (FileCollection). Their shared input is FileItemView's; here is what a click means in each,
// and the right button selects only through the context-menu request.

#include "Views/FileItemView.hpp"

#include <QListView>
#include <QTableView>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace ferrowin {

class FileTable final : public FileItemView<QTableView> {
    Q_OBJECT
public:
    explicit FileTable(QWidget* parent = nullptr);

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void press(QMouseEvent& event) override;
    void release(QMouseEvent& event) override;
    void clickBecameDrag() override { selectedBeforeClick_ = -1; }
    void selectForMenu(const QModelIndex& index) override;

private:
    int clickCount_ = 0;
    // The row that was the only selected one when the current click began.
    int selectedBeforeClick_ = -1;
};

class FileCollection final : public FileItemView<QListView> {
    Q_OBJECT
public:
    explicit FileCollection(QWidget* parent = nullptr);

    // Lays the items out now rather than at the next event-loop turn.
    void layoutNow() { executeDelayedItemsLayout(); }
    // The empty band around the items.
    void setInset(int inset) { setViewportMargins(inset, inset, inset, inset); }
    // The paths of the selected items whose item is known.
    std::set<std::string> selectedItemPaths() const;
    // The grid changes its own selection and reports it itself.
    bool selectingItself() const noexcept { return selectingItself_; }

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void press(QMouseEvent& event) override;
    void release(QMouseEvent& event) override;
    void clickBecameDrag() override;
    void selectForMenu(const QModelIndex& index) override;

private:
    void pressItem(QMouseEvent& event, int clickCount);
    // Selects the one item clicked, as the grid reports it itself.
    void selectOnly(const QModelIndex& index);

    int clickCount_ = 0;
    bool draggedDuringClick_ = false;
    // The index pressed by the current mouse-down and its item's path.
    std::optional<std::pair<int, std::string>> clickItem_;
    bool selectingItself_ = false;
    int selectedBeforeClick_ = -1;
};

} // namespace ferrowin
