#pragma once
// The application launched in this process on a fixture folder, its windows served by the real
// helpers of a bundle signed for the test program (`ferrowin_live_application_test`). Only the
// helpers' answers are awaited, each with a bound.

#include "AppFixture.hpp"
#include "TemporaryFolder.hpp"

#include "App/BrowserObservation.hpp"
#include "Client/WorkerClient.hpp"
#include "Launch/WorkerLaunchPolicy.hpp"

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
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
    LiveWorkers() : work_(asio::make_work_guard(io_)) {
        for (int i = 0; i < 2; ++i)
            threads_.emplace_back([this] { io_.run(); });
        client = WorkerClient::create(io_.get_executor(),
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
        asio::co_spawn(io_, client->shutdown(), asio::use_future).get();
        client.reset();
        work_.reset();
        for (auto& thread : threads_)
            thread.join();
        threads_.clear();
    }
    std::size_t children() {
        return asio::co_spawn(io_, client->census(), asio::use_future).get().children;
    }
    // No helper is registered or still being stopped: none will report to the main loop again.
    bool idle() {
        return asio::co_spawn(io_, client->census(), asio::use_future).get() ==
               WorkerClient::Census{};
    }
    std::shared_ptr<WorkerClient> client;

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
};

// A launched application whose first window shows a fixture folder through the real helpers.
struct LiveApplication {
    LiveWorkers workers;
    TemporaryFolder fixture;
    AppHarness harness;
    AppDelegate* app = nullptr;

    // `files` are made in the fixture, a name ending in "/" as a folder; `prepare` adds what
    // the files cannot say before the window opens.
    explicit LiveApplication(
        const std::vector<std::string>& files,
        const std::function<void(const std::filesystem::path&)>& prepare = {}) {
        for (const auto& name : files) {
            if (name.ends_with('/'))
                std::filesystem::create_directories(fixture.path() / name);
            else
                fixture.write(name, "contents of " + name);
        }
        if (prepare)
            prepare(fixture.path());
        harness.workers.reset();
        harness.client = workers.client;
        launch();
    }
    ~LiveApplication() {
        if (app)
            for (auto* each : app->windows())
                each->cancelLoading();
        waitFor([this] { return workers.idle(); });
        // The windows' refreshes may go on sending while they live.
        harness.drain();
        // The application's own end cancels requests too; their answers come back to the main
        // loop, which must outlive them.
        harness.app.reset();
        harness.pump();
        waitFor([this] { return workers.idle(); });
        harness.pump();
        // The harness, declared after the workers, goes first: the client stops while it lives.
        harness.client.reset();
        workers.stop();
        harness.pump();
    }
    LiveApplication(const LiveApplication&) = delete;
    LiveApplication& operator=(const LiveApplication&) = delete;

    // Starts the application on the fixture and waits for its first window's listing.
    void launch() {
        app = &harness.launch({{"TARNQUILL_INITIAL_PATH", root()}});
        QVERIFY(waitFor([this] { return !app->windows().empty(); }));
        QVERIFY(settled());
    }

    std::string root() const { return fixture.path().string(); }
    std::string path(const std::string& name) const { return (fixture.path() / name).string(); }
    BrowserWindow& window() const { return *app->windows().front(); }

    // The bound leaves room for helpers that wait their turn on a machine busy with other tests.
    bool waitFor(const std::function<bool()>& done, int seconds = 120) {
        return harness.runUntil(done, seconds);
    }
    bool settled() {
        return waitFor([&] {
            auto& shown = window();
            return !shown.isLoading() &&
                   (!shown.location().isFolder() || shown.listingController().failure() ||
                    shown.observation().state().kind == BrowserObservation::State::Kind::active);
        });
    }
    // Shows the location and waits for its listing.
    bool show(const Location& location) {
        window().navigate(location);
        return settled();
    }

    const Job& lastJob() const { return harness.lastJob(); }
    std::size_t jobCount() const { return app->operations()->jobs().size(); }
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
