// The operation queue with the bundle's real worker: a copy paused, resumed and cancelled
// through the controller; the application's process killed with SIGKILL while a job runs and
// a new controller on the same state database resuming it; the temporary-copy lookup of a
// cancelled replacement over the records it leaves. The controller runs on a main loop this
// thread drives, its clock virtual; the worker client runs on threads of its own.

#include "BundleClient.hpp"
#include "Operations/OperationController.hpp"
#include "Platform/Crypto/Crypto.hpp"
#include "Publication/OperationLocations.hpp"
#include "Runtime/MainExecutor.hpp"
#include "SanitizerReports.hpp"
#include "TestFolders.hpp"
#include "WorkerProcesses.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <random>
#include <set>

namespace ferrowin {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// A main loop that waits for work posted from the client's threads.
class WaitingMainLoop final : public MainExecutor {
public:
    ~WaitingMainLoop() {
        shutdown();
        std::lock_guard lock(mutex_);
        queue_.clear();
    }
    void post(Work work) override {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(work));
        }
        posted_.notify_all();
    }
    void runPending() {
        for (;;) {
            Work work;
            {
                std::lock_guard lock(mutex_);
                if (queue_.empty())
                    return;
                work = std::move(queue_.front());
                queue_.pop_front();
            }
            work();
        }
    }
    // Runs posted work until `done` holds, looking again at least every 10 ms for what changes
    // outside this loop (a helper's process state); false when it did not hold in time.
    bool runUntil(const std::function<bool()>& done, std::chrono::seconds timeout = 60s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            runPending();
            if (done())
                return true;
            std::unique_lock lock(mutex_);
            posted_.wait_for(lock, 10ms, [&] { return !queue_.empty(); });
        }
        return false;
    }

private:
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<Work> queue_;
};

// The worker client on two threads of its own, launching the bundle's general worker.
class BackgroundClient {
public:
    BackgroundClient() : work_(asio::make_work_guard(io_)) {
        for (int i = 0; i < 2; ++i)
            threads_.emplace_back([this] { io_.run(); });
        client_ = WorkerClient::create(io_.get_executor(), bundleWorker.string(), 30.0, 5s, {},
                                       bundleLaunchPolicy());
    }
    ~BackgroundClient() { shutdown(); }
    std::shared_ptr<WorkerGateway> gateway() const {
        return std::make_shared<ClientGateway>(client_);
    }
    void shutdown() {
        if (!client_)
            return;
        asio::co_spawn(io_, client_->shutdown(), asio::use_future).get();
        client_.reset();
        work_.reset();
        for (auto& thread : threads_)
            thread.join();
        threads_.clear();
    }

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
    std::shared_ptr<WorkerClient> client_;
};

// One application: state store, worker client and queue on one state database.
struct Application {
    WaitingMainLoop main;
    VirtualClock clock;
    BackgroundClient workers;
    std::shared_ptr<StateStore> store;
    std::shared_ptr<OperationController> controller;

    explicit Application(const std::string& database)
        : store(std::make_shared<StateStore>(main.executor(), database)),
          controller(
              OperationController::create(main.executor(), clock, store, workers.gateway())) {}
    ~Application() {
        controller->prepareForShutdown();
        run(controller->flush());
        controller.reset();
        main.runPending();
        workers.shutdown();
        main.runPending();
    }

    void run(Awaitable<void> operation) {
        bool done = false;
        asio::co_spawn(main.executor(), std::move(operation),
                       [&](std::exception_ptr) { done = true; });
        main.runUntil([&] { return done; });
    }
    std::vector<Job> stored() {
        std::vector<Job> jobs;
        bool done = false;
        asio::co_spawn(main.executor(), store->load<std::vector<Job>>("jobs"),
                       [&](std::exception_ptr, std::optional<std::vector<Job>> loaded) {
                           jobs = loaded.value_or(std::vector<Job>{});
                           done = true;
                       });
        main.runUntil([&] { return done; });
        return jobs;
    }
    const Job& job(const Uuid& id) const {
        for (const auto& job : controller->jobs())
            if (job.id == id)
                return job;
        throw std::runtime_error("the job left the queue");
    }
    bool reached(const Uuid& id, JobState state) {
        return main.runUntil([&] { return job(id).state == state; });
    }
};

// The process state letter of a running process ('T' when stopped); 0 once it is gone.
char processState(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

std::string identityOf(const std::string& path) {
    struct stat s {};
    ::lstat(path.c_str(), &s);
    return std::to_string(s.st_dev) + ":" + std::to_string(s.st_ino) + ":" +
           std::to_string(s.st_mode & S_IFMT);
}

std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A copy job (or one of `kind`) bound to what is on disk now, as a window builds it.
Job copyJob(const std::vector<std::string>& sources, const std::string& destination, Clock& clock,
            OperationKind kind = OperationKind::copy) {
    Job job = Job::make(kind, sources, destination, std::nullopt, clock);
    job.sourceIdentities.emplace();
    job.parentIdentities.emplace();
    for (const auto& source : sources) {
        (*job.sourceIdentities)[source] = identityOf(source);
        const std::string folder = source.substr(0, source.rfind('/'));
        (*job.parentIdentities)[folder] = folderIdentity(folder);
    }
    (*job.parentIdentities)[destination] = folderIdentity(destination);
    job.destinationIdentity = folderIdentity(destination);
    return job;
}

// Waits until the process has ended (a helper whose parent was killed ends on its own).
bool ended(pid_t pid, int milliseconds) {
    const int fd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
        return errno == ESRCH;
    pollfd watch{fd, POLLIN, 0};
    const bool gone = ::poll(&watch, 1, milliseconds) == 1;
    ::close(fd);
    return gone;
}

class QueueThroughWorker : public ::testing::Test {
protected:
    void SetUp() override {
        makeFolder(source);
        makeFolder(target);
        makeFolder(folder / "state");
        ::setenv("TARNQUILL_STATE_DIR", checkpoints.c_str(), 1);
        ::setenv("TARNQUILL_TEST_SLOW_COPY", "1", 1);
        ::setenv("TARNQUILL_TEST_DELAY_US", "40000", 1);
    }
    void TearDown() override {
        reports.check();
        for (const char* name :
             {"TARNQUILL_STATE_DIR", "TARNQUILL_TEST_SLOW_COPY", "TARNQUILL_TEST_DELAY_US"})
            ::unsetenv(name);
    }
    // A file of `mebibytes` MiB (plus a few bytes) whose content depends on the seed.
    std::string large(const std::string& name, int mebibytes, unsigned seed) {
        std::string data(std::size_t(mebibytes) * 1048576 + 7, '\0');
        std::uint32_t state = seed * 2654435761u + 1;
        for (auto& byte : data) {
            state = state * 1664525u + 1013904223u;
            byte = char(state >> 24);
        }
        writeFile(source + "/" + name, data);
        return source + "/" + name;
    }

    SanitizerReports reports; // first: set before any helper starts
    TemporaryFolder folder;
    std::string source = folder / "source";
    std::string target = folder / "target";
    std::string checkpoints = folder / "checkpoints";
    std::string database = folder / "state/state.sqlite";
};

TEST_F(QueueThroughWorker, PausesResumesAndCancelsARealCopy) {
    Application app(database);
    const std::string big = large("big.bin", 8, 1);
    const Job job = copyJob({big}, target, app.clock);
    app.controller->enqueue(job);
    ASSERT_TRUE(app.main.runUntil([&] { return app.job(job.id).bytes > 2 * 1048576; }));

    app.controller->pause(job.id);
    EXPECT_EQ(app.job(job.id).state, JobState::paused);
    std::vector<pid_t> workers;
    ASSERT_TRUE(app.main.runUntil([&] {
        workers = workersOf(::getpid());
        return workers.size() == 1 && processState(workers.front()) == 'T';
    })) << "the worker was not stopped";

    app.controller->resume(job.id);
    EXPECT_EQ(app.job(job.id).state, JobState::running);
    EXPECT_TRUE(app.main.runUntil([&] { return processState(workers.front()) != 'T'; }));
    ASSERT_TRUE(app.reached(job.id, JobState::completed)) << app.job(job.id).error.value_or("");
    EXPECT_EQ(contentOf(target + "/big.bin"), contentOf(big));
    EXPECT_EQ(namesIn(target), std::vector<std::string>{"big.bin"});

    // Long enough that the cancel lands while it copies, also when a loaded machine lets the
    // main loop take the copy's progress late.
    const std::string other = large("other.bin", 32, 2);
    const Job cancelled = copyJob({other}, target, app.clock);
    app.controller->enqueue(cancelled);
    ASSERT_TRUE(app.main.runUntil([&] { return app.job(cancelled.id).bytes > 1048576; }));
    // The cancel stops the worker and runs the job again to clean up: its partial copy goes.
    app.controller->cancel(cancelled.id);
    EXPECT_EQ(app.job(cancelled.id).state, JobState::paused);
    ASSERT_TRUE(app.reached(cancelled.id, JobState::cancelled))
        << app.job(cancelled.id).error.value_or("");
    ASSERT_TRUE(app.main.runUntil([&] { return workersOf(::getpid()).empty(); }));
    app.main.runPending();
    EXPECT_EQ(app.job(cancelled.id).state, JobState::cancelled);
    EXPECT_FALSE(std::filesystem::exists(target + "/other.bin"));
    EXPECT_EQ(namesIn(target), std::vector<std::string>{"big.bin"});
    EXPECT_EQ(contentOf(other).size(), 32u * 1048576 + 7);
}

// The worker sends progress at most every 150 ms; each file here takes longer, so it sends
// more events than its stream holds while the main loop, held, takes none of them.
TEST_F(QueueThroughWorker, ACopyCompletesWhileTheMainLoopTakesNoneOfItsEvents) {
    ::setenv("TARNQUILL_TEST_DELAY_US", "160000", 1);
    std::vector<std::string> sources;
    for (int i = 0; i < 40; ++i) {
        sources.push_back(source + "/file-" + std::to_string(i) + ".txt");
        writeFile(sources.back(), "contents " + std::to_string(i));
    }
    Application app(database);
    const Job job = copyJob(sources, target, app.clock);
    app.controller->enqueue(job);
    std::vector<pid_t> workers;
    ASSERT_TRUE(app.main.runUntil([&] {
        workers = workersOf(::getpid());
        return app.job(job.id).state == JobState::running && workers.size() == 1;
    }));
    ASSERT_TRUE(ended(workers.front(), 120000)) << "the worker did not end";
    ASSERT_TRUE(app.main.runUntil([&] {
        const auto state = app.job(job.id).state;
        return terminal(state) || state == JobState::failed;
    }));
    ASSERT_EQ(app.job(job.id).state, JobState::completed) << app.job(job.id).error.value_or("");
    EXPECT_EQ(app.job(job.id).items, 40);
    EXPECT_EQ(namesIn(target).size(), 40u);
}

TEST_F(QueueThroughWorker, AJobOfAKilledApplicationComesBackPausedAndEndsWithEveryItemOnce) {
    std::vector<std::string> sources;
    for (int i = 0; i < 16; ++i)
        sources.push_back(large("item-" + std::to_string(i) + ".bin", 1, unsigned(i + 3)));
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    VirtualClock bindingClock;
    const Job job = copyJob(sources, target, bindingClock);

    const pid_t application = ::fork();
    if (application == 0) {
        // The application: runs the job until a few items are copied and its running state is
        // saved, names its worker, and goes on until it is killed.
        ::close(ready[0]);
        Application app(database);
        app.controller->enqueue(job);
        const bool copying = app.main.runUntil([&] { return app.job(job.id).bytes > 4 * 1048576; });
        app.clock.advance(250ms);
        app.main.runPending();
        const auto stored = app.stored();
        const auto workers = workersOf(::getpid());
        if (!copying || stored.size() != 1 || stored[0].state != JobState::running ||
            workers.size() != 1)
            ::_exit(2);
        const pid_t worker = workers.front();
        if (::write(ready[1], &worker, sizeof worker) != ssize_t(sizeof worker))
            ::_exit(3);
        app.main.runUntil([] { return false; }, 120s);
        ::_exit(4);
    }
    ::close(ready[1]);
    pid_t worker = 0;
    const bool named = ::read(ready[0], &worker, sizeof worker) == ssize_t(sizeof worker);
    ::close(ready[0]);
    ASSERT_EQ(::kill(application, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(application, &status, 0), application);
    ASSERT_TRUE(named) << "the application ended with status " << status;
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ASSERT_TRUE(ended(worker, 20000)) << "the worker outlived its application";
    const auto before = namesIn(target);
    EXPECT_LT(std::count_if(before.begin(), before.end(),
                            [](const std::string& name) { return !name.starts_with("."); }),
              long(sources.size()))
        << "the job ended before its application was killed";

    ::unsetenv("TARNQUILL_TEST_SLOW_COPY");
    Application app(database);
    app.run(app.controller->restore());
    ASSERT_EQ(app.controller->jobs().size(), 1u);
    EXPECT_EQ(app.job(job.id).state, JobState::paused);
    EXPECT_EQ(app.job(job.id).error, "Interrupted operation. Resume to continue safely.");

    app.controller->resume(job.id);
    ASSERT_TRUE(app.reached(job.id, JobState::completed)) << app.job(job.id).error.value_or("");
    std::vector<std::string> expected;
    for (const auto& path : sources) {
        const std::string name = path.substr(path.rfind('/') + 1);
        expected.push_back(name);
        EXPECT_EQ(contentOf(target + "/" + name), contentOf(path)) << name;
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(namesIn(target), expected);
    std::set<std::string> published;
    for (const auto& result : app.job(job.id).results)
        EXPECT_TRUE(published.insert(result.destination).second) << result.destination;
    EXPECT_EQ(published.size(), sources.size());
}

// Relative path → content of every file below `root` ("/" for a folder).
std::map<std::string, std::string> treeOf(const std::string& root) {
    std::map<std::string, std::string> found;
    if (!std::filesystem::exists(root))
        return found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        found[entry.path().string().substr(root.size())] =
            entry.is_directory() ? std::string("/") : contentOf(entry.path().string());
    return found;
}

// The crash soak as the queue resumes a job: a copy and a move, each killed by SIGKILL at a
// seeded step of its worker, come back failed or interrupted and, resumed through the
// controller, end with every item once, their contents equal and no staging left.
// FERROWIN_CRASH_SEEDS sets the number of seeds per kind (10 by default).
TEST_F(QueueThroughWorker, AJobKilledAtASeededStepIsResumedByTheQueueToItsEnd) {
    ::unsetenv("TARNQUILL_TEST_SLOW_COPY");
    const char* text = std::getenv("FERROWIN_CRASH_SEEDS");
    const int seeds = text && std::atoi(text) > 0 ? std::atoi(text) : 10;
    Application app(database);
    int killed = 0;
    for (const auto kind : {OperationKind::copy, OperationKind::move})
        for (int seed = 1; seed <= seeds; ++seed) {
            const std::string round =
                folder / ("round-" + std::to_string(int(kind)) + "-" + std::to_string(seed));
            const std::string items = round + "/items", into = round + "/into";
            makeFolder(items + "/tree/inner");
            makeFolder(into);
            writeFile(items + "/a.txt", "alpha " + std::to_string(seed));
            writeFile(items + "/tree/inner/b.bin", std::string(70000 + seed, char('b' + seed)));
            const auto original = treeOf(items);
            SCOPED_TRACE(std::string(kind == OperationKind::copy ? "copy" : "move") + " seed " +
                         std::to_string(seed));
            const Job job = copyJob({items + "/a.txt", items + "/tree"}, into, app.clock, kind);
            std::mt19937 pick(unsigned(seed) * 7919u + unsigned(kind));
            const int step = std::uniform_int_distribution<int>(1, 8)(pick);
            ::setenv("TARNQUILL_TEST_REPLACEMENT_HOOK", ("kill:*@" + std::to_string(step)).c_str(),
                     1);
            app.controller->enqueue(job);
            ASSERT_TRUE(app.main.runUntil([&] {
                const auto state = app.job(job.id).state;
                return state != JobState::queued && state != JobState::running;
            }));
            ::unsetenv("TARNQUILL_TEST_REPLACEMENT_HOOK");
            if (app.job(job.id).state != JobState::completed) {
                ++killed;
                app.controller->resume(job.id);
                ASSERT_TRUE(app.reached(job.id, JobState::completed))
                    << "killed at step " << step << ": " << app.job(job.id).error.value_or("");
            }
            EXPECT_EQ(treeOf(into), original) << "step " << step;
            const std::map<std::string, std::string> left =
                kind == OperationKind::copy ? original : std::map<std::string, std::string>{};
            EXPECT_EQ(treeOf(items), left) << "step " << step;
            std::set<std::string> published;
            for (const auto& result : app.job(job.id).results)
                EXPECT_TRUE(published.insert(result.destination).second) << result.destination;
            EXPECT_EQ(published.size(), 2u);
        }
    EXPECT_GT(killed, 0) << "no seed stopped a job";
}

TEST_F(QueueThroughWorker, FindsTheTemporaryCopiesOfACancelledReplacement) {
    VirtualClock bindingClock;
    Job job = copyJob({large("a.bin", 0, 1), large("b.bin", 0, 2)}, target, bindingClock);
    job.state = JobState::cancelled;
    job.replacementApproved = true;
    job.rollbackRequested = true;
    const std::string staged = target + "/.tarnquill-" + job.id.text() + "-1.partial";
    writeFile(staged, "kept");
    const auto record = [&](const std::string& path, const std::string& body) {
        const auto digest = platform::sha256(
            std::span(reinterpret_cast<const std::uint8_t*>(path.data()), path.size()));
        makeFolder(checkpoints + "/" + job.id.text());
        writeFile(checkpoints + "/" + job.id.text() + "/" + platform::lowerHex(digest) +
                      ".replacement.json",
                  body);
    };
    record(job.sources[0], "{\"source\":\"" + job.sources[0] + "\",\"staging\":\"" + staged +
                               "\",\"destination\":\"" + target +
                               "/a.bin\",\"rollbackPhase\":\"done\","
                               "\"stagingDisposition\":\"retained\"}");

    Application app(database);
    app.run(app.store->save(std::vector<Job>{job}, "jobs"));
    app.run(app.controller->restore());
    app.controller->findTemporaryCopies(job.id);
    ASSERT_TRUE(app.controller->isFindingLocations(job.id));
    ASSERT_TRUE(app.main.runUntil([&] { return !app.controller->isFindingLocations(job.id); }));
    EXPECT_EQ(app.controller->locationMessage(job.id), std::nullopt);
    const Job& found = app.job(job.id);
    ASSERT_TRUE(found.retainedCopies);
    ASSERT_EQ(found.retainedCopies->size(), 1u);
    EXPECT_EQ(found.retainedCopies->front().source, job.sources[0]);
    EXPECT_EQ(found.retainedCopies->front().destination, staged);
    EXPECT_EQ(found.retainedCopyCount, 1);
    EXPECT_FALSE(OperationLocations::canRecover(found));

    // A record that cannot be read: the copies found are kept, the lookup stays offered.
    Job second = job;
    second.id = Uuid::random();
    second.retainedCopies.reset();
    second.retainedCopyCount.reset();
    job = second;
    record(job.sources[1], "{\"source\":");
    const std::string secondStaged = target + "/.tarnquill-" + job.id.text() + "-1.partial";
    record(job.sources[0], "{\"source\":\"" + job.sources[0] + "\",\"staging\":\"" + secondStaged +
                               "\",\"destination\":\"" + target +
                               "/a.bin\",\"rollbackPhase\":\"done\"}");
    app.run(app.store->save(std::vector<Job>{job}, "jobs"));
    app.run(app.controller->restore());
    app.controller->findTemporaryCopies(job.id);
    ASSERT_TRUE(app.main.runUntil([&] { return !app.controller->isFindingLocations(job.id); }));
    EXPECT_EQ(app.controller->locationMessage(job.id),
              "Found 1 recorded location. Some older operation details could not be read (1). "
              "More temporary copies may remain.");
    ASSERT_TRUE(app.job(job.id).retainedCopies);
    EXPECT_EQ(app.job(job.id).retainedCopies->front().destination, secondStaged);
    EXPECT_EQ(app.job(job.id).retainedCopyCount, std::nullopt);
    EXPECT_TRUE(OperationLocations::canRecover(app.job(job.id)));
}

// The worker guards the state database the application was given, not only the default one:
// the location reaches every helper with its fixed environment. And it takes no location that
// reaches its item through "." or "..".
TEST_F(QueueThroughWorker, TheWorkerRefusesToDeleteTheStateDatabaseOrThroughDotDot) {
    ::setenv("TARNQUILL_APP_STATE", database.c_str(), 1);
    {
        Application app(database);
        app.run(app.store->save(std::vector<Job>{}, "jobs"));
        ASSERT_TRUE(std::filesystem::exists(database));
        Job job = Job::make(OperationKind::remove, {database}, "", std::nullopt, app.clock);
        const std::string parent = folder / "state";
        job.sourceIdentities.emplace();
        (*job.sourceIdentities)[database] = identityOf(database);
        job.parentIdentities.emplace();
        (*job.parentIdentities)[parent] = folderIdentity(parent);
        app.controller->enqueue(job);
        ASSERT_TRUE(app.reached(job.id, JobState::failed));
        EXPECT_EQ(app.job(job.id).error.value_or(""),
                  "Ferrowin's active state files cannot be moved or deleted while the app is "
                  "running");
        EXPECT_TRUE(std::filesystem::exists(database));

        // A location through ".." names another item than it spells: refused before any look.
        const std::string kept = folder / "state/keep.txt";
        writeFile(kept, "kept");
        Job through = Job::make(OperationKind::remove, {folder / "state/../state/keep.txt"}, "",
                                std::nullopt, app.clock);
        through.sourceIdentities.emplace();
        (*through.sourceIdentities)[through.sources.front()] = identityOf(kept);
        through.parentIdentities = job.parentIdentities;
        app.controller->enqueue(through);
        ASSERT_TRUE(app.reached(through.id, JobState::failed));
        EXPECT_EQ(app.job(through.id).error.value_or(""),
                  "The operation history contains an invalid file location.");
        EXPECT_EQ(contentOf(kept), "kept");
    }
    ::unsetenv("TARNQUILL_APP_STATE");
}

// A deletion of many items reports its progress as it goes: every event stays small, so the
// reader of the worker's output keeps up and every item is removed.
TEST_F(QueueThroughWorker, ADeletionOfTwelveThousandItemsRemovesEveryOne) {
    ::unsetenv("TARNQUILL_TEST_SLOW_COPY");
    ::unsetenv("TARNQUILL_TEST_DELAY_US");
    std::vector<std::string> sources;
    for (int i = 0; i < 12'000; ++i) {
        sources.push_back(source + "/a-file-with-an-ordinary-name-" + std::to_string(i) + ".txt");
        writeFile(sources.back(), "x");
    }
    Application app(database);
    Job job = Job::make(OperationKind::remove, sources, "", std::nullopt, app.clock);
    job.sourceIdentities.emplace();
    for (const auto& path : sources)
        (*job.sourceIdentities)[path] = identityOf(path);
    job.parentIdentities = IdentityMap{{source, folderIdentity(source)}};
    app.controller->enqueue(job);
    ASSERT_TRUE(app.main.runUntil(
        [&] {
            const auto state = app.job(job.id).state;
            return terminal(state) || state == JobState::failed;
        },
        300s));
    EXPECT_EQ(app.job(job.id).state, JobState::completed) << app.job(job.id).error.value_or("");
    EXPECT_EQ(app.job(job.id).items, 12'000);
    EXPECT_TRUE(namesIn(source).empty());
}

} // namespace
} // namespace ferrowin
