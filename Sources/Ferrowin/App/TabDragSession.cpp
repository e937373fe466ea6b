/*
 * Runs the drag of one tab across browser windows. begin puts the single session in slot, shows a
 * preview and installs an application-wide event filter; mouse moves and a timer task both go
 * through update, which marks the insertion point in the strip under the pointer. A drop, Escape,
 * a vanished tab or a new drag ends in cleanUp, which empties slot and deletes the session later.
 */
#include "App/TabDragSession.hpp"
#include "App/BatchRenameCommands.hpp"
#include "App/BrowserAutomaticRefresh.hpp"
#include "App/BrowserListingController.hpp"
#include "App/BrowserObservation.hpp"
#include "App/ClipboardCommands.hpp"
#include "App/CreationCommands.hpp"
#include "App/DropCommands.hpp"
#include "App/ExternalCommands.hpp"
#include "App/FolderPane.hpp"
#include "App/OpeningCommands.hpp"
#include "App/PropertiesCommands.hpp"
#include "App/SelectionCommands.hpp"
#include "App/TabSet.hpp"
#include "App/TransferCommands.hpp"
#include "App/TrashCommands.hpp"
#include "App/WindowCommands.hpp"

#include "App/AppDelegate.hpp"
#include "App/BrowserWindow.hpp"
#include "Browser/NativeTabStrip.hpp"

#include <QApplication>
#include <QCursor>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>

namespace ferrowin {
namespace {

// Holds the one session of the process; an empty pointer means that no tab is being dragged.
std::unique_ptr<TabDragSession>& slot() {
    static std::unique_ptr<TabDragSession> running;
    return running;
}

void updateTabBars(AppDelegate& app) {
    for (auto* window : app.windows()) {
        // During a drag even a window with a single tab shows its bar, so that it can receive the
        // tab. The answer depends on current(), so this must run after slot has been filled or
        // emptied.
        window->tabSet().tabBar()->setVisible(window->tabSet().tabs().size() >= 2 ||
                                              TabDragSession::current());
        // Lays the window out now rather than on a later event, so the strip's rectangle is up to
        // date when destination tests it.
        if (auto* layout = window->centralWidget()->layout())
            layout->activate();
    }
}

} // namespace

TabDragSession* TabDragSession::current() {
    return slot().get();
}

void TabDragSession::cleanUpCurrent() {
    if (auto* drag = current())
        drag->cleanUp();
}

TabDragSession::TabDragSession(const Uuid& id, const std::string& title, BrowserWindow* owner)
    : owner_(owner), id_(id) {
    preview_ = std::make_unique<QWidget>(nullptr, Qt::ToolTip | Qt::FramelessWindowHint |
                                                      Qt::WindowStaysOnTopHint);
    preview_->setObjectName("tabDragPreview");
    // The preview must neither take activation from the browser window nor receive the mouse
    // events of the drag.
    preview_->setAttribute(Qt::WA_ShowWithoutActivating);
    preview_->setAttribute(Qt::WA_TransparentForMouseEvents);
    preview_->setFixedSize(240, 44);
    auto* layout = new QHBoxLayout(preview_.get());
    layout->setContentsMargins(12, 12, 12, 12);
    auto* label = new QLabel(QString::fromStdString(title), preview_.get());
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    layout->addWidget(label);
}

TabDragSession::~TabDragSession() {
    if (monitoring_)
        qApp->removeEventFilter(this);
}

BrowserWindow* TabDragSession::owner() const {
    return owner_;
}

QWidget* TabDragSession::preview() const {
    return preview_.get();
}

namespace {

// Keeps edge scrolling going while the pointer rests near the end of a strip.
Awaitable<void> edgeScroll(TabDragSession* drag, AliveToken alive, Clock* clock) {
    for (;;) {
        // After each sleep the token is tested before drag is touched, since the session may have
        // been deleted or replaced meanwhile.
        const bool slept = co_await sleepSeconds(*clock, TabDragSession::tick);
        if (!slept || alive.expired() || TabDragSession::current() != drag)
            co_return;
        // A resting pointer sends no move events, so its position is asked for.
        drag->update(QCursor::pos());
    }
}

} // namespace

void TabDragSession::begin(const Uuid& id, const std::string& title, BrowserWindow* owner,
                           QPoint globalPosition) {
    // An earlier drag is ended properly first; merely overwriting slot would leave its insertion
    // mark uncleared.
    cleanUpCurrent();
    slot() = std::make_unique<TabDragSession>(id, title, owner);
    TabDragSession* drag = slot().get();
    AppDelegate& app = owner->app();
    updateTabBars(app);
    qApp->installEventFilter(drag);
    drag->monitoring_ = true;
    drag->update(globalPosition);
    drag->preview_->show();
    drag->preview_->raise();
    AliveToken alive = drag->alive_.token();
    MainThread main{app.mainExecutor(), &app.clock()};
    drag->edgeScroll_ = Task::start(main.executor, [drag, alive, clock = main.clock] {
        return edgeScroll(drag, alive, clock);
    });
}

bool TabDragSession::eventFilter(QObject*, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
        // Escape ends the drag without moving the tab, and the key goes no further.
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            cleanUp();
            return true;
        }
        return false;
    case QEvent::MouseMove:
        update(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
        return true;
    case QEvent::MouseButtonRelease:
        // Releasing another button neither drops the tab nor is swallowed.
        if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton)
            return false;
        drop(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
        return true;
    default:
        return false;
    }
}

void TabDragSession::drop(QPoint point) {
    // Everything the drop needs is taken before cleaning up destroys this session.
    QPointer<BrowserWindow> owner = owner_;
    const Uuid id = id_;
    BrowserWindow* target = destination(point);
    std::optional<int> index;
    // The index is taken before cleanUp, which clears the insertion mark and may hide the bar of a
    // window with a single tab.
    if (target)
        index = target->tabSet().tabStrip()->showInsertion(point);
    cleanUp();
    if (!owner)
        return;
    if (target && index && target->tabSet().receiveTab(id, owner, *index))
        return;
    // A strip that did not accept the tab ends the drag here; the tab is detached only when the
    // drop had no strip to go to.
    if (target && index)
        return;
    owner->tabSet().detachDraggedTab(id, point);
}

void TabDragSession::update(QPoint point) {
    const auto valid = [&] {
        // The owner window may close, or the tab may leave it, while the drag is running; either
        // one ends the session.
        if (!owner_ || !owner_->app().isWindow(owner_))
            return false;
        for (const auto& tab : owner_->tabSet().tabs())
            if (tab.id == id_)
                return true;
        return false;
    };
    if (!valid()) {
        cleanUp();
        return;
    }
    // Half of the preview's 240 by 44 centres it on the pointer: at (500, 300) its corner goes to
    // (380, 278).
    preview_->move(point.x() - 120, point.y() - 22);
    BrowserWindow* target = destination(point);
    NativeTabStrip* strip = target ? target->tabSet().tabStrip() : nullptr;
    // Within the same strip the mark only moves; clearing is needed when the pointer changes
    // strips or leaves them.
    if (strip && strip == indicated_) {
        strip->showInsertion(point);
        return;
    }
    if (indicated_)
        indicated_->clearInsertion();
    indicated_ = strip;
    if (strip)
        strip->showInsertion(point);
}

BrowserWindow* TabDragSession::destination(QPoint point) const {
    if (!owner_)
        return nullptr;
    for (auto* window : BrowserWindow::activationOrder()) {
        // The first visible window in activation order whose frame holds the point decides alone.
        // If the point misses its tab strip, or it has a sheet, the result is null and windows
        // later in the order are not tried.
        if (!window->isVisible() || window->isMinimized() ||
            !window->frameGeometry().contains(point))
            continue;
        if (!owner_->app().isWindow(window) || window->hasSheet())
            return nullptr;
        return window->tabSet().tabStripScreenRect().contains(point) ? window : nullptr;
    }
    return nullptr;
}

void TabDragSession::cleanUp() {
    edgeScroll_.cancel();
    if (monitoring_) {
        qApp->removeEventFilter(this);
        monitoring_ = false;
    }
    if (indicated_)
        indicated_->clearInsertion();
    indicated_ = nullptr;
    preview_->hide();
    // A repeated call for a session already taken out of slot stops here, so it is not released
    // twice.
    if (current() != this)
        return;
    QPointer<BrowserWindow> owner = owner_;
    // Released last: this object ends here.
    auto self = std::move(slot());
    // slot is empty by now, so bars that were shown only for the drag disappear again.
    if (owner)
        updateTabBars(owner->app());
    // Deletion waits for the event loop because eventFilter, drop or update may still be running
    // on this object. release keeps the pointer from deleting it at the end of this scope.
    self.release()->deleteLater();
}

} // namespace ferrowin
