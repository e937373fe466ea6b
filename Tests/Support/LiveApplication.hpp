#pragma once
// The application launched in this process on a fixture folder, its windows served by the real
// helpers of a bundle signed for the test program (`ferrowin_live_application_test`). Only the
// helpers' answers are awaited, each with a bound.

#include "AppFixture.hpp"
#include "BackgroundThreads.hpp"
#include "TemporaryFolder.hpp"

#include "App/BrowserListingController.hpp"
#include "App/BrowserObservation.hpp"
#include "App/SelectionCommands.hpp"
#include "App/WindowCommands.hpp"
#include "Client/WorkerClient.hpp"
#include "Launch/WorkerLaunchPolicy.hpp"

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_future.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ferrowin::testing {

inline const std::filesystem::path liveBundle = FERROWIN_LIVE_BUNDLE;

// The hashes the bundle's identity list names for each kind of helper.
inline WorkerLaunchPolicy liveBundlePolicy() {
    std::ifstream in(liveBundle / "Contents/Resources/WorkerIdentity.plist", std::ios::binary);
    const std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
    const auto policy = WorkerLaunchPolicy::decodePropertyList(bytes);
    return WorkerLaunchPolicy::make(policy.hashes, policy.thumbnailHashes, policy.archiveHashes,
                                    policy.archiveRunnerHashes);
}

// The helpers' client on threads of its own.
class LiveWorkers {
public:
    LiveWorkers() : work_(asio::make_work_guard(*io_)) {
        for (int i = 0; i < 2; ++i)
            threads_.emplace_back([this] { io_->run(); });
        client = WorkerClient::create(io_->get_executor(),
                                      (liveBundle / "Contents/Helpers/FerrowinWorker").string(),
                                      30.0, std::chrono::seconds(5), {}, liveBundlePolicy());
    }
    ~LiveWorkers() { stop(); }
    LiveWorkers(const LiveWorkers&) = delete;
    LiveWorkers& operator=(const LiveWorkers&) = delete;

    // Ends every helper and the client's threads; whatever the client still completed is then
    // queued on its callers' executors (the main loop, which must still exist). Once only.
    void stop() {
        if (!client)
            return;
        asio::co_spawn(*io_, client->shutdown(), asio::use_future).get();
        client.reset();
        work_.reset();
        for (auto& thread : threads_)
            thread.join();
        threads_.clear();
    }
    // Once stopped, destroys what is still queued for the client: requests the main loop sent
    // after the threads ended, whose callers then go with them. Their main loop must have been
    // closed first (and must outlive this), as the application's end does: a caller dropped
    // here posts its end to that loop, and the loop's queue holds strands of this context.
    void release() {
        stop();
        io_.reset();
    }
    std::size_t children() {
        return asio::co_spawn(*io_, client->census(), asio::use_future).get().children;
    }
    // No helper is registered or still being stopped: none will report to the main loop again.
    bool idle() {
        return asio::co_spawn(*io_, client->census(), asio::use_future).get() ==
               WorkerClient::Census{};
    }
    std::shared_ptr<WorkerClient> client;

private:
    std::optional<asio::io_context> io_{std::in_place};
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
};

// Makes the files in the folder, a name ending in "/" as a folder; a file holds `contents`, or
// "contents of " and its name.
inline void makeFixtureFiles(TemporaryFolder& folder, const std::vector<std::string>& names,
                             const std::optional<std::string>& contents = std::nullopt) {
    for (const auto& name : names) {
        if (name.ends_with('/'))
            std::filesystem::create_directories(folder.path() / name);
        else
            folder.write(name, contents.value_or("contents of " + name));
    }
}

// How a live application runs.
struct LiveOptions {
    // The listing stores work on two threads of their own, as in the application, else on the
    // main executor.
    bool backgroundThreads = false;
    // The queue's jobs run in the real helpers, else in the harness's fake workers.
    bool queueOnClient = true;
    // The first window is shown and made the active one.
    bool activeWindow = false;
    // The bound of the first listing, and of a wait given none.
    int loadSeconds = 120;
    int waitSeconds = 120;
};

// A launched application whose first window shows a fixture folder through the real helpers.
// Its end waits at each step until what the step let go has stopped, so that no helper, task or
// thread of the client or the background reaches an object that has gone.
struct LiveApplication {
    LiveWorkers workers;
    TemporaryFolder fixture;
    AppHarness harness;
    std::unique_ptr<BackgroundThreads> background;
    AppDelegate* app = nullptr;
    LiveOptions options;

    // `files` are made in the fixture; `prepare` adds what the files cannot say before the
    // window opens.
    explicit LiveApplication(const std::vector<std::string>& files,
                             const std::function<void(const std::filesystem::path&)>& prepare = {})
        : LiveApplication(
              [&](TemporaryFolder& folder) {
                  makeFixtureFiles(folder, files);
                  if (prepare)
                      prepare(folder.path());
              },
              LiveOptions{}) {}
    // The fixture folder filled by the test before the application starts.
    LiveApplication(const std::function<void(TemporaryFolder&)>& fill, LiveOptions given)
        : options(given) {
        fill(fixture);
        if (options.backgroundThreads) {
            background = std::make_unique<BackgroundThreads>();
            harness.background = background->executor();
        }
        if (options.queueOnClient)
            harness.workers.reset();
        harness.queueOnClient = options.queueOnClient;
        harness.client = workers.client;
        launch();
    }
    // Then the contexts go in the application's own order: the main loop is closed, dropping
    // what is queued on it, and the client's and the background's contexts are destroyed while
    // the closed loop still takes (and drops) what their leftover work posts to it.
    ~LiveApplication() {
        stop();
        harness.main.close();
        workers.release();
        background.reset();
    }
    LiveApplication(const LiveApplication&) = delete;
    LiveApplication& operator=(const LiveApplication&) = delete;

    // Starts the application on the fixture and waits for its first window's listing.
    void launch() {
        app = &harness.launch({{"TARNQUILL_INITIAL_PATH", root()}});
        // Background threads may still be starting the application when the main loop is idle.
        QVERIFY(waitFor([this] { return !app->windows().empty(); }));
        if (options.activeWindow) {
            window().show();
            window().activateWindow();
        }
        QVERIFY(settled(window(), options.loadSeconds));
    }

    // Ends the application as its user would and everything it started, each step once the
    // one before has come to rest: the jobs, then the windows' requests and their helpers, then
    // the application itself and the work it left on the background threads, and last the
    // client and its threads, whose final completions run on the main loop while it exists.
    void stop() {
        if (harness.app) {
            // A job finishing after the windows stopped would refresh its folder and watch it
            // anew, and that watch would never end: the jobs end first.
            if (options.queueOnClient && !waitFor([this] { return queueIdle(); }))
                qWarning("jobs still unfinished: %s", jobs().c_str());
            for (auto* each : harness.app->windows()) {
                each->pane().cancelLoading();
                each->commands().selection().cancelPagedActions();
            }
            if (!waitFor([this] { return workers.idle(); }))
                qWarning("helpers still running: %zu", workers.children());
            harness.drain();
            // The application's own end cancels requests too; their answers come back to the
            // main loop, which must outlive them.
            harness.app.reset();
            app = nullptr;
        }
        settle();
        if (!waitFor([this] { return workers.idle(); }))
            qWarning("helpers still running: %zu", workers.children());
        settle();
        // Work a thread was still running when the loop looked idle may end on the main loop:
        // the threads' context, which its strands name, outlives that last run.
        if (background)
            background->join();
        harness.client.reset();
        workers.stop();
        harness.pump();
    }

    std::string root() const { return fixture.path().string(); }
    std::string path(const std::string& name) const { return (fixture.path() / name).string(); }
    BrowserWindow& window() const { return *app->windows().front(); }

    // The main loop run and the virtual clock moved with live helpers attached; a helper's
    // events may go on arriving meanwhile, as a large folder's batches do, so the loop need not
    // become idle.
    void pump() { harness.drain(); }
    void advance(double seconds) {
        harness.moveClock(seconds);
        harness.drain();
    }
    // Runs the main loop until the condition holds, waiting for the helpers' output; false when
    // it does not hold within the bound, which leaves room for helpers that wait their turn on
    // a machine busy with other tests.
    bool waitFor(const std::function<bool()>& done) { return waitFor(done, options.waitSeconds); }
    bool waitFor(const std::function<bool()>& done, int seconds) {
        return harness.runUntil(done, seconds);
    }
    // The load has ended and the watch of its folder is running.
    bool settled(BrowserWindow& shown, int seconds) {
        return waitFor(
            [&] {
                return !shown.pane().isLoading() && (!shown.tabSet().location().isFolder() ||
                                                     shown.pane().listingController().failure() ||
                                                     shown.pane().observation().state().kind ==
                                                         BrowserObservation::State::Kind::active);
            },
            seconds);
    }
    bool settled(BrowserWindow& shown) { return settled(shown, options.waitSeconds); }
    bool settled() { return settled(window()); }
    // Shows the location and waits for its listing.
    bool show(const Location& location) {
        window().pane().navigate(location);
        return settled();
    }

    const Job& lastJob() const { return harness.lastJob(); }
    std::size_t jobCount() const { return app->operations()->jobs().size(); }
    // No job of the queue is waiting or running: each finished job has registered its undo.
    bool queueIdle() const {
        const auto& jobs = harness.app->operations()->jobs();
        return std::none_of(jobs.begin(), jobs.end(), [](const Job& job) {
            return job.state == JobState::queued || job.state == JobState::running ||
                   job.state == JobState::paused || job.state == JobState::conflict;
        });
    }
    // The queue's jobs, for the message of a failed wait.
    std::string jobs() const {
        std::string text;
        for (const auto& job : harness.app->operations()->jobs())
            text += std::to_string(int(job.kind)) + " " + std::to_string(int(job.state)) + " " +
                    job.error.value_or("") + "; ";
        return text;
    }
    // The last job queued waits until it ends; its final state (failed once it is gone).
    JobState finish() {
        const Uuid id = lastJob().id;
        const auto ended = [&] {
            const Job* found = harness.job(id);
            return !found || terminal(found->state) || found->state == JobState::failed;
        };
        waitFor(ended);
        harness.drain();
        const Job* found = harness.job(id);
        return found ? found->state : JobState::failed;
    }

private:
    // Runs the main loop and the background threads in turn until neither leaves work for the
    // other: what the application's end let go passes between them until none is left.
    void settle() {
        for (int round = 0; round < 100; ++round) {
            if (background)
                background->settle();
            harness.drain();
            if (background)
                background->settle();
            if (harness.main.pending() == 0)
                break;
        }
    }
};

// The Trash, state, settings and checkpoints of a test program's run live below `home`, which
// the helpers (and trash-cli) read too.
inline void useOwnDataFolders(const TemporaryFolder& home) {
    for (const char* name :
         {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
        ::setenv(name, (home.path() / name).c_str(), 1);
}

// What a shell command printed on standard output.
inline std::string run(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        while (const auto read = std::fread(buffer, 1, sizeof buffer, pipe))
            output.append(buffer, read);
        ::pclose(pipe);
    }
    return output;
}

inline std::string quoted(const std::string& path) {
    return "'" + path + "'";
}

} // namespace ferrowin::testing
