#pragma once
// A launched application whose first window shows a fixture folder through the real worker of
// the browser tests' bundle, with the helpers' output awaited by a bound and every helper ended
// before the client goes.
#include "AppFixture.hpp"

#include "App/BrowserListingController.hpp"
#include "App/BrowserObservation.hpp"
#include "LiveApplication.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/use_future.hpp>

#include <filesystem>
#include <functional>
#include <thread>

namespace ferrowin::testing {

// Two threads of a context of their own, the application's background executor.
class BackgroundThreads {
public:
    BackgroundThreads() : work_(asio::make_work_guard(io_)) {
        for (int i = 0; i < 2; ++i)
            threads_.emplace_back([this] { io_.run(); });
    }
    ~BackgroundThreads() { join(); }
    // Lets the threads run out of work and end; the context and its strands stay until the
    // threads are destroyed.
    void join() {
        work_.reset();
        for (auto& thread : threads_)
            if (thread.joinable())
                thread.join();
    }
    asio::any_io_executor executor() { return io_.get_executor(); }
    // Returns once the work posted before the call has run.
    void settle() { asio::post(io_, asio::use_future).get(); }

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
};

// A launched application whose first window shows a fixture folder through the real worker;
// with `backgroundThreads` the listing stores work on threads of their own, as in the
// application, else on the main executor.
struct LiveBrowser {
    LiveWorkers workers;
    TemporaryFolder fixture;
    AppHarness harness;
    std::unique_ptr<BackgroundThreads> background;
    AppDelegate* app = nullptr;

    explicit LiveBrowser(const std::vector<std::string>& files = {"a.txt", "b.txt", "sub/"},
                         bool backgroundThreads = false, bool queueOnClient = false)
        : LiveBrowser(
              [&files](TemporaryFolder& folder) {
                  for (const auto& name : files) {
                      if (name.ends_with('/'))
                          std::filesystem::create_directories(folder.path() / name);
                      else
                          folder.write(name, "1");
                  }
              },
              backgroundThreads, queueOnClient) {}
    // The fixture folder filled by the test before the application starts; a folder that takes
    // long to list may take up to `loadSeconds`.
    explicit LiveBrowser(const std::function<void(TemporaryFolder&)>& fill,
                         bool backgroundThreads = false, bool queueOnClient = false,
                         int loadSeconds = 30) {
        fill(fixture);
        if (backgroundThreads) {
            background = std::make_unique<BackgroundThreads>();
            harness.background = background->executor();
        }
        harness.client = workers.client;
        harness.queueOnClient = queueOnClient;
        app = &harness.launch({{"TARNQUILL_INITIAL_PATH", root()}});
        // Background threads may still be starting the application when the main loop is idle.
        QVERIFY(waitFor([this] { return !app->windows().empty(); }));
        QVERIFY(settled(window(), loadSeconds));
    }
    ~LiveBrowser() {
        // Closing the last window would quit the application; stopping the windows' work is
        // enough. Every helper ends before the client goes: nothing is left waiting.
        for (auto* each : app->windows())
            each->cancelLoading();
        waitFor([this] { return workers.children() == 0; });
        harness.pump();
        if (!background)
            return;
        // As the application ends: its objects go first, then the work they left passes between
        // the threads and the main loop until none is left, and only then do the threads stop,
        // so that no strand of theirs stays queued on the main loop.
        harness.app.reset();
        for (int round = 0; round < 100; ++round) {
            background->settle();
            harness.drain();
            background->settle();
            if (harness.main.pending() == 0)
                break;
        }
        // Work a thread was still running when the loop looked idle may end on the main loop:
        // the threads' context, which its strands name, outlives that last run.
        background->join();
        // Calls the application left with the client complete on the main loop: the client
        // stops and its last completions run while the loop still exists.
        workers.stop();
        harness.pump();
        background.reset();
    }

    // The main loop run and the virtual clock moved with a live worker attached.
    void pump() { harness.drain(); }
    void advance(double seconds) {
        harness.moveClock(seconds);
        harness.drain();
    }

    std::string root() const { return fixture.path().string(); }
    std::string path(const std::string& name) const { return (fixture.path() / name).string(); }
    BrowserWindow& window() const { return *app->windows().front(); }

    // Runs the main loop until the condition holds, waiting for the worker's output; false
    // when it does not hold within the bound.
    bool waitFor(const std::function<bool()>& done, int seconds = 30) {
        return harness.runUntil(done, seconds);
    }
    // The load has ended and the watch of its folder is running.
    bool settled(BrowserWindow& shown, int seconds = 30) {
        return waitFor(
            [&] {
                return !shown.isLoading() &&
                       (!shown.location().isFolder() || shown.listingController().failure() ||
                        shown.observation().state().kind ==
                            BrowserObservation::State::Kind::active);
            },
            seconds);
    }
};

} // namespace ferrowin::testing
