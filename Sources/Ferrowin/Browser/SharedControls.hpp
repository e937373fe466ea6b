#pragma once
// The small building blocks every window builds its views and menus from in code: a push button
// that runs a closure, a menu item that runs a closure, a labelled form row, edge pinning and
// the image-only toolbar button. Symbol names of the window's vocabulary ("folder", "xmark" …)
// become icons of the desktop's freedesktop theme here, in one table.

#include "Runtime/Alive.hpp"
#include "Runtime/Clock.hpp"
#include "Runtime/Task.hpp"

#include <asio/any_io_executor.hpp>

#include <QAction>
#include <QIcon>
#include <QPushButton>
#include <QToolButton>

#include <functional>
#include <string>
#include <string_view>

class QDragMoveEvent;
class QMenu;

namespace ferrowin {

// Where the browser's delayed work runs: the main thread's executor and the runtime's clock,
// virtual in tests.
struct MainThread {
    asio::any_io_executor executor;
    Clock* clock = &Clock::system();
};

// Sleeps on the runtime clock; false when the waiting task was cancelled meanwhile.
Awaitable<bool> sleepSeconds(Clock& clock, double seconds);

// Runs the action after a delay on the runtime clock unless the task is cancelled meanwhile (its
// last handle gone) or `alive` has expired. The coroutine takes everything by value: no closure
// outlives its owner.
Task afterDelay(const MainThread& main, double seconds, AliveToken alive,
                std::function<void()> action);

// The theme icon for a symbol name; an empty icon when the theme has none.
QIcon symbolIcon(std::string_view symbol);
QString qs(std::string_view text);

class ActionButton : public QPushButton {
public:
    // `title` is already localized; `symbol` may be empty.
    ActionButton(const std::string& title, std::string_view symbol, std::function<void()> handler,
                 QWidget* parent = nullptr);
    void setHandler(std::function<void()> handler) { handler_ = std::move(handler); }
    void invoke() {
        if (handler_)
            handler_();
    }

private:
    std::function<void()> handler_;
};

// A menu item that runs its handler; enabled exactly while `available` is true.
class ClosureMenuItem : public QAction {
public:
    ClosureMenuItem(const std::string& title, std::function<void()> handler,
                    QObject* parent = nullptr);
    void setAvailable(bool available) {
        available_ = available;
        setEnabled(available);
    }
    bool available() const noexcept { return available_; }

private:
    std::function<void()> handler_;
    bool available_ = true;
};

// Adds a closure item to the menu and answers it.
ClosureMenuItem* addClosureItem(QMenu& menu, const std::string& title,
                                std::function<void()> handler, bool available = true);

// A label 95 points wide, then the control 12 points after it; the control sets the height.
QWidget* formRow(const std::string& label, QWidget* control);

// Adds the view to the container, filling it up to `inset` from every edge.
void pin(QWidget* view, QWidget* container, int inset);

// Answers a drag over a target: accepted as `operation`, refused when that is Qt::IgnoreAction.
void answerDrag(QDragMoveEvent& event, Qt::DropAction operation);

// An image-only toolbar button with the help text as tool tip and accessible name.
QToolButton* toolbarButton(std::string_view symbol, const std::string& help,
                           std::function<void()> action, QWidget* parent = nullptr);

} // namespace ferrowin
