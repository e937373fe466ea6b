/*
 * Takes middle and right presses away from QToolButton, so that they do not press or click the
 * button, and passes the others on to it.
 */
#include "Browser/HistoryButton.hpp"

#include <QContextMenuEvent>
#include <QMenu>

namespace ferrowin {

void HistoryButton::showHistory(QPoint globalPosition) {
    if (!isEnabled() || !historyMenu)
        return;
    QMenu* menu = historyMenu();
    if (!menu)
        return;
    // The menu belongs to this method from now on: it is deleted when it closes, or below if it is
    // empty and never opens.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    if (menu->actions().isEmpty()) {
        menu->deleteLater();
        return;
    }
    menu->popup(globalPosition);
}

void HistoryButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::MiddleButton) {
        if (openInTab)
            openInTab();
        return;
    }
    if (event->button() == Qt::RightButton) {
        showHistory(event->globalPosition().toPoint());
        return;
    }
    QToolButton::mousePressEvent(event);
}

void HistoryButton::contextMenuEvent(QContextMenuEvent* event) {
    // Accepted so that the event does not travel on to the parent's context menu; the right press
    // has done the work.
    event->accept();
}

} // namespace ferrowin
