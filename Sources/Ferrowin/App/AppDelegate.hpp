#pragma once
// The application's one owner of everything app-wide: the browser windows, the state store,
// the operation queue, the worker client, preferences, bookmarks and the queue of paths from
// outside. It runs the start-up sequence, saves the session a quarter of a second after the
// last change, hands jobs to the queue and registers their undo, and quits in order. Every
// member is confined to the main executor; its tasks await single calls on other executors.

#include "App/BookmarkList.hpp"
#include "App/BrowserWindows.hpp"
#include "App/ClipboardRecord.hpp"
#include "App/ClosedTabs.hpp"
#include "App/ExternalFileNavigation.hpp"
#include "App/FileDropResolver.hpp"
#include "App/LaunchCleanup.hpp"
#include "App/OperationOwners.hpp"
#include "App/OperationUndo.hpp"
#include "App/StartupNotices.hpp"
#include "App/UpdateCheck.hpp"
#include "Client/WorkerClient.hpp"
#include "Listing/MetadataEnrichment.hpp"
#include "Model/Preferences.hpp"
#include "Operations/OperationController.hpp"
#include "Operations/StateStore.hpp"
#include "Runtime/Alive.hpp"
#include "Runtime/Clock.hpp"
#include "Runtime/Task.hpp"
#include "Session/Bookmark.hpp"
#include "Session/WindowState.hpp"
#include "Thumbnails/ThumbnailCache.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ferrowin {

class BrowserWindow;
class PreferencesWindow;

// The rows a window's listing holds in memory before it pages them.
inline constexpr std::int64_t defaultPagingThreshold = 10000;

// What the delegate is built on; tests put virtual time, a fake worker gateway and their own
// alert and quit in.
struct AppContext {
    asio::any_io_executor main;
    // Where the store and the bootstrap run their statements.
    asio::any_io_executor background;
    Clock* clock = &Clock::system();
    std::shared_ptr<WorkerClient> client;
    // The launch policy's error, when it could not be loaded.
    std::optional<std::string> launchFailure;
    // The queue's way to its workers; the client when unset.
    std::shared_ptr<WorkerGateway> gateway;
    // The external queue's item lookup; a "metadata" request through the client when unset.
    ExternalFileNavigation::Lookup lookup;
    // Reads one environment variable.
    std::function<std::optional<std::string>(const char*)> environment;
    // Shows "Ferrowin could not start" with the text, then asks to terminate.
    std::function<void(const std::string&)> startupAlert;
    // The final reply to a termination request: the event loop ends.
    std::function<void()> quit;
    // Whether launching removes listing-cache folders whose owner is gone.
    bool scavengeListingCache = true;
    // The folder of the jobs' checkpoint folders, whose finished ones launching removes; none
    // is removed when unset.
    std::optional<std::string> checkpointRoot;
    // The update feed's latest version; the product web site, fetched on the background
    // executor, when unset.
    std::function<Awaitable<ReleaseVersion>()> updateFetch;
    // Whether an update notice may be shown now; the application being active when unset.
    std::function<bool()> updateNoticeAllowed;
    // The running version; this build's when unset.
    std::optional<std::string> version;
};

class AppDelegate {
public:
    explicit AppDelegate(AppContext context);
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // The helper client of a running application bundle and the launch failure, if any.
    static std::pair<std::shared_ptr<WorkerClient>, std::optional<std::string>>
    makeClient(asio::any_io_executor executor);

    // Start-up.
    void applicationDidFinishLaunching();
    // Opening windows and the session.
    void newWindow(const Location& location);
    void newWindowCommand();
    // A window of the state; its listings page past `pagingThreshold` rows (the application's
    // own windows keep the default, smaller ones show a paged folder with a few files).
    BrowserWindow* newWindow(WindowState state,
                             std::int64_t pagingThreshold = defaultPagingThreshold);
    void reopen();
    void openURLs(const std::vector<std::string>& urls);
    void persist();
    void windowClosed(BrowserWindow* window);
    // Quitting: the deferred answer to every termination request (menu, signal, session).
    void applicationShouldTerminate();

    // Operations: the job always joins the queue; the window, while it is open, is told of an
    // early failure and registers the undo.
    void enqueue(Job job, BrowserWindow* window);
    void operationsChanged();
    void conflict(Uuid id, const Conflict& conflict);

    // Undo and redo of finished operations.
    void registerOperationUndo(const Job& job);
    BrowserWindow* activeBrowser() const { return windows_.active(); }

    // Application actions.
    void checkForUpdates();
    // Forgets a cut when the clipboard changed since it was recorded.
    void applicationDidBecomeActive();
    void applicationDidResignActive();
    // What this application last wrote to the clipboard.
    ClipboardRecord& clipboard() noexcept { return clipboard_; }
    const ClipboardRecord& clipboard() const noexcept { return clipboard_; }
    void settings();
    void showOperations();
    void preferencesChanged(Preferences preferences);
    // The format Compress offers first next time, in the settings window too, saved.
    void rememberArchiveFormat(ArchiveFormat format);
    void showExternalLocation(const ExternalNavigation::Destination& destination);
    ExternalFileNavigation& externalFileNavigation();

    // The fields other parts read.
    const std::vector<BrowserWindow*>& windows() const noexcept { return windows_.all(); }
    const std::shared_ptr<StateStore>& store() const noexcept { return store_; }
    const std::shared_ptr<OperationController>& operations() const noexcept { return operations_; }
    const std::shared_ptr<WorkerClient>& client() const noexcept { return context_.client; }
    const Preferences& preferences() const noexcept { return preferences_; }
    BookmarkList& bookmarks() noexcept { return bookmarks_; }
    const std::optional<std::string>& launchFailure() const noexcept { return launchFailure_; }
    const std::set<Uuid>& pendingUndoJobs() const noexcept { return undo_.pendingJobs(); }
    bool terminating() const noexcept { return terminating_; }
    bool isWindow(const BrowserWindow* window) const { return windows_.contains(window); }
    PreferencesWindow* preferencesWindow() const noexcept { return preferencesWindow_; }
    Clock& clock() const noexcept { return *context_.clock; }
    // The application's one queue of details requests, made on first use.
    const std::shared_ptr<MetadataScheduler>& metadataScheduler();
    // The one judge of file drags over every window, made on first use.
    FileDropResolver& fileDrops();
    // The window that started each running job.
    const OperationOwners& operationOwners() const noexcept { return owners_; }
    // Decoded thumbnails and icons, shared by every window.
    const std::shared_ptr<ThumbnailCache>& thumbnailCache() const noexcept {
        return thumbnailCache_;
    }
    const asio::any_io_executor& backgroundExecutor() const noexcept { return context_.background; }
    const asio::any_io_executor& mainExecutor() const noexcept { return context_.main; }
    // The tabs closed in every window, for Reopen Closed Tab.
    ClosedTabs& closedTabs() noexcept { return closedTabs_; }

private:
    class QueueEvents;

    Awaitable<void> startupSequence(AliveToken alive);
    Awaitable<void> saveSession();
    Awaitable<void> shutdown(std::vector<WindowState> session, AliveToken alive);
    std::vector<WindowState> captureSession();
    std::optional<std::string> environment(const char* name) const;
    void endIfIdleWithoutWindows();
    void bookmarksChanged(const std::vector<Bookmark>& bookmarks);
    template <class T>
    void saveDetached(T value, std::string key);
    // Application tasks on the main executor, their failures logged.
    Task startTask(std::function<Awaitable<void>()> body);
    void detachTask(std::function<Awaitable<void>()> body);

    AppContext context_;
    UpdateCheck updates_{context_.main,        context_.background,          *context_.clock,
                         context_.updateFetch, context_.updateNoticeAllowed, context_.version};
    BrowserWindows windows_;
    std::shared_ptr<StateStore> store_;
    std::shared_ptr<OperationController> operations_;
    std::shared_ptr<ExternalFileNavigation> externalFileNavigation_;
    std::optional<std::string> launchFailure_;
    Preferences preferences_;
    BookmarkList bookmarks_{[this](const auto& list) { bookmarksChanged(list); }};
    std::shared_ptr<ThumbnailCache> thumbnailCache_ = std::make_shared<ThumbnailCache>();
    PreferencesWindow* preferencesWindow_ = nullptr; // created once, kept until the end
    StartupNotices notices_;
    std::unique_ptr<QObject> applicationWatch_;
    Task persistenceTask_;
    Task startupTask_;
    LaunchCleanup cleanup_{context_.background};
    Task shutdownTask_;
    bool terminating_ = false;
    OperationOwners owners_{*this};
    std::shared_ptr<MetadataScheduler> metadataScheduler_;
    std::unique_ptr<FileDropResolver> fileDrops_;
    ClosedTabs closedTabs_;
    OperationUndo undo_{*this};
    ClipboardRecord clipboard_{*this};
    Alive alive_;
};

} // namespace ferrowin
