/*
 * Builds a browser window from a saved state, keeps its frame, and routes events to the tab set,
 * the folder pane and the command families. The constructor creates those parts before the views
 * that use them, then loads the active tab's folder. Sidebar requests come back through a host
 * object that checks whether the window is alive, and an application-wide event filter handles
 * keys and clicks that no single widget could place. Closing runs finishClose, which stops pending
 * work before the application is told that the window has gone.
 */
#include "App/BrowserWindow.hpp"
#include "App/BatchRenameCommands.hpp"
#include "App/BrowserListingController.hpp"
#include "App/ClipboardCommands.hpp"
#include "App/CreationCommands.hpp"
#include "App/DestinationChooser.hpp"
#include "App/DropCommands.hpp"
#include "App/ExternalCommands.hpp"
#include "App/FolderPane.hpp"
#include "App/OpeningCommands.hpp"
#include "App/OperationsView.hpp"
#include "App/PropertiesCommands.hpp"
#include "App/SelectionCommands.hpp"
#include "App/TabSet.hpp"
#include "App/TransferCommands.hpp"
#include "App/TrashCommands.hpp"
#include "App/WindowCommands.hpp"
#include "Browser/HistoryButton.hpp"
#include "Browser/Sidebar.hpp"

#include "App/AppDelegate.hpp"
#include "App/BrowserAutomaticRefresh.hpp"
#include "App/BrowserObservation.hpp"
#include "App/MainMenu.hpp"
#include "App/NameSheet.hpp"
#include "App/TabDragSession.hpp"
#include "App/TabOverviewWindow.hpp"
#include "Model/Localization.hpp"
#include "Platform/UserFolders/HomeFolder.hpp"
#include "Session/SessionRestore.hpp"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace ferrowin {
namespace {

// Runs `work` once the events at hand are handled, however often it is asked for meanwhile;
// `pending` tells a run already asked for, and one taken early clears it.
void onceThisTurn(QObject& owner, bool& pending, std::function<void()> work) {
    // The flag is set before queuing, so three requests in one turn queue one call: the first
    // finds false and posts, the other two find true and return.
    if (std::exchange(pending, true))
        return;
    // The owner is the context object, so Qt drops the queued call if the owner is destroyed
    // first. That matters because `pending` is held by reference and, in both uses here, is a
    // member of that owner.
    QMetaObject::invokeMethod(
        &owner,
        [&pending, work = std::move(work)] {
            // If eventFilter has already cleared the flag and done the work, this finds false and
            // does nothing.
            if (std::exchange(pending, false))
                work();
        },
        Qt::QueuedConnection);
}

} // namespace

// One list shared by all windows, holding plain pointers it doesn't own. The constructor appends,
// changeEvent moves the activated window to the front, and the destructor removes it, so no entry
// outlasts its window.
std::vector<BrowserWindow*>& BrowserWindow::activationOrder() {
    static std::vector<BrowserWindow*> order;
    return order;
}

// The order of steps matters. The tab set, pane and commands must exist before buildViews, which
// calls into them, and the frame must be restored before the sidebar width is limited against the
// window's width. The folder is loaded near the end, when views, toolbar and sidebar are in place.
BrowserWindow::BrowserWindow(AppDelegate& app, WindowState state, std::int64_t pagingThreshold,
                             std::optional<std::string> listingTemporaryDirectory)
    : app_(app), main_{app.mainExecutor(), &app.clock()} {
    // Qt deletes the window after an accepted close, so it must live on the heap and callbacks
    // that may run later need the alive token.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName("browser-" + qs(Uuid::random().text()));
    setWindowTitle("Ferrowin");
    sidebarWidth_ = state.sidebarWidth;
    tabSet_ = std::make_unique<TabSet>(*this, std::move(state.tabs), state.active);
    // The threshold is at least 1 whatever was passed: 0 or a negative value becomes 1.
    pane_ = std::make_unique<FolderPane>(*this, std::max<std::int64_t>(pagingThreshold, 1),
                                         std::move(listingTemporaryDirectory));
    commands_ = std::make_unique<WindowCommands>(*this);

    resize(1120, 740);
    setMinimumSize(int(minimumWidth), int(minimumHeight));
    buildViews();
    MainMenu::install(*this, app_);
    restoreFrame(state.frame);
    // Shown filling its screen; the restored frame is where it returns when it is restored.
    if (state.maximized.value_or(false))
        setWindowState(windowState() | Qt::WindowMaximized);
    // Leaves 400 pixels for the content but lets the sidebar have at least 170. In a window 760
    // wide the limit is 360, so a saved width of 500 becomes 360; at 1120 the limit is 720 and 500
    // stays.
    sidebarWidth_ = std::min(sidebarWidth_, std::max(double(width()) - 400, 170.0));
    buildToolbar();
    // Installed on the application, so eventFilter sees the events of other windows too and has to
    // check which object it is given.
    qApp->installEventFilter(this);
    wireSidebar();
    pane().wireLocationBar();

    // The selection and search come from the tab's history and are handed to the pane before the
    // load below starts.
    pane().keepSelection(tabSet().activeTab().history.current().selection);
    pane().restoreSearch();
    sidebar_->update(app_.bookmarks().items());
    tabSet().rebuildTabs();
    pane().applyPreferences();
    pane().load();
    // The content gets the rest of the width, never less than 1. showEvent repeats this, because
    // the splitter has no final size until the window is shown.
    split_->setSizes({int(sidebarWidth_), std::max(width() - int(sidebarWidth_), 1)});
    updateOperationSummary();
    // Appended last: until it is activated, a new window ranks behind those already open.
    activationOrder().push_back(this);
}

// Repeats part of finishClose for a window destroyed without having been closed. Removing the
// event filter or cleaning up the drag a second time does no harm, since the drag is looked up
// afresh and Qt ignores a filter that is not installed.
BrowserWindow::~BrowserWindow() {
    std::erase(activationOrder(), this);
    if (auto* drag = TabDragSession::current(); drag && drag->owner() == this)
        TabDragSession::cleanUpCurrent();
    // Focus moves while the base class tears the window down: the menu must not look at it.
    menuRefresh_ = nullptr;
    // From here on the filter would reach a half-destroyed window, as it uses the pane and the tab
    // set.
    qApp->removeEventFilter(this);
    QObject::disconnect(qApp, nullptr, this, nullptr);
    pane().stopPathCompletion();
}

// Lays out the sidebar on the left and, on the right, a column of tab bar, file area and status
// line. The widgets belong to their Qt parents; the members keep plain pointers to them.
void BrowserWindow::buildViews() {
    split_ = new QSplitter(Qt::Horizontal, this);
    split_->setObjectName("split");
    split_->setChildrenCollapsible(false);
    split_->setHandleWidth(1);
    sidebar_ = new Sidebar(split_);
    sidebar_->setMinimumWidth(170);
    sidebar_->mainMenu()->setHandler([this] {
        QMenu* menu = mainMenu();
        // The menu is made anew for each click and deletes itself when closed.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        auto* button = sidebar_->mainMenu();
        menu->popup(button->mapToGlobal(QPoint(0, button->height() + 4)));
    });

    auto* content = new QWidget(split_);
    content->setObjectName("content");
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    tabSet().buildTabBar(content);
    pin(tabSet().tabStrip(), tabSet().tabBar(), 4);
    column->addWidget(tabSet().tabBar());

    auto* fileArea = new QWidget(content);
    fileArea->setObjectName("fileAreaContainer");
    pane().buildFiles(fileArea);
    // The empty state stands over the views: it is placed whenever the area or it changes.
    pane().emptyState().installEventFilter(this);
    column->addWidget(fileArea, 1);
    StatusLine* statusLine = &pane().buildStatusLine(this);
    // The status line's buttons go through perform, so they take the same path as the menu
    // commands for these actions.
    connect(statusLine->cancelExternalSelectionButton(), &QPushButton::clicked, this,
            [this] { perform(Action::cancelExternalSelections); });
    connect(statusLine->observationButton(), &QPushButton::clicked, this,
            [this] { perform(Action::refresh); });
    connect(statusLine->stopLoadingButton(), &QPushButton::clicked, this,
            [this] { perform(Action::stopLoading); });
    column->addWidget(statusLine);

    // Both widgets already have the splitter as parent; adding them explicitly fixes sidebar as
    // index 0 and content as index 1, on which the stretch factors and both setSizes calls rely.
    split_->addWidget(sidebar_);
    split_->addWidget(content);
    // Stretch 0 against 1 keeps the sidebar's width when the window is resized and gives the
    // difference to the content.
    split_->setStretchFactor(0, 0);
    split_->setStretchFactor(1, 1);
    connect(split_, &QSplitter::splitterMoved, this, [this] {
        // sidebarWidth reports the real width only while the window is visible, so there is
        // nothing new to save before that.
        if (isVisible())
            app_.persist();
    });
    setCentralWidget(split_);

    pane().wireFiles();
}

// What the sidebar asks of the window. The sidebar owns it and may outlive the window: what
// acts on the window first asks whether it is still there; bookmarks are the application's.
class BrowserWindow::SidebarAnswers final : public SidebarHost {
public:
    // The application is kept as its own reference, so calls that don't need the window can use it
    // without touching `window_` after the window has gone.
    SidebarAnswers(BrowserWindow& window, AliveToken alive)
        : window_(window), app_(window.app_), alive_(std::move(alive)) {}

    void navigate(const Location& location) override {
        if (!alive_.expired())
            window_.pane().navigate(location);
    }
    void openTab(const Location& location) override {
        if (!alive_.expired())
            window_.tabSet().addTab(location);
    }
    void openWindow(const Location& location) override { app_.newWindow(location); }
    void properties(const std::string& path) override {
        if (!alive_.expired())
            window_.commands().properties().lookupProperties(path);
    }
    // Looks the bookmark up for its current name and asks for a new one. An unknown id opens
    // nothing.
    void renameBookmark(const Uuid& id) override {
        if (alive_.expired())
            return;
        for (const auto& bookmark : app_.bookmarks().items())
            if (bookmark.id == id) {
                // The sheet answers later, so the callback copies the token and the id instead of
                // relying on the bookmark reference, which is valid only during this loop.
                window_.askName(L("Rename Bookmark"), bookmark.name, L("Rename"),
                                [this, alive = alive_, id](std::string name) {
                                    if (alive.expired())
                                        return;
                                    // A refused name arrives as an exception and is shown to the
                                    // user rather than escaping into the sheet's callback.
                                    try {
                                        app_.bookmarks().rename(id, name);
                                    } catch (const std::exception& error) {
                                        window_.showError(error.what());
                                    }
                                });
                return;
            }
    }
    void reorderBookmark(const Uuid& id, const Uuid& before) override {
        app_.bookmarks().reorder(id, before);
    }
    void removeBookmark(const Uuid& id) override { app_.bookmarks().remove(id); }
    Qt::DropAction dropOperation(const QMimeData& data, const Location& location,
                                 bool accepting) override {
        // IgnoreAction tells Qt that the drop is not accepted.
        if (alive_.expired())
            return Qt::IgnoreAction;
        return window_.commands().drops().dropOperation(location, data, std::nullopt, accepting);
    }
    void filesDropped(const std::vector<std::string>& paths, const Location& at,
                      Qt::DropAction operation) override {
        if (!alive_.expired())
            window_.commands().drops().dropped(paths, at, operation);
    }
    void showOperations() override {
        if (!alive_.expired())
            window_.showOperationDetails();
    }

private:
    BrowserWindow& window_;
    AppDelegate& app_;
    AliveToken alive_;
};

// The sidebar takes ownership of the answers object; the window keeps no pointer to it.
void BrowserWindow::wireSidebar() {
    sidebar_->setHost(std::make_unique<SidebarAnswers>(*this, weak()));
}

// Applies a saved frame in three steps: reject unusable numbers, raise the size to the minimum,
// then fit it to a screen. Without a usable frame the window keeps its size and is centred on the
// primary screen.
void BrowserWindow::restoreFrame(const std::string& text) {
    const auto frame = WindowFrame::parse(text);
    // The finite check comes first because NaN fails every comparison and could not be rounded to
    // an integer below. The bound of 100000 keeps the later integer arithmetic far from overflow.
    const auto usable = [](const Rect& r) {
        for (double v : {r.x, r.y, r.width, r.height})
            if (!std::isfinite(v) || std::abs(v) > 100000)
                return false;
        return r.width >= 100 && r.height >= 100;
    };
    if (!frame || !usable(*frame)) {
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            move(area.center() - QPoint(width() / 2, height() / 2));
        }
        return;
    }
    // The window system's own coordinates: logical, from the top left of the desktop, so a
    // frame saved at another scale factor keeps its corner and is kept on a screen.
    Rect topLeft = *frame;
    // A frame can pass the check above and still be too small: one of 100 by 100 becomes 760 by
    // 450.
    topLeft.width = std::max(topLeft.width, minimumWidth);
    topLeft.height = std::max(topLeft.height, minimumHeight);
    QRect wanted(int(std::lround(topLeft.x)), int(std::lround(topLeft.y)),
                 int(std::lround(topLeft.width)), int(std::lround(topLeft.height)));
    const QScreen* target = QGuiApplication::primaryScreen();
    // Takes the first screen the frame touches, not the one it overlaps most. A frame that touches
    // none, as after a monitor was unplugged, goes to the primary screen.
    for (const QScreen* screen : QGuiApplication::screens())
        if (screen->availableGeometry().intersects(wanted)) {
            target = screen;
            break;
        }
    if (target) {
        const QRect area = target->availableGeometry();
        // Size is limited before position, since clamp needs its lower bound not to exceed its
        // upper one, which holds once the window is no larger than the area.
        wanted.setWidth(std::min(wanted.width(), area.width()));
        wanted.setHeight(std::min(wanted.height(), area.height()));
        // QRect's right edge is left + width - 1, hence the + 1. In an area from 0 to 1919, a
        // window 1120 wide may start at 1919 - 1120 + 1 = 800 at most, so a saved left of 1500
        // becomes 800.
        wanted.moveLeft(std::clamp(wanted.left(), area.left(), area.right() - wanted.width() + 1));
        wanted.moveTop(std::clamp(wanted.top(), area.top(), area.bottom() - wanted.height() + 1));
    }
    setGeometry(wanted);
    // Recorded here because the constructor may maximise the window next, and keepNormalFrame
    // ignores a maximised one.
    normalFrame_ = wanted;
}

void BrowserWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Done on the first show alone, so that hiding and showing the window again keeps a width the
    // user has dragged.
    if (!sidebarSettled_) {
        sidebarSettled_ = true;
        split_->setSizes({int(sidebarWidth_), std::max(width() - int(sidebarWidth_), 1)});
    }
}

// Gives the frame in the form restoreFrame parses, or an empty text while the window is hidden.
std::string BrowserWindow::frameText() const {
    if (!isVisible())
        return {};
    // A maximised window keeps the frame it had before, to return to it.
    QRect g = geometry();
    // Qt's own normal geometry serves when no unmaximised frame has been recorded yet.
    if (isMaximized())
        g = normalFrame_.isEmpty() ? normalGeometry() : normalFrame_;
    return WindowFrame::text(
        Rect{double(g.x()), double(g.y()), double(g.width()), double(g.height())});
}

// Until the first show, and whenever the window is hidden, the splitter's widths are not to be
// relied on, so the width the window was restored with is given.
double BrowserWindow::sidebarWidth() const {
    return sidebarSettled_ && isVisible() ? sidebar_->width() : sidebarWidth_;
}

WindowState BrowserWindow::capture() {
    // Comes first because the tabs are read on the next line and must already hold the pane's
    // current navigation state.
    pane().saveNavigation();
    return SessionRestore::window(tabSet().tabs(), tabSet().active(), frameText(), sidebarWidth(),
                                  isVisible() && isMaximized());
}

// Returns at once: open() does not wait for an answer. The alert is window-modal and a direct
// child, so hasSheet counts it while it is visible, and it deletes itself when closed.
void BrowserWindow::showError(const std::string& message) {
    auto* alert = new QMessageBox(
        QMessageBox::Warning, QString::fromStdString(L("Unable to complete action")),
        QString::fromStdString(L("Unable to complete action")), QMessageBox::Ok, this);
    alert->setObjectName("errorAlert");
    alert->setInformativeText(QString::fromStdString(message));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    alert->open();
}

void BrowserWindow::askName(const std::string& title, const std::string& value,
                            const std::string& action, std::function<void(std::string)> done) {
    NameSheet::open(this, title, value, action, std::move(done));
}

void BrowserWindow::enqueue(Job job) {
    app_.enqueue(std::move(job), this);
}

bool BrowserWindow::isOpen() const {
    return app_.isWindow(this);
}

// A sheet is a visible modal dialog directly under this window. Modeless dialogs, and dialogs
// nested in other widgets, don't count.
bool BrowserWindow::hasSheet() const {
    for (const auto* dialog : findChildren<QDialog*>(Qt::FindDirectChildrenOnly))
        if (dialog->isVisible() && dialog->windowModality() != Qt::NonModal)
            return true;
    return false;
}

void BrowserWindow::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    // A refused close must leave the window working, so nothing is torn down before the base class
    // has accepted the event.
    if (!event->isAccepted())
        return;
    finishClose();
    app_.windowClosed(this);
}

// Ends everything that could still act on the window: drags, choosers, overview, dialogs, loads,
// deferred commands and lookups. It runs once.
void BrowserWindow::finishClose() {
    if (closing_)
        return;
    // Set before the steps below, so that whatever they trigger already sees closing() as true.
    closing_ = true;
    pane().locationBar()->cancelDropHover();
    commands().external().close();
    if (auto* chooser = commands().transfers().destinationChooser())
        chooser->cancelChooser();
    if (auto* drag = TabDragSession::current(); drag && drag->owner() == this)
        TabDragSession::cleanUpCurrent();
    qApp->removeEventFilter(this);
    if (auto* overview = tabSet().tabOverview())
        overview->dismiss();
    // findChildren returns its own list, so a dialog that leaves the window while closing does not
    // disturb the loop.
    for (auto* dialog : findChildren<QDialog*>(Qt::FindDirectChildrenOnly))
        dialog->close();
    if (operationPopover_)
        operationPopover_->close();
    // Cancelling comes after the dialogs are closed, so a request made by a closing dialog is also
    // caught.
    pane().cancelLoading();
    commands().selection().cancelPagedActions();
    itemLookup_.cancel(app_.client());
}

void BrowserWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    keepNormalFrame();
    app_.persist();
}

void BrowserWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    keepNormalFrame();
    app_.persist();
}

// Called for moves and resizes alike. While the window is maximised, full screen or minimised its
// geometry is not the one to return to, so the last normal frame is kept.
void BrowserWindow::keepNormalFrame() {
    if (!(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)))
        normalFrame_ = geometry();
}

void BrowserWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // The event arrives for losing activation too; isActiveWindow lets through the gain alone.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        auto& order = activationOrder();
        // Erasing first keeps a window from appearing twice: with A, B, C in the list, activating
        // C gives C, A, B.
        std::erase(order, this);
        order.insert(order.begin(), this);
    }
}

// Defers the refresh to the end of the turn. A key press may need it sooner, in which case
// eventFilter clears the flag and refreshes at once.
void BrowserWindow::scheduleMenuValidation() {
    onceThisTurn(*this, menuValidationPending_, [this] { refreshMenus(); });
}

void BrowserWindow::scheduleOperationSummary() {
    onceThisTurn(*this, operationSummaryPending_, [this] { updateOperationSummary(); });
}

// Returning true swallows the event. The early cases act and fall through, so the watched widget
// still gets its event; the search keys and the handled clicks are swallowed.
bool BrowserWindow::eventFilter(QObject* watched, QEvent* event) {
    // Sent to the focused widget before a key is matched against the shortcuts.
    if (event->type() == QEvent::ShortcutOverride && std::exchange(menuValidationPending_, false))
        refreshMenus();
    // A change to the surrounding area is answered directly, whereas a change to one of the parts
    // below is queued.
    if (watched == &pane().emptyState().area() &&
        (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
        pane().layoutEmptyState();
    // Shown, or given a new text while shown: placed anew once the change is complete.
    if (pane().emptyState().isPart(watched) &&
        (event->type() == QEvent::Show || event->type() == QEvent::LayoutRequest))
        QMetaObject::invokeMethod(
            this, [this] { pane().layoutEmptyState(); }, Qt::QueuedConnection);
    if (watched == pane().searchBar().field() && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Swallowed here, so Escape in the search field closes the search and does not reach
        // keyPressEvent, which would stop a running load first.
        if (key == Qt::Key_Escape) {
            pane().searchBar().close();
            return true;
        }
        if (key == Qt::Key_Down) {
            pane().searchBar().moveDown();
            return true;
        }
    }
    // Below this line the event is known to be a button press, which is what allows the cast to
    // QMouseEvent.
    if (event->type() != QEvent::MouseButtonPress)
        return QMainWindow::eventFilter(watched, event);
    auto* widget = qobject_cast<QWidget*>(watched);
    auto* mouse = static_cast<QMouseEvent*>(event);
    // The filter sees presses in dialogs and other windows, and on objects that are not widgets;
    // those, and left clicks, pass through untouched.
    if (!widget || widget->window() != this ||
        (mouse->button() != Qt::RightButton && mouse->button() != Qt::MiddleButton))
        return QMainWindow::eventFilter(watched, event);
    // The press may be on any nested child, so its global point is mapped to window coordinates,
    // the ones the button frames below use.
    const QPoint position = mapFromGlobal(mouse->globalPosition().toPoint());
    if (pane().locationBar()->handleContextEvent(this, position, mouse->button(),
                                                 mouse->modifiers()))
        return true;
    // A right click on Back or Forward shows the history list and a middle click opens that step
    // in a tab. A button that is missing or disabled is skipped, so the press goes on to the base
    // class.
    for (const auto& [name, back] : {std::pair{"back", true}, std::pair{"forward", false}}) {
        const auto found = toolbarButtons_.find(name);
        if (found == toolbarButtons_.end() || !found->second->isEnabled())
            continue;
        auto* button = found->second;
        const QRect frame(button->mapTo(this, QPoint(0, 0)), button->size());
        if (!frame.contains(position))
            continue;
        if (mouse->button() == Qt::RightButton)
            static_cast<HistoryButton*>(button)->showHistory(mouse->globalPosition().toPoint());
        else
            tabSet().openHistoryInTab(back);
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

// Asks a worker about one path and hands the item to `completion`. Without a failure handler the
// message appears in this window, provided it still exists.
void BrowserWindow::lookupItem(Service service, const std::string& path,
                               std::function<void(FileItem)> completion,
                               std::function<void(const std::string&)> failed) {
    auto alive = weak();
    if (!failed)
        failed = [this, alive](const std::string& message) {
            if (!alive.expired())
                showError(message);
        };
    // A refresh of the folder on show keeps the answer; going elsewhere drops it.
    itemLookup_.start(
        app_.client(), WorkerRequest::make(service, path),
        [this, alive, tab = tabSet().activeTab().id, location = tabSet().location()] {
            // Tab and location are captured when the request starts. Both are compared, since two
            // tabs may show the same location and one tab may move to another.
            return !alive.expired() && tabSet().activeTab().id == tab &&
                   tabSet().location() == location;
        },
        std::move(completion), std::move(failed));
}

void BrowserWindow::dropStaleLookup() {
    itemLookup_.cancelIfStale(app_.client());
}

// Does one thing at a time and returns whether it did any: with a load running and the search
// open, the first Escape stops the load and the next closes the search.
bool BrowserWindow::cancelOperation() {
    if (pane().isLoading()) {
        pane().stopLoading();
        return true;
    }
    if (pane().searchBar().visible()) {
        pane().searchBar().cancelDebounce();
        pane().searchBar().close();
        return true;
    }
    return false;
}

void BrowserWindow::keyPressEvent(QKeyEvent* event) {
    // Escape with a modifier, or with nothing to cancel, goes to the base class.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier &&
        cancelOperation()) {
        event->accept();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

} // namespace ferrowin
