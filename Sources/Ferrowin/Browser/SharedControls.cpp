/*
 * Wraps std::function handlers in push buttons, tool buttons and menu items, and runs delayed
 * actions on the runtime clock. Text reaches Qt through qs(), and both kinds of button get their
 * pictures from symbolIcon(). afterDelay() fixes a deadline and starts delayed(), which runs the
 * action only when the sleep ended normally and the owner's token has not expired. The handlers of
 * buttons and menu items may be empty, and a click then does nothing.
 */
#include "Browser/SharedControls.hpp"

#include "Browser/IconTheme.hpp"

#include <QDragMoveEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>

#include <array>
#include <utility>

namespace ferrowin {

// The length is passed along because a string_view need not end in a null byte.
QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Turns a cancelled sleep into a plain false, so that callers can stop without handling an
// exception; other exceptions still reach them. The clock is held by reference and must outlive
// the coroutine.
Awaitable<bool> sleepSeconds(Clock& clock, double seconds) {
    bool slept = true;
    try {
        co_await clock.sleepFor(
            std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds)));
    } catch (...) {
        if (!isCancellation(std::current_exception()))
            throw;
        slept = false;
    }
    co_return slept;
}

namespace {

// Takes its arguments by value so that they live in the coroutine frame across the suspension.
// Only the clock is a bare pointer and has to outlive the task.
Awaitable<void> delayed(Clock* clock, Clock::TimePoint deadline, AliveToken alive,
                        std::function<void()> action) {
    bool slept = true;
    try {
        co_await clock->sleepUntil(deadline);
    } catch (...) {
        if (!isCancellation(std::current_exception()))
            throw;
        slept = false;
    }
    // The token is looked at after the sleep, since the owner may go away while the task waits.
    if (slept && !alive.expired())
        action();
}

} // namespace

Task afterDelay(const MainThread& main, double seconds, AliveToken alive,
                std::function<void()> action) {
    // The delay counts from now, not from when the task first runs.
    const auto deadline = main.clock->now() + std::chrono::duration_cast<Clock::Duration>(
                                                  std::chrono::duration<double>(seconds));
    // The lambda is no coroutine itself: it hands copies of its captures to delayed(), so the
    // running coroutine does not depend on the lambda object staying alive.
    return Task::start(main.executor, [clock = main.clock, deadline, alive = std::move(alive),
                                       action = std::move(action)] {
        return delayed(clock, deadline, alive, action);
    });
}

QIcon symbolIcon(std::string_view symbol) {
    // Each symbol with the freedesktop names that draw it, most fitting first; each name is
    // tried in its symbolic form (one colour, as the symbols are) before its full-colour one.
    struct Symbol {
        std::string_view symbol;
        std::array<std::string_view, 2> names;
    };
    // The array size has to follow the number of entries. A symbol with a single name leaves the
    // second one empty.
    static constexpr std::array<Symbol, 25> symbols{{
        {"folder", {"folder"}},
        {"xmark", {"window-close"}},
        {"chevron.backward", {"go-previous"}},
        {"chevron.forward", {"go-next"}},
        {"house", {"user-home", "go-home"}},
        {"clock", {"document-open-recent"}},
        {"square.grid.2x2", {"view-grid", "view-app-grid"}},
        {"doc", {"folder-documents"}},
        {"doc.on.doc", {"edit-copy"}},
        {"arrow.down.circle", {"folder-download"}},
        {"photo", {"folder-pictures"}},
        {"music.note", {"folder-music"}},
        {"film", {"folder-videos"}},
        {"trash", {"user-trash"}},
        {"externaldrive", {"drive-harddisk"}},
        {"magnifyingglass", {"edit-find", "system-search"}},
        {"sidebar.leading", {"sidebar-show", "view-sidetree"}},
        {"line.3.horizontal.decrease", {"view-filter", "view-sort-descending"}},
        {"slider.horizontal.3", {"preferences-system"}},
        {"list.bullet", {"view-list-bullet", "view-list-details"}},
        {"ellipsis", {"view-more-horizontal"}},
        {"ellipsis.circle", {"view-more"}},
        {"line.3.horizontal", {"open-menu", "application-menu"}},
        {"plus", {"list-add"}},
        {"computer", {"computer"}},
    }};
    for (const auto& each : symbols) {
        if (each.symbol != symbol)
            continue;
        for (const std::string_view name : each.names) {
            // Skips the unused second name, which would otherwise be looked up as "-symbolic".
            if (name.empty())
                continue;
            const std::string symbolic = std::string(name) + "-symbolic";
            // Both forms of one name come before the next name: "house" tries user-home-symbolic,
            // user-home, go-home-symbolic and then go-home.
            if (QIcon icon = themeIcon({symbolic, name}); !icon.isNull())
                return icon;
        }
        return {};
    }
    return {};
}

ActionButton::ActionButton(const std::string& title, std::string_view symbol,
                           std::function<void()> handler, QWidget* parent)
    : QPushButton(qs(title), parent), handler_(std::move(handler)) {
    if (!symbol.empty())
        setIcon(symbolIcon(symbol));
    // Going through invoke() reads handler_ at the moment of the click, so a handler set later
    // with setHandler() takes effect without a new connection.
    connect(this, &QPushButton::clicked, this, [this] { invoke(); });
}

ClosureMenuItem::ClosureMenuItem(const std::string& title, std::function<void()> handler,
                                 QObject* parent)
    : QAction(qs(title), parent), handler_(std::move(handler)) {
    // available_ is tested as well as the action's enabled state, so an item enabled through plain
    // setEnabled() still does nothing while it is unavailable.
    connect(this, &QAction::triggered, this, [this] {
        if (available_ && handler_)
            handler_();
    });
}

ClosureMenuItem* addClosureItem(QMenu& menu, const std::string& title,
                                std::function<void()> handler, bool available) {
    // QMenu::addAction() does not take ownership of an action, so the menu is made its parent and
    // deletes it.
    auto* item = new ClosureMenuItem(title, std::move(handler), &menu);
    item->setAvailable(available);
    menu.addAction(item);
    return item;
}

// The row comes back without a parent, and the caller has to place it. The control becomes a child
// of the row and takes the remaining width: in a row 300 wide it gets 300 - 95 - 12 = 193.
QWidget* formRow(const std::string& label, QWidget* control) {
    auto* row = new QWidget;
    auto* text = new QLabel(qs(label), row);
    text->setFixedWidth(95);
    text->setForegroundRole(QPalette::PlaceholderText);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(text, 0, Qt::AlignVCenter);
    layout->addWidget(control, 1);
    return row;
}

// The inset counts only when the container has no layout yet; an existing layout keeps its
// margins. In a grid each pinned view goes into cell (0, 0), so several views lie on top of one
// another, while another kind of layout appends the view.
void pin(QWidget* view, QWidget* container, int inset) {
    auto* layout = container->layout();
    if (!layout) {
        layout = new QGridLayout(container);
        layout->setContentsMargins(inset, inset, inset, inset);
        layout->setSpacing(0);
    }
    if (auto* grid = qobject_cast<QGridLayout*>(layout))
        grid->addWidget(view, 0, 0);
    else
        layout->addWidget(view);
}

void answerDrag(QDragMoveEvent& event, Qt::DropAction operation) {
    if (operation == Qt::IgnoreAction) {
        event.ignore();
        return;
    }
    // The action is set before plain accept(), because acceptProposedAction() would put the
    // proposed action in its place.
    event.setDropAction(operation);
    event.accept();
}

QToolButton* toolbarButton(std::string_view symbol, const std::string& help,
                           std::function<void()> action, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setIcon(symbolIcon(symbol));
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setAutoRaise(true);
    button->setToolTip(qs(help));
    button->setAccessibleName(qs(help));
    // The button is also the context object, so the connection ends with it. The action is fixed
    // here, unlike that of an ActionButton.
    QObject::connect(button, &QToolButton::clicked, button, [action = std::move(action)] {
        if (action)
            action();
    });
    return button;
}

} // namespace ferrowin
