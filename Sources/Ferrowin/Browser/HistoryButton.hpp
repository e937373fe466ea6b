#pragma once
// The toolbar's Back and Forward buttons: a right press shows the history menu of their
// direction, a middle press opens the nearest entry in a new tab.

#include <QToolButton>

#include <functional>

class QMenu;

namespace ferrowin {

class HistoryButton final : public QToolButton {
public:
    using QToolButton::QToolButton;
    std::function<QMenu*()> historyMenu;
    std::function<void()> openInTab;

    // Pops the history menu up at a screen point when enabled and the menu has items.
    void showHistory(QPoint globalPosition);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
};

} // namespace ferrowin
