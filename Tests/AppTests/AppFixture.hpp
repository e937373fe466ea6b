#pragma once
// The application shell in this process: Qt's offscreen platform, the runtime's main executor
// on Qt's event loop, virtual time, a real state database in a temporary folder and a fake
// worker gateway whose job streams the test feeds.

#include "App/AppDelegate.hpp"
#include "App/BatchRenameCommands.hpp"
#include "App/BrowserAutomaticRefresh.hpp"
#include "App/BrowserListingController.hpp"
#include "App/BrowserObservation.hpp"
#include "App/BrowserWindow.hpp"
#include "App/ClipboardCommands.hpp"
#include "App/CreationCommands.hpp"
#include "App/DropCommands.hpp"
#include "App/ExternalCommands.hpp"
#include "App/FolderPane.hpp"
#include "App/OpeningCommands.hpp"
#include "App/PropertiesCommands.hpp"
#include "App/QtMainExecutor.hpp"
#include "App/SelectionCommands.hpp"
#include "App/TabSet.hpp"
#include "App/TransferCommands.hpp"
#include "App/TrashCommands.hpp"
#include "App/WindowCommands.hpp"
#include "Browser/Sidebar.hpp"
#include "FakeWorkers.hpp"
#include "TemporaryFolder.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <functional>
#include <map>

namespace ferrowin::testing {

class AppHarness {
public:
    AppHarness() : statePath((folder.path() / "state" / "state.sqlite").string()) {}
    ~AppHarness() {
        app.reset();
        pump();
    }

    // A delegate on this harness; `environment` adds variables to TARNQUILL_APP_STATE.
    AppDelegate& launch(std::map<std::string, std::string> environment = {}) {
        start(std::move(environment));
        pump();
        return *app;
    }
    // The same delegate, its startup begun but not yet run.
    AppDelegate& start(std::map<std::string, std::string> environment = {}) {
        environment.emplace("TARNQUILL_APP_STATE", statePath);
        AppContext context;
        context.main = main.executor();
        context.background = background ? background : main.executor();
        context.clock = &clock;
        if (!queueOnClient)
            context.gateway = workers;
        context.client = client;
        context.environment = [environment](const char* name) -> std::optional<std::string> {
            const auto found = environment.find(name);
            if (found == environment.end())
                return std::nullopt;
            return found->second;
        };
        context.lookup = [this](std::string path) { return lookup(std::move(path)); };
        context.startupAlert = [this](const std::string& text) { alerts.push_back(text); };
        context.quit = [this] { ++quits; };
        context.scavengeListingCache = false;
        // No test reaches a network: the feed answers what the test says, or fails.
        context.updateFetch = [this]() -> Awaitable<ReleaseVersion> {
            ++fetches;
            if (!latestVersion)
                throw std::runtime_error("offline");
            co_return *ReleaseVersion::parse(*latestVersion);
        };
        context.updateNoticeAllowed = [] { return true; };
        context.version = runningVersion;
        app = std::make_unique<AppDelegate>(std::move(context));
        if (!commandLine.empty())
            app->externalFileNavigation().enqueue(commandLine);
        app->applicationDidFinishLaunching();
        return *app;
    }

    // Runs Qt's event loop until no posted work of the runtime is left.
    void pump() {
        if (!drain())
            QFAIL("the main executor never became idle");
    }
    // The same, for a bounded number of rounds; true once no posted work is left. With live
    // helpers their events may go on arriving while the loop runs, most on a loaded machine.
    bool drain() {
        for (int round = 0; round < 1000; ++round) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
            if (main.pending() == 0)
                return true;
        }
        return false;
    }
    // Runs the main loop until the condition holds, waiting for live helpers' output; false when
    // it does not hold within the bound.
    bool runUntil(const std::function<bool()>& done, int seconds) {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > seconds * 1000)
                return false;
            drain();
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        }
        return true;
    }
    void moveClock(double seconds) {
        clock.advance(std::chrono::round<Clock::Duration>(std::chrono::duration<double>(seconds)));
    }
    void advance(double seconds) {
        moveClock(seconds);
        pump();
    }

    // A value stored under the key, read through a store of the test's own.
    template <class T>
    std::optional<T> stored(const std::string& key) {
        auto store = std::make_shared<StateStore>(main.executor(), statePath);
        std::optional<T> value;
        std::exception_ptr error;
        asio::co_spawn(main.executor(), store->load<T>(key),
                       [&](std::exception_ptr e, std::optional<T> v) {
                           error = e;
                           value = std::move(v);
                       });
        pump();
        if (error)
            std::rethrow_exception(error);
        return value;
    }
    template <class T>
    void store(const T& value, const std::string& key) {
        auto store = std::make_shared<StateStore>(main.executor(), statePath);
        asio::co_spawn(main.executor(), store->save(value, key), asio::detached);
        pump();
    }
    // The text as it is, as another version or a hand edit may have stored it.
    void storeText(std::string text, const std::string& key) {
        auto store = std::make_shared<StateStore>(main.executor(), statePath);
        asio::co_spawn(main.executor(), store->saveBytes(key, std::move(text)), asio::detached);
        pump();
    }

    Awaitable<std::optional<FileItem>> lookup(std::string path) {
        co_return items.contains(path) ? std::optional<FileItem>(items.at(path)) : std::nullopt;
    }

    // Sends an event to the worker of the job.
    void send(const Uuid& id, WorkerEvent event) {
        workers->of(id)->events.yield(std::move(event));
        pump();
    }
    void complete(const Uuid& id, std::vector<FilePair> results) {
        Job done = *job(id);
        done.state = JobState::completed;
        done.results = std::move(results);
        WorkerEvent event(EventKind::completed);
        event.job = done;
        send(id, std::move(event));
        workers->of(id)->events.finish();
        pump();
    }
    const Job* job(const Uuid& id) const {
        for (const auto& each : app->operations()->jobs())
            if (each.id == id)
                return &each;
        return nullptr;
    }
    const Job& lastJob() const { return app->operations()->jobs().back(); }

    TemporaryFolder folder;
    std::string statePath;
    QtMainExecutor main;
    VirtualClock clock;
    std::shared_ptr<FakeWorkers> workers = std::make_shared<FakeWorkers>();
    // Whether the operation queue runs its jobs through `client` instead of the fake workers.
    bool queueOnClient = false;
    // The helper client of the windows; none unless a test gives one.
    std::shared_ptr<WorkerClient> client;
    // The application's background executor; none unless a test gives one, and then the main
    // executor serves as it.
    asio::any_io_executor background;
    // What the command line handed over: URLs queued before start-up, as main() does.
    std::vector<std::string> commandLine;
    std::map<std::string, FileItem> items;
    std::vector<std::string> alerts;
    int quits = 0;
    // What the update feed answers (nothing: it fails) and the version that runs.
    std::optional<std::string> latestVersion;
    std::string runningVersion = "1.0.0";
    int fetches = 0;
    std::unique_ptr<AppDelegate> app;
};

// The current folder of every tab of every window.
inline std::vector<std::vector<std::string>> locations(const std::vector<WindowState>& windows) {
    std::vector<std::vector<std::string>> result;
    for (const auto& window : windows) {
        result.emplace_back();
        for (const auto& tab : window.tabs)
            result.back().push_back(tab.history.current().location.folderPath());
    }
    return result;
}

} // namespace ferrowin::testing
