/*
 * Runs the application from launch to quit: it opens the saved state, builds the operation queue,
 * opens windows, routes outside paths, dialogs and queue events to them, and saves the session.
 * Startup and shutdown are coroutines whose steps depend on their order, and the store and the
 * queue appear only partway through startup, so many methods first test for them. Work that can
 * resume late carries an AliveToken and asks it before touching the delegate. The terminating_
 * flag, once set, stops new saves and windows from outside paths, and shutdown then writes the
 * session captured at that moment.
 */
#include "App/AppDelegate.hpp"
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
#include "Browser/Sidebar.hpp"

#include "App/BrowserWindow.hpp"
#include "App/PermissionMappingAlert.hpp"
#include "App/PreferencesWindow.hpp"
#include "App/TabDragSession.hpp"
#include "Launch/WorkerLaunchPolicy.hpp"
#include "Model/ApplicationIdentifier.hpp"
#include "Model/FailureText.hpp"
#include "Model/Localization.hpp"
#include "Model/PathHelpers.hpp"
#include "Model/ServiceError.hpp"
#include "Platform/CodeIdentity/CodeIdentity.hpp"
#include "Platform/UserFolders/HomeFolder.hpp"
#include "Services/Installation.hpp"
#include "Session/SessionRestore.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace ferrowin {
namespace {

const platform::Logger appLogger(applicationIdentifier, "application");

// The pause between a change to the windows and the write of the session; changes made within it
// end up in the same capture.
constexpr auto sessionDelay = std::chrono::milliseconds(250);

std::string describe(std::exception_ptr error) {
    return failureText(error, "Unknown error");
}

// Turns a pending cancellation into the exception that unwinds the calling coroutine. It is
// awaited after steps such as loadSaved, which may finish normally although a cancel arrived while
// they ran.
Awaitable<void> checkCancellation() {
    const bool stop = co_await cancellationRequested();
    if (stop)
        throwCancelled();
    co_return;
}

// A saved value; nothing when it is missing or cannot be read. Cancellation goes on.
template <typename T>
Awaitable<std::optional<T>> loadSaved(StateStore& store, std::string key) {
    // A missing or unreadable value must not stop the launch, so callers add their own default
    // with value_or. Cancellation is the exception that has to pass, or a cancelled startup would
    // carry on with defaults as if nothing had been saved.
    try {
        co_return co_await store.load<T>(std::move(key));
    } catch (...) {
        if (isCancellation(std::current_exception()))
            throw;
    }
    co_return std::nullopt;
}

// The preferences as stored, read field by field: a value that lacks some fields keeps their
// defaults instead of being dropped whole, and the repair then brings each into its domain.
struct StoredPreferences : Preferences {
    template <class M, class C>
    static constexpr auto relaxed(const json::Field<Preferences, M, C>& f) {
        // A pointer to a member of the base converts implicitly to one of the derived class, so
        // the field descriptions of Preferences serve this type without being listed again. Only
        // the presence changes, and only from required to defaulted.
        M StoredPreferences::*member = f.member;
        return json::Field<StoredPreferences, M, C>{
            f.key, member,
            f.presence == json::Presence::required ? json::Presence::defaulted : f.presence};
    }
    static constexpr auto jsonFields() {
        // Unpacks the tuple of field descriptions and builds a new one from the relaxed copies, in
        // the same order. A field added to Preferences is therefore picked up here by itself.
        return std::apply([](const auto&... f) { return std::tuple{relaxed(f)...}; },
                          Preferences::jsonFields());
    }
};

// Widgets below an alert's texts and above its buttons, in the texts' column. QMessageBox lays
// itself out anew on every change of its parts, so they are placed once its texts are set.
void addAccessory(QMessageBox& alert, std::initializer_list<QWidget*> widgets) {
    // The three parts are looked up inside Qt's own layout, the text label by the object name Qt
    // gives it. If one is not found the function leaves the alert as it was, so it still opens and
    // can be answered.
    auto* grid = qobject_cast<QGridLayout*>(alert.layout());
    auto* buttons = alert.findChild<QDialogButtonBox*>();
    auto* text = alert.findChild<QLabel*>("qt_msgbox_label");
    if (!grid || !buttons || !text)
        return;
    int row, column, rows, columns, textRow, textColumn;
    grid->getItemPosition(grid->indexOf(buttons), &row, &column, &rows, &columns);
    grid->getItemPosition(grid->indexOf(text), &textRow, &textColumn, &rows, &rows);
    // Takes the button box out of the layout without deleting it, which frees its row. With
    // buttons in row 2 and the text in column 2 of 3, the stack gets row 2 from column 2 with a
    // span of 3 - 2 = 1, and the buttons return in row 3 with their old column and span.
    grid->removeWidget(buttons);
    auto* stack = new QVBoxLayout;
    stack->setSpacing(8);
    for (auto* widget : widgets)
        stack->addWidget(widget);
    grid->addLayout(stack, row, textColumn, 1, grid->columnCount() - textColumn);
    grid->addWidget(buttons, row + 1, column, 1, columns);
}

} // namespace

// The queue's events for the delegate, dropped once the delegate is gone.
class AppDelegate::QueueEvents final : public OperationObserver {
public:
    // The queue holds this observer through a shared pointer and may outlive the delegate. The
    // plain reference may therefore be used only after the token has been found unexpired, as each
    // callback does first.
    QueueEvents(AppDelegate& app, AliveToken alive) : app_(app), alive_(std::move(alive)) {}
    void queueChanged() override {
        if (!alive_.expired())
            app_.operationsChanged();
    }
    void jobCompleted(const Job& job) override {
        if (alive_.expired())
            return;
        // Walks a copy of the window list, so a window added or removed during a refresh does not
        // invalidate the loop.
        for (auto* window : std::vector(app_.windows_.all()))
            window->refreshAfterOperation(job);
        app_.registerOperationUndo(job);
    }
    void conflictArrived(Uuid id, const Conflict& conflict) override {
        if (!alive_.expired())
            app_.conflict(id, conflict);
    }

private:
    AppDelegate& app_;
    AliveToken alive_;
};

AppDelegate::AppDelegate(AppContext context) : context_(std::move(context)) {
    launchFailure_ = context_.launchFailure;
    // A gateway given in the context wins; otherwise one is built over the worker client. With
    // neither, the gateway stays null and is handed to the queue like that.
    if (!context_.gateway && context_.client)
        context_.gateway = std::make_shared<ClientGateway>(context_.client);
}

AppDelegate::~AppDelegate() {
    // Goes first: destroying this object disconnects the application signals tied to it, whose
    // handlers capture the delegate without a token.
    applicationWatch_.reset();
    if (fileDrops_)
        fileDrops_->cancel();
    updates_.stop();
    if (externalFileNavigation_)
        externalFileNavigation_->stop();
    // On a normal quit applicationShouldTerminate has already prepared the queue, so this covers
    // only a delegate destroyed without one.
    if (operations_ && !terminating_)
        operations_->prepareForShutdown();
    // Windows going now must not schedule saves that would outlive the delegate.
    terminating_ = true;
    // The copy keeps the loop valid if a window takes itself off the list while it is being
    // deleted.
    for (auto* window : std::vector(windows_.all()))
        delete window;
    delete preferencesWindow_;
}

// A policy that cannot be loaded does not throw out of here. The client is still created, with an
// empty policy, and the reason comes back as the second half of the pair, so the caller can report
// it once there is an interface to show it.
std::pair<std::shared_ptr<WorkerClient>, std::optional<std::string>>
AppDelegate::makeClient(asio::any_io_executor executor) {
    // Contents/MacOS/Ferrowin → Contents/Helpers/FerrowinWorker.
    const std::string helper =
        (std::filesystem::path(platform::ownExecutablePath()).parent_path().parent_path() /
         "Helpers" / "FerrowinWorker")
            .string();
    std::optional<WorkerLaunchPolicy> policy;
    std::optional<std::string> failure;
    try {
        policy = WorkerLaunchPolicy::loadRunningApp();
    } catch (...) {
        failure = describe(std::current_exception());
    }
    auto client = WorkerClient::create(std::move(executor), helper, 30.0, std::chrono::seconds(5),
                                       {}, std::move(policy));
    return {std::move(client), std::move(failure)};
}

// A lookup function in the context replaces the process environment completely: when it answers
// nothing, getenv is not asked. A variable that exists but is empty counts as set. The text is
// copied because the buffer behind getenv can change later.
std::optional<std::string> AppDelegate::environment(const char* name) const {
    if (context_.environment)
        return context_.environment(name);
    if (const char* value = std::getenv(name))
        return std::string(value);
    return std::nullopt;
}

namespace {

// An application task's failure is logged; its cancellation is its normal end.
std::function<Awaitable<void>()> logged(std::function<Awaitable<void>()> body) {
    // The captured body lives in this closure and not in the coroutine's frame, so the function
    // object has to stay alive until the coroutine has finished. The same holds for the coroutine
    // lambdas passed to startTask and detachTask.
    return [body = std::move(body)]() -> Awaitable<void> {
        try {
            co_await body();
        } catch (...) {
            if (!isCancellation(std::current_exception()))
                appLogger.error("Application task failed.");
        }
    };
}

} // namespace

// For work that must be cancellable: the caller keeps the returned handle. Failures end in the
// log, so a body that wants the user to know has to report them itself.
Task AppDelegate::startTask(std::function<Awaitable<void>()> body) {
    return Task::start(context_.main, logged(std::move(body)));
}

// Leaves no handle behind, so the delegate can neither cancel the work nor wait for it. Bodies
// passed here should own all they use, as the saves do by capturing the store and a copy of the
// value.
void AppDelegate::detachTask(std::function<Awaitable<void>()> body) {
    Task::detach(context_.main, logged(std::move(body)));
}

// Start-up.

void AppDelegate::applicationDidFinishLaunching() {
    // After a launch failure nothing else is set up: without a store newWindow does nothing, and
    // openURLs returns early for the same failure.
    if (launchFailure_) {
        if (context_.startupAlert)
            context_.startupAlert(*launchFailure_);
        return;
    }
    if (context_.scavengeListingCache)
        cleanup_.scavengeListingCache();
    // A context object for the connections below; they last exactly as long as it does, which lets
    // the destructor end them all by resetting one pointer.
    applicationWatch_ = std::make_unique<QObject>();
    // Qt reports more than two states. Everything other than active, such as inactive or hidden,
    // is treated as resigning, so that handler can run several times in a row.
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, applicationWatch_.get(),
                     [this](Qt::ApplicationState state) {
                         if (state == Qt::ApplicationActive)
                             applicationDidBecomeActive();
                         else
                             applicationDidResignActive();
                     });
    clipboard_.watch(applicationWatch_.get());
    QObject::connect(qApp, &QApplication::focusChanged, applicationWatch_.get(),
                     [this] { windows_.focusChanged(); });
    // The delegate may go while a step of its startup waits: the step still comes back once, so
    // each resumption asks the token before it reaches a member.
    startupTask_ = startTask([this, alive = alive_.token()]() -> Awaitable<void> {
        if (!alive.expired())
            co_await startupSequence(alive);
    });
}

Awaitable<void> AppDelegate::startupSequence(AliveToken alive) {
    // The order here carries the startup. Preferences come before the queue, which needs their
    // concurrency, and the queue is restored before any window opens, because windows enqueue jobs
    // into it. After each wait the cancellation and the token are checked again, as both may have
    // changed meanwhile.
    const std::string path = environment("TARNQUILL_APP_STATE").value_or(StateStore::defaultPath());
    std::shared_ptr<StateStore> store;
    try {
        StorageBootstrap bootstrap(context_.background, context_.background);
        store = co_await bootstrap.open(path);
    } catch (...) {
        if (!alive.expired() && !terminating_ && !isCancellation(std::current_exception()) &&
            context_.startupAlert)
            context_.startupAlert(describe(std::current_exception()));
        co_return;
    }
    // The store opened, but nobody wants it any more. It is closed here because it has not reached
    // store_, the only store that shutdown closes.
    if (alive.expired() || terminating_ || co_await cancellationRequested()) {
        co_await store->close();
        co_return;
    }
    // From here on store_ is set, which lets newWindow and the saves work. The queue follows
    // later, so code that needs jobs tests operations_ separately.
    store_ = store;
    notices_.keptState(store->keptAside());
    try {
        const auto preferences = co_await loadSaved<StoredPreferences>(*store, "preferences");
        co_await checkCancellation();
        if (alive.expired())
            co_return;
        if (preferences)
            preferences_ = *preferences;
        // Runs for defaults as well as for loaded values, so what the rest of startup reads has
        // been through the same repair. The assignment before it keeps just the Preferences part
        // of the loaded object.
        preferences_ = SessionRestore::preferences(preferences_);
        auto bookmarks = co_await loadSaved<std::vector<Bookmark>>(*store, "bookmarks");
        co_await checkCancellation();
        if (alive.expired())
            co_return;
        bookmarks_.restore(std::move(bookmarks).value_or(std::vector<Bookmark>{}));
        auto updateCheck =
            co_await loadSaved<UpdateCheckState>(*store, std::string(UpdateCheckState::storageKey));
        co_await checkCancellation();
        if (alive.expired())
            co_return;
        // The last argument picks the parent for update messages at the time it is called: the key
        // window, else the first visible one, else none. It captures the delegate, whose
        // destructor stops updates_.
        updates_.prepare(store_, std::move(updateCheck).value_or(UpdateCheckState{}),
                         preferences_.automaticUpdateChecks.value_or(
                             Installation::automaticUpdateChecksByDefault()),
                         [this]() -> QWidget* {
                             if (auto* key = windows_.key())
                                 return key;
                             for (auto* window : windows_)
                                 if (window->isVisible())
                                     return window;
                             return nullptr;
                         });

        operations_ = OperationController::create(context_.main, clock(), store_, context_.gateway);
        operations_->setConcurrency(preferences_.concurrency);
        AliveToken alive = alive_.token();
        // The observer is in place before restore runs, so changes reported during it already
        // reach the delegate. The local copy of the pointer then keeps the queue alive across the
        // wait even if the delegate goes.
        operations_->setObserver(std::make_shared<QueueEvents>(*this, alive));
        const auto operations = operations_;
        co_await operations->restore();
        co_await checkCancellation();
        if (alive.expired())
            co_return;
        // Has to follow restore, because the list of jobs that were already complete exists only
        // after it.
        if (context_.checkpointRoot)
            cleanup_.removeFinishedCheckpoints(*context_.checkpointRoot,
                                               operations->completedWhenRestored());

        auto saved = (co_await loadSaved<std::vector<WindowState>>(*store, "windows"))
                         .value_or(std::vector<WindowState>{});
        co_await checkCancellation();
        if (alive.expired())
            co_return;

        // The first match decides: a path from the environment, then the saved windows, then paths
        // already waiting from outside, then the home folder. In the first case the saved windows
        // are not opened, and newWindow schedules a save that replaces them in the store with the
        // new one.
        if (auto initial = environment("TARNQUILL_INITIAL_PATH")) {
            newWindow(Location::folder(*initial));
        } else if (!saved.empty()) {
            for (auto& state : saved) {
                // Restored windows are added directly and not through newWindow, which would
                // schedule a save of the state that has just been read.
                auto* window = new BrowserWindow(*this, std::move(state), defaultPagingThreshold);
                windows_.add(window);
                window->show();
            }
        } else if (externalFileNavigation().outstanding() == 0) {
            newWindow(Location::folder(platform::homeFolder()));
        } else {
            // The paths of the command line make the first window; home only when none opens.
            AliveToken alive = alive_.token();
            // The callback runs once the waiting paths have been dealt with. If they all failed
            // there is still no window, so home opens and the unavailable paths are told there.
            externalFileNavigation().whenDrained([this, alive] {
                if (!alive.expired() && windows_.empty() && !terminating_) {
                    newWindow(Location::folder(platform::homeFolder()));
                    notices_.tellUnavailablePaths(windows_.keyOrFirst());
                }
                notices_.tellKeptState(windows_.keyOrFirst());
            });
        }
        notices_.tellKeptState(windows_.keyOrFirst());
    } catch (...) {
        // A quit sets terminating_ before it cancels this task, so its cancellation ends here
        // without an alert.
        if (!alive.expired() && !terminating_ && context_.startupAlert)
            context_.startupAlert(describe(std::current_exception()));
        co_return;
    }
    // Comes after the first windows and the drain callback are in place, so outside paths meet a
    // finished setup. It is also what endIfIdleWithoutWindows waits for; until now an application
    // without windows does not quit.
    externalFileNavigation().setReady();
    if (!windows_.empty()) {
        windows_.all().front()->raise();
        windows_.all().front()->activateWindow();
    }
    updates_.start();
    co_return;
}

// Windows and the session.

void AppDelegate::newWindow(const Location& location) {
    // Without a store there are no loaded preferences to build a tab from, so the request is
    // dropped. The defaults are copied into the tab: later changes to the default view or sort key
    // affect new windows only.
    if (!store_)
        return;
    TabState tab = TabState::make(location);
    tab.view = preferences_.defaultView;
    tab.sort.key = preferences_.sort;
    tab.sort.ascending = true;
    tab.sort.foldersFirst = preferences_.foldersFirst;
    tab.showHidden = preferences_.showHidden;
    tab.zoom = preferences_.zoom;
    tab.columns = preferences_.columns;
    newWindow(SessionRestore::window({std::move(tab)}, 0, "", SessionRestore::defaultSidebarWidth));
}

void AppDelegate::newWindowCommand() {
    if (auto* key = windows_.key())
        newWindow(key->tabSet().newBrowsingLocation());
    else
        newWindow(Location::folder(platform::homeFolder()));
}

BrowserWindow* AppDelegate::newWindow(WindowState state, std::int64_t pagingThreshold) {
    auto* window = new BrowserWindow(*this, std::move(state), pagingThreshold);
    windows_.add(window);
    window->show();
    persist();
    return window;
}

void AppDelegate::reopen() {
    // Qt counts a minimized window as visible, so one of those is enough to prevent a new window.
    // Before the queue exists nothing opens either, since startup is about to open its own first
    // window.
    const bool visible = std::any_of(windows_.begin(), windows_.end(),
                                     [](const BrowserWindow* w) { return w->isVisible(); });
    if (!visible && operations_)
        newWindowCommand();
}

void AppDelegate::openURLs(const std::vector<std::string>& urls) {
    if (terminating_ || launchFailure_)
        return;
    if (urls.empty()) {
        // A second launch without paths: a window in this instance.
        reopen();
        if (!windows_.empty()) {
            windows_.all().back()->raise();
            windows_.all().back()->activateWindow();
        }
        return;
    }
    // Only hands the paths over. They may arrive before startup has finished and are shown through
    // showExternalLocation later.
    externalFileNavigation().enqueue(urls);
}

void AppDelegate::windowClosed(BrowserWindow* window) {
    // The window leaves the list first, so neither the session nor the emptiness test below counts
    // it. Closing the only window thus saves an empty session, and the next launch opens the home
    // folder.
    windows_.remove(window);
    persist();
    endIfIdleWithoutWindows();
}

void AppDelegate::endIfIdleWithoutWindows() {
    if (!windows_.empty() || terminating_ || !externalFileNavigation_ ||
        !externalFileNavigation_->ready())
        return;
    // Work that is waiting, running or held by a conflict keeps the application alive without
    // windows. Each queue change calls this again, so it ends once the last such job has settled.
    if (operations_)
        for (const auto& job : operations_->jobs())
            if (job.state == JobState::queued || job.state == JobState::running ||
                job.state == JobState::conflict)
                return;
    applicationShouldTerminate();
}

std::vector<WindowState> AppDelegate::captureSession() {
    std::vector<WindowState> session;
    for (auto* window : windows_)
        session.push_back(window->capture());
    return session;
}

// Schedules a save instead of writing at once. The session is captured after the delay: a tab
// opened 100 ms after the call is still part of it.
void AppDelegate::persist() {
    if (!store_ || terminating_)
        return;
    // The task may first run after the delegate has gone (a cancel before its start is lost).
    AliveToken alive = alive_.token();
    persistenceTask_ = startTask([this, alive]() -> Awaitable<void> {
        if (alive.expired())
            co_return;
        try {
            // A cancelled sleep is swallowed, because co_await is not allowed inside a catch
            // block; the check after it then ends the task without saving.
            co_await clock().sleepFor(sessionDelay);
        } catch (...) {
            if (!isCancellation(std::current_exception()))
                throw;
        }
        if (alive.expired() || co_await cancellationRequested())
            co_return;
        co_await saveSession();
    });
}

Awaitable<void> AppDelegate::saveSession() {
    const auto session = captureSession();
    try {
        co_await store_->save(session, "windows");
    } catch (...) {
        appLogger.error("Session persistence failed: " + describe(std::current_exception()));
    }
    co_return;
}

// Quitting.

void AppDelegate::applicationShouldTerminate() {
    if (terminating_)
        return;
    // Set before anything is stopped, so whatever the steps below set off, such as a closing
    // window or another quit request, neither schedules a save nor starts a second shutdown.
    terminating_ = true;
    if (externalFileNavigation_)
        externalFileNavigation_->stop();
    updates_.stop();
    persistenceTask_.cancel();
    startupTask_.cancel();
    cleanup_.cancel();
    TabDragSession::cleanUpCurrent();
    for (auto* window : windows_) {
        window->pane().locationBar()->cancelDropHover();
        window->commands().external().close();
    }
    fileDrops().cancel();
    // Captured before loading is cancelled, so the saved state is that of the windows as the user
    // left them. The pending save was cancelled above; this copy is the one shutdown writes.
    auto session = captureSession();
    for (auto* window : windows_) {
        window->pane().cancelLoading();
        window->commands().selection().cancelPagedActions();
    }
    if (operations_)
        operations_->prepareForShutdown();
    shutdownTask_ = startTask([this, session = std::move(session)]() -> Awaitable<void> {
        co_await shutdown(session, alive_.token());
    });
}

// Each step resumes on another executor's answer: a delegate destroyed meanwhile (its cancel
// reaches a suspended step only when it resumes) is not touched again.
Awaitable<void> AppDelegate::shutdown(std::vector<WindowState> session, AliveToken alive) {
    // The worker client is shut down first and the store is closed last, because the session, the
    // queue and the update state all have a save to finish in it. A delegate without a store goes
    // straight on to quit.
    if (context_.client)
        co_await context_.client->shutdown();
    if (alive.expired())
        co_return;
    if (store_) {
        try {
            // A failed save is ignored on purpose of order: the remaining steps and the quit must
            // still run.
            co_await store_->save(session, "windows");
        } catch (...) {
        }
        if (alive.expired())
            co_return;
        if (operations_)
            co_await operations_->flush();
        if (alive.expired())
            co_return;
        co_await updates_.saved();
        if (alive.expired())
            co_return;
        co_await store_->close();
        if (alive.expired())
            co_return;
    }
    if (context_.quit)
        context_.quit();
    co_return;
}

// Operations.

const std::shared_ptr<MetadataScheduler>& AppDelegate::metadataScheduler() {
    if (!metadataScheduler_)
        metadataScheduler_ = std::make_shared<MetadataScheduler>(context_.main);
    return metadataScheduler_;
}

FileDropResolver& AppDelegate::fileDrops() {
    // Created at first use and then kept. Quitting and losing focus also come through here, so
    // they may create the resolver just to cancel it.
    if (!fileDrops_)
        fileDrops_ = std::make_unique<FileDropResolver>(context_.client,
                                                        MainThread{context_.main, context_.clock});
    return *fileDrops_;
}

// A window closed while its command was being prepared still gets its job: the user asked for
// it, and the Operations window shows it. The queue exists before the first window opens.
void AppDelegate::enqueue(Job job, BrowserWindow* window) {
    if (!operations_) {
        if (window)
            window->showError(L("Operation failed"));
        return;
    }
    // The owner is noted before the job enters the queue, so that a completion reported at once
    // already finds its window. A window no longer in the list is not recorded.
    if (isWindow(window))
        owners_.started(job.id, window);
    operations_->enqueue(std::move(job));
}

void AppDelegate::registerOperationUndo(const Job& job) {
    // Looks for the window that gets the undo entry. A recorded owner is final: if that window has
    // gone, no other takes its place. A file creation without one goes to the window holding the
    // tab that asked for it, and other jobs go to the active browser. With no window left, the job
    // is not registered for undo.
    const auto owned = owners_.take(job.id);
    BrowserWindow* window = nullptr;
    if (owned) {
        window = owned->data();
    } else if (job.kind == OperationKind::createFile) {
        for (auto* candidate : windows_)
            for (const auto& tab : candidate->tabSet().tabs())
                if (job.creationOwnerTabID && tab.id == *job.creationOwnerTabID && !window)
                    window = candidate;
    } else {
        window = activeBrowser();
    }
    if (window && isWindow(window))
        undo_.registerFor(job, *window);
}

void AppDelegate::applicationDidBecomeActive() {
    clipboard_.forgetIfReplaced();
    // False marks the check as automatic; the menu command passes true.
    updates_.check(false);
}

void AppDelegate::applicationDidResignActive() {
    if (TabDragSession::current())
        TabDragSession::cleanUpCurrent();
    for (auto* window : windows_)
        window->pane().locationBar()->cancelDropHover();
    fileDrops().cancel();
}

void AppDelegate::operationsChanged() {
    const auto& jobs = operations_->jobs();
    // Settled before the windows are touched, because the second loop needs the result: each
    // window's undo is blocked first and its menus are scheduled for validation afterwards, so
    // they see the new state.
    const bool undoPending = undo_.settle(jobs);
    // What each window shows of the queue, and what its menus allow, follows once per turn of
    // the event loop: a running job changes the queue at each of its reports.
    for (auto* window : windows_) {
        window->scheduleOperationSummary();
        window->commands().properties().propertiesOperationsChanged();
        window->pane().automaticRefresh().operationsChanged();
    }
    owners_.jobsChanged(jobs);
    for (auto* window : windows_) {
        window->fileUndoManager().blocked = undoPending;
        window->scheduleMenuValidation();
    }
    // Stays last, as it may begin quitting, which stops the panes and the queue used above.
    endIfIdleWithoutWindows();
}

void AppDelegate::conflict(Uuid id, const Conflict& conflict) {
    BrowserWindow* window = windows_.keyOrFirst();
    if (!window) {
        // With no window there is nobody to ask. A job left in conflict would also keep
        // endIfIdleWithoutWindows from ever ending the application, so it is cancelled.
        operations_->cancel(id);
        return;
    }
    AliveToken alive = alive_.token();
    // Conflicts about permissions get their own alert with other answers; when make returns
    // nothing, the question is about an existing name and is asked below.
    if (auto permission = PermissionMappingAlert::make(conflict, window)) {
        auto* alert = permission->alert;
        auto* applyToAll = permission->applyToAll;
        // Qt defers this deletion to the event loop, so the finished handler can still read the
        // buttons and the check box.
        alert->setAttribute(Qt::WA_DeleteOnClose);
        alert->setObjectName("conflictAlert");
        alert->setWindowModality(Qt::WindowModal);
        QObject::connect(alert, &QMessageBox::finished, [this, alive, id, alert, applyToAll] {
            if (alive.expired())
                return;
            ConflictReply reply;
            const auto* clicked = alert->clickedButton();
            // Only the button named finishMove lets the move go on. Another button, or an alert
            // closed without a click, is answered with cancel, so the job does not stay waiting.
            reply.action = clicked && clicked->objectName() == "finishMove"
                               ? "useDestinationPermissions"
                               : "cancel";
            reply.applyToAll = applyToAll->isEnabled() && applyToAll->isChecked();
            operations_->resolve(id, reply);
        });
        alert->open();
        return;
    }
    auto* alert = new QMessageBox(window);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setObjectName("conflictAlert");
    alert->setWindowModality(Qt::WindowModal);
    auto* applyToAll = new QCheckBox(alert);
    applyToAll->setObjectName("applyToAll");
    alert->setText(
        QString::fromStdString(L("“%@” already exists", lastPathComponent(conflict.destination))));
    alert->setInformativeText(QString::fromStdString(
        L("Replace the destination, choose a different name, or cancel this operation.")));
    auto* rename = alert->addButton(QString::fromStdString(L("Rename")), QMessageBox::AcceptRole);
    auto* replace =
        alert->addButton(QString::fromStdString(L("Replace")), QMessageBox::DestructiveRole);
    alert->addButton(QString::fromStdString(L("Cancel")), QMessageBox::RejectRole);
    // Return chooses Rename, the answer that leaves the existing item in place.
    alert->setDefaultButton(rename);
    auto* name = new QLineEdit(QString::fromStdString(conflict.proposed), alert);
    name->setObjectName("conflictName");
    name->setFixedWidth(330);
    applyToAll->setText(QString::fromStdString(L("Apply to all conflicts in this operation")));
    // Called after the texts and buttons are set, since a later change would make QMessageBox
    // rebuild its layout and lose the placement.
    addAccessory(*alert, {name, applyToAll});
    QObject::connect(
        alert, &QMessageBox::finished, [this, alive, id, alert, rename, replace, name, applyToAll] {
            if (alive.expired())
                return;
            ConflictReply reply;
            const auto* clicked = alert->clickedButton();
            // No click counts as cancel. The name is sent with every answer, though the field
            // starts with the proposed name and has a meaning for the user only with Rename.
            reply.action = clicked == rename ? "rename" : clicked == replace ? "replace" : "cancel";
            reply.name = name->text().toStdString();
            reply.applyToAll = applyToAll->isChecked();
            operations_->resolve(id, reply);
        });
    // Returns at once, so the queue and the other windows keep working while the question stands.
    // The answer arrives in the handler above, possibly after the delegate has gone, hence its
    // token.
    alert->open();
    name->setFocus();
}

// Application actions.

void AppDelegate::settings() {
    // The window is built once with the preferences of that moment and then reused. It reports
    // changes as a whole Preferences value.
    if (!preferencesWindow_) {
        AliveToken alive = alive_.token();
        preferencesWindow_ =
            new PreferencesWindow(preferences_, [this, alive](Preferences changed) {
                if (!alive.expired())
                    preferencesChanged(std::move(changed));
            });
    }
    preferencesWindow_->showWindow();
}

void AppDelegate::checkForUpdates() {
    if (!store_)
        return;
    // The messages of a check need a visible window as their parent, so one is opened first when
    // there is none.
    if (std::none_of(windows_.begin(), windows_.end(),
                     [](const BrowserWindow* window) { return window->isVisible(); }))
        newWindowCommand();
    updates_.check(true);
}

void AppDelegate::preferencesChanged(Preferences preferences) {
    preferences_ = preferences;
    updates_.setAutomaticChecksEnabled(
        preferences.automaticUpdateChecks.value_or(Installation::automaticUpdateChecksByDefault()));
    if (operations_) {
        operations_->setConcurrency(preferences.concurrency);
        // Asks the queue to look at its waiting jobs again, because a raised limit may leave room
        // for more of them now.
        operations_->schedule();
    }
    for (auto* window : windows_) {
        // Only the active tab of each window follows at once; the other tabs keep their settings.
        // The default view and sort key are left alone here, as they apply to new windows.
        auto& tab = window->tabSet().activeTab();
        tab.sort.foldersFirst = preferences.foldersFirst;
        tab.showHidden = preferences.showHidden;
        tab.columns = preferences.columns;
        tab.zoom = preferences.zoom;
        window->pane().applyPreferences();
    }
    saveDetached(std::move(preferences), "preferences");
}

void AppDelegate::rememberArchiveFormat(ArchiveFormat format) {
    preferences_.archiveFormat = format;
    // An open preferences window has its own copy. Without this call its next change would hand
    // back the old format and overwrite the one just remembered.
    if (preferencesWindow_)
        preferencesWindow_->setArchiveFormat(format);
    saveDetached(preferences_, "preferences");
}

template <class T>
void AppDelegate::saveDetached(T value, std::string key) {
    if (!store_)
        return;
    // The task owns the store pointer and the moved value and does not capture the delegate, so it
    // can finish after the delegate has gone. A failed save is dropped without a message.
    auto store = store_;
    detachTask([store, value = std::move(value), key = std::move(key)]() -> Awaitable<void> {
        try {
            co_await store->save(value, key);
        } catch (...) {
        }
    });
}

void AppDelegate::showOperations() {
    BrowserWindow* window = windows_.keyOrFirst();
    if (window)
        window->showOperationDetails();
}

ExternalFileNavigation& AppDelegate::externalFileNavigation() {
    if (!externalFileNavigation_) {
        // A lookup from the context takes precedence. The fallback captures the client pointer by
        // value, so it does not depend on the delegate.
        auto lookup = context_.lookup;
        if (!lookup) {
            auto client = context_.client;
            lookup = [client](std::string path) {
                return ExternalFileNavigation::metadata(std::move(path), client);
            };
        }
        AliveToken alive = alive_.token();
        externalFileNavigation_ = std::make_shared<ExternalFileNavigation>(
            context_.main, std::move(lookup),
            [this, alive](const ExternalNavigation::Destination& destination) {
                if (!alive.expired())
                    showExternalLocation(destination);
            });
        externalFileNavigation_->unavailable =
            [this, alive](const std::string& path, const std::optional<std::string>& failure) {
                if (alive.expired() || terminating_)
                    return;
                // The failure is noted before the window is asked to tell it, so paths that fail
                // one after another can be gathered in the notices.
                notices_.unavailable(path, failure);
                notices_.tellUnavailablePaths(windows_.keyOrFirst());
            };
    }
    return *externalFileNavigation_;
}

void AppDelegate::showExternalLocation(const ExternalNavigation::Destination& destination) {
    if (terminating_ || !store_)
        return;
    // Prefers the key window, then the last one in the list, and opens a new one only when there
    // are none.
    BrowserWindow* window = windows_.key();
    if (!window && !windows_.empty())
        window = windows_.all().back();
    if (!window) {
        newWindow(Location::folder(destination.folder));
        if (windows_.empty())
            return;
        window = windows_.all().back();
    } else {
        const auto& tabs = window->tabSet().tabs();
        // Folders match by equal path text, so the same folder reached by another spelling or
        // through a link gets a tab of its own.
        auto match = std::find_if(tabs.begin(), tabs.end(), [&](const TabState& tab) {
            const auto& location = tab.history.current().location;
            return location.isFolder() && location.folderPath() == destination.folder;
        });
        if (match != tabs.end()) {
            // The tab is switched first because the pane works on the active one; navigating then
            // shows the folder anew even if the tab was already there.
            window->tabSet().switchTab(match->id);
            window->pane().navigate(Location::folder(destination.folder));
        } else {
            window->tabSet().addTab(Location::folder(destination.folder));
        }
    }
    // Hidden files are switched on when the destination needs them and are not switched off
    // otherwise, so the user's own choice in the tab survives.
    if (destination.showHidden && !window->tabSet().activeTab().showHidden) {
        window->tabSet().activeTab().showHidden = true;
        window->pane().load();
    }
    std::set<std::string> selection;
    if (destination.selectedFile)
        selection.insert(*destination.selectedFile);
    // Set after the folder has been chosen. Without a selected file the set is empty, which clears
    // what was selected in a reused tab.
    window->pane().setSelection(std::move(selection), destination.selectedFile);
    window->show();
    window->raise();
    window->activateWindow();
    persist();
}

void AppDelegate::bookmarksChanged(const std::vector<Bookmark>& bookmarks) {
    // The sidebars follow even when there is no store to save to.
    for (auto* window : windows_)
        window->sidebar()->update(bookmarks);
    // The list is saved whole as it is now; the delegate may be gone when the save runs.
    if (!store_)
        return;
    auto store = store_;
    detachTask([store, bookmarks]() -> Awaitable<void> {
        try {
            co_await store->save(bookmarks, "bookmarks");
        } catch (...) {
        }
    });
}

} // namespace ferrowin
