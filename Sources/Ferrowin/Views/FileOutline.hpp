#pragma once
// The expandable list: a tree view of outline nodes whose keys, clicks, middle button and
// context menu mean what the file area's other lists mean (FileItemView's shared input).
// Expansion by double click is off: a double click opens. A click on the disclosure triangle
// only opens or closes the folder.

#include "Views/FileItemView.hpp"

#include <QTreeView>

#include <optional>
#include <string>

namespace ferrowin {

class FileOutline final : public FileItemView<QTreeView> {
    Q_OBJECT
public:
    explicit FileOutline(QWidget* parent = nullptr);

    struct PressedItem {
        QModelIndex index;
        std::string path;
    };
    const std::optional<PressedItem>& pressedItem() const noexcept { return pressedItem_; }

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    // Entering validates at once, as a move over a row does.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void press(QMouseEvent& event) override;
    void release(QMouseEvent& event) override;
    void clickBecameDrag() override;
    void selectForMenu(const QModelIndex& index) override;

private:
    void activateSingleClick(QPoint point, Qt::KeyboardModifiers modifiers);
    bool inDisclosureArea(const QModelIndex& index, QPoint point) const;

    std::optional<PressedItem> pressedItem_;
    bool draggedDuringClick_ = false;
    bool doubleClicked_ = false;
};

} // namespace ferrowin
