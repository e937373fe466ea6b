#include "QueueFixture.hpp"

#include "Platform/Sqlite/Sqlite.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ferrowin::testing {
namespace {

using ControllerTest = QueueFixture;

std::vector<JobState> states(const JobList& jobs) {
    std::vector<JobState> result;
    for (const auto& job : jobs)
        result.push_back(job.state);
    return result;
}

TEST_F(ControllerTest, StartsQueuedJobsWithinTheConcurrencyLimit) {
    struct Case {
        std::int64_t concurrency;
        std::size_t queued;
        std::size_t running;
    };
    for (const auto& c : {Case{0, 3, 1}, Case{9, 6, 4}, Case{2, 3, 2}, Case{4, 2, 2}}) {
        SCOPED_TRACE(c.concurrency);
        controller->prepareForShutdown();
        run();
        // A database of its own per case: a new controller takes in the stored queue.
        store = std::make_shared<StateStore>(
            main.executor(), (folder.path() / std::to_string(c.concurrency) / "s.sqlite").string());
        controller = makeController();
        workers->started.clear();
        controller->setConcurrency(c.concurrency);
        for (std::size_t i = 0; i < c.queued; ++i)
            controller->enqueue(job());
        run();
        const auto s = states(controller->jobs());
        EXPECT_EQ(std::size_t(std::count(s.begin(), s.end(), JobState::running)), c.running);
        EXPECT_EQ(workers->started.size(), c.running);
        // The first ones in queue order start.
        for (std::size_t i = 0; i < c.queued; ++i)
            EXPECT_EQ(s[i], i < c.running ? JobState::running : JobState::queued);
    }
}

TEST_F(ControllerTest, TwoDuplicatingJobsIntoOneDestinationNeverRunTogether) {
    auto first = job(OperationKind::copy, "/tmp/same");
    first.duplicateItems = true;
    auto second = first;
    second.id = Uuid::random();
    auto other = job(OperationKind::copy, "/tmp/other");
    other.duplicateItems = true;
    controller->enqueue(first);
    controller->enqueue(second);
    controller->enqueue(other);
    run();
    EXPECT_EQ(states(controller->jobs()),
              (std::vector{JobState::running, JobState::queued, JobState::running}));
    auto done = at(0);
    done.state = JobState::completed;
    send(first.id, event(EventKind::completed, done));
    finish(first.id);
    EXPECT_EQ(stateOf(1), JobState::running);
    EXPECT_EQ(workers->started.back().request.id, second.id);
}

TEST_F(ControllerTest, TheRequestOfAJobCarriesItsIdAndTheTransferService) {
    const auto queued = job();
    controller->enqueue(queued);
    run();
    ASSERT_EQ(workers->started.size(), 1u);
    EXPECT_EQ(workers->started[0].request.id, queued.id);
    EXPECT_EQ(workers->started[0].request.service, Service::transfer);
    EXPECT_TRUE(workers->started[0].request.path.empty());
    EXPECT_TRUE(workers->started[0].request.job->hasStarted.value_or(false));
}

TEST_F(ControllerTest, AppliesProgressConflictAndCompletion) {
    const auto& conflicts = record->conflicts;
    const auto& completed = record->completed;
    const auto queued = job();
    controller->enqueue(queued);
    run();

    auto progress = at(0);
    progress.bytes = 50;
    progress.totalBytes = 100;
    progress.state = JobState::queued; // the queue's state stands
    send(queued.id, event(EventKind::progress, progress));
    EXPECT_EQ(at(0).bytes, 50);
    EXPECT_EQ(stateOf(0), JobState::running);

    auto conflictEvent = event(EventKind::conflict);
    conflictEvent.conflict = Conflict{};
    conflictEvent.conflict->destination = "/tmp/to/a";
    send(queued.id, conflictEvent);
    EXPECT_EQ(stateOf(0), JobState::conflict);
    ASSERT_EQ(conflicts.size(), 1u);
    EXPECT_EQ(conflicts[0].second, "/tmp/to/a");

    controller->resolve(queued.id, ConflictReply{"replace", std::nullopt, false});
    run();
    EXPECT_EQ(stateOf(0), JobState::running);
    EXPECT_TRUE(at(0).replacementApproved.value_or(false));
    EXPECT_TRUE(workers->called("reply " + queued.id.text() + " replace"));
    // The approval was stored before the worker learnt of it.
    EXPECT_TRUE(stored().at(0).replacementApproved.value_or(false));

    // A later progress record without the approval does not clear it.
    send(queued.id, event(EventKind::progress, progress));
    EXPECT_TRUE(at(0).replacementApproved.value_or(false));

    // Results sent ahead of a final record too large for one frame precede its own, in order.
    for (const char* name : {"a", "b"}) {
        auto ahead = event(EventKind::progress);
        ahead.pairs = {FilePair(std::string("/tmp/from/") + name, std::string("/tmp/to/") + name)};
        send(queued.id, ahead);
    }
    auto done = at(0);
    done.state = JobState::completed;
    done.bytes = 100;
    done.results = {FilePair("/tmp/from/c", "/tmp/to/c")};
    send(queued.id, event(EventKind::completed, done));
    finish(queued.id);
    EXPECT_EQ(stateOf(0), JobState::completed);
    EXPECT_EQ(at(0).bytes, 100);
    ASSERT_EQ(at(0).results.size(), 3u);
    EXPECT_EQ(at(0).results[0].source, "/tmp/from/a");
    EXPECT_EQ(at(0).results[2].source, "/tmp/from/c");
    EXPECT_EQ(completed.size(), 1u);
}

TEST_F(ControllerTest, WorkerEndsAndErrorsFailTheJobOnce) {
    struct Case {
        std::vector<WorkerEvent> events;
        std::optional<std::string> streamError;
        std::string expected;
    };
    const std::vector<Case> cases{
        {{}, std::nullopt, "Worker stopped before completing. Resume to recover."},
        {{WorkerEvent(EventKind::complete)},
         std::nullopt,
         "Worker stopped before completing. Resume to recover."},
        {{WorkerEvent(EventKind::error)}, std::nullopt, "Operation failed"},
        {{},
         "Worker stopped unexpectedly. Refresh this location or retry the operation.",
         "Worker stopped unexpectedly. Refresh this location or retry the operation."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        const auto queued = job();
        controller->enqueue(queued);
        run();
        for (const auto& e : c.events)
            send(queued.id, e);
        workers->of(queued.id)->events.finish(
            c.streamError ? std::make_exception_ptr(ServiceError(*c.streamError)) : nullptr);
        run();
        const auto& last = controller->jobs().back();
        EXPECT_EQ(last.state, JobState::failed);
        EXPECT_EQ(last.error, c.expected);
    }
}

TEST_F(ControllerTest, AFailedStartFailsTheJobWithTheClientError) {
    workers->refuseStart = "This request already has a worker";
    controller->enqueue(job());
    run();
    EXPECT_EQ(stateOf(0), JobState::failed);
    EXPECT_EQ(at(0).error, "This request already has a worker");
}

TEST_F(ControllerTest, PausesResumesAndCancelsThroughTheBackEnd) {
    const auto queued = job(OperationKind::rename);
    controller->enqueue(queued);
    run();
    const auto id = queued.id.text();

    controller->pause(queued.id);
    run();
    EXPECT_EQ(stateOf(0), JobState::paused);
    EXPECT_TRUE(workers->called("pause " + id));
    // A paused job frees its slot: a second job starts.
    controller->enqueue(job());
    run();
    EXPECT_EQ(stateOf(1), JobState::running);

    controller->resume(queued.id);
    run();
    EXPECT_EQ(stateOf(0), JobState::running);
    EXPECT_TRUE(workers->called("resume " + id));
    EXPECT_EQ(workers->started.size(), 2u); // the suspended worker continues, none is added

    controller->cancel(queued.id);
    run();
    EXPECT_EQ(stateOf(0), JobState::cancelled);
    EXPECT_TRUE(workers->called("cancel " + id));
    EXPECT_EQ(at(0).updated, clock.wallSeconds());
    // A cancelled job is not failed by its ending task, and cancelling again does nothing.
    controller->cancel(queued.id);
    run();
    EXPECT_EQ(stateOf(0), JobState::cancelled);
}

TEST_F(ControllerTest, CancelFollowsTheKindAndProgressOfTheJob) {
    // A queued copy that never started is cancelled at once, without a worker.
    const auto copy = job();
    controller->setConcurrency(1);
    auto blocker = job(OperationKind::rename);
    controller->enqueue(blocker);
    controller->enqueue(copy);
    run();
    controller->cancel(copy.id);
    run();
    EXPECT_EQ(stateOf(1), JobState::cancelled);

    // A running batch rename is paused instead.
    auto rename = job(OperationKind::batchRename);
    controller->cancel(blocker.id);
    controller->enqueue(rename);
    run();
    ASSERT_EQ(stateOf(2), JobState::running);
    controller->cancel(rename.id);
    run();
    EXPECT_EQ(stateOf(2), JobState::paused);
    controller->cancel(rename.id); // paused and started: nothing changes
    run();
    EXPECT_EQ(stateOf(2), JobState::paused);
}

TEST_F(ControllerTest, CancellingAnApprovedReplacementStopsTheWorkerAndQueuesARollback) {
    auto replacing = job();
    replacing.replacementApproved = true;
    controller->enqueue(replacing);
    run();
    ASSERT_EQ(stateOf(0), JobState::running);
    controller->cancel(replacing.id);
    EXPECT_EQ(stateOf(0), JobState::paused);
    EXPECT_EQ(at(0).error, "Stopping replacement before cancellation recovery\u2026");
    controller->cancel(replacing.id); // a second stop meanwhile does nothing
    run();
    EXPECT_TRUE(workers->called("cancelAndWait " + replacing.id.text()));
    // Stored with the request before the worker was stopped, then run again with it.
    EXPECT_TRUE(stored().at(0).rollbackRequested.value_or(false));
    EXPECT_EQ(stateOf(0), JobState::running);
    EXPECT_FALSE(at(0).error);
    EXPECT_EQ(workers->started.size(), 2u);
    EXPECT_TRUE(workers->started.back().request.job->rollbackRequested.value_or(false));
}

// A begun copy, move or put-back may have left staged items and, for a move or a put-back that
// copies, removed originals: its cancel is a run with the rollback request, as a compress or
// extract is.
TEST_F(ControllerTest, CancellingABegunTransferQueuesItsCleanupRun) {
    for (const auto kind : {OperationKind::copy, OperationKind::move, OperationKind::restore}) {
        auto transfer = job(kind);
        controller->enqueue(transfer);
        run();
        const auto index = controller->jobs().size() - 1;
        ASSERT_EQ(stateOf(index), JobState::running);
        const auto before = workers->started.size();
        controller->cancel(transfer.id);
        EXPECT_EQ(stateOf(index), JobState::paused);
        EXPECT_EQ(at(index).error, "Stopping transfer before temporary-copy cleanup\u2026");
        run();
        EXPECT_TRUE(workers->called("cancelAndWait " + transfer.id.text()));
        EXPECT_TRUE(stored().at(index).rollbackRequested.value_or(false));
        EXPECT_EQ(stateOf(index), JobState::running);
        ASSERT_EQ(workers->started.size(), before + 1);
        EXPECT_TRUE(workers->started.back().request.job->rollbackRequested.value_or(false));
    }
}

TEST_F(ControllerTest, BurstOfChangesEndsInOneSaveAFifthOfASecondAfterTheLast) {
    controller->enqueue(job());
    run();
    // Count every write of the table from a second connection's trigger.
    auto counter = sqlite::Connection::open(databasePath, sqlite::OpenMode::readWrite);
    counter.setBusyTimeout(3000);
    counter.execute("CREATE TABLE saves(n INTEGER); CREATE TRIGGER counted AFTER UPDATE ON "
                    "state BEGIN INSERT INTO saves VALUES(1); END;");
    const auto saves = [&] { return *counter.queryInt64("SELECT count(*) FROM saves"); };
    advance(1);
    ASSERT_EQ(saves(), 1); // the save after the scheduling pass
    const auto id = at(0).id;
    for (int i = 1; i <= 20; ++i) {
        auto progress = at(0);
        progress.bytes = i;
        send(id, event(EventKind::progress, progress));
        advance(0.005);
    }
    advance(0.199 - 0.005);
    EXPECT_EQ(saves(), 1);
    advance(0.002);
    EXPECT_EQ(saves(), 2);
    EXPECT_EQ(stored().at(0).bytes, 20);
    advance(5);
    EXPECT_EQ(saves(), 2);
}

TEST_F(ControllerTest, ChangesDuringASaveEndInOneSaveAfterItSpacedByTheTimeItTook) {
    // The store on a loop of its own that the test runs by hand, so that a save stays in flight
    // while the job reports on; the fixture's store reads what was saved.
    const auto reader = store;
    controller->prepareForShutdown();
    run();
    ManualMainLoop storeLoop;
    store = std::make_shared<StateStore>(storeLoop.executor(), databasePath);
    controller = makeController();
    const auto settle = [&] {
        while (storeLoop.runPending() + main.runPending() > 0) {
        }
    };
    controller->enqueue(job());
    settle();
    advance(1);
    settle();
    auto counter = sqlite::Connection::open(databasePath, sqlite::OpenMode::readWrite);
    counter.setBusyTimeout(3000);
    counter.execute("CREATE TABLE saves(n INTEGER); CREATE TRIGGER counted AFTER UPDATE ON "
                    "state BEGIN INSERT INTO saves VALUES(1); END;");
    const auto saves = [&] { return *counter.queryInt64("SELECT count(*) FROM saves"); };
    const auto id = at(0).id;
    const auto progress = [&](std::int64_t bytes) {
        auto job = at(0);
        job.bytes = bytes;
        send(id, event(EventKind::progress, job));
    };
    progress(1);
    advance(0.2); // the save begins and waits for the store
    for (std::int64_t bytes = 2; bytes <= 6; ++bytes) {
        progress(bytes);
        advance(0.3);
    }
    EXPECT_EQ(saves(), 0);
    settle(); // the store ends the one save it was given, which took 1.5 s
    EXPECT_EQ(saves(), 1);
    EXPECT_EQ(await(reader->load<std::vector<Job>>("jobs"))->at(0).bytes, 1);
    advance(5.9);
    settle();
    EXPECT_EQ(saves(), 1);
    advance(0.2);
    settle();
    EXPECT_EQ(saves(), 2);
    EXPECT_EQ(await(reader->load<std::vector<Job>>("jobs"))->at(0).bytes, 6);
    advance(30);
    settle();
    EXPECT_EQ(saves(), 2);
    controller->prepareForShutdown();
    settle();
    controller.reset();
    store = reader; // the loop's store goes with the loop
    settle();
}

TEST_F(ControllerTest, FinishedJobsLeaveTheListSixtySecondsAfterTheirLastUpdate) {
    const auto queued = job();
    controller->enqueue(queued);
    run();
    auto done = at(0);
    done.state = JobState::completed;
    done.updated = clock.wallSeconds();
    send(queued.id, event(EventKind::completed, done));
    finish(queued.id);
    EXPECT_EQ(controller->visibleJobs(clock.wallSeconds()).size(), 1u);
    advance(59.9);
    EXPECT_EQ(controller->visibleJobs(clock.wallSeconds()).size(), 1u);
    const int before = record->changes;
    advance(0.1);
    EXPECT_GT(record->changes, before); // the history timer announced the change
    EXPECT_TRUE(controller->visibleJobs(clock.wallSeconds()).empty());
    EXPECT_EQ(controller->jobs().size(), 1u); // hidden, never removed
}

TEST_F(ControllerTest, DismissHidesOnlyFinishedJobs) {
    auto failed = job();
    failed.state = JobState::failed;
    auto completed = job();
    completed.state = JobState::completed;
    completed.warnings = {"kept"};
    controller->enqueue(failed);
    controller->enqueue(completed);
    run();
    controller->dismiss(failed.id);
    controller->dismiss(completed.id);
    EXPECT_FALSE(at(0).hiddenFromHistory);
    EXPECT_TRUE(at(1).hiddenFromHistory.value_or(false));
}

TEST_F(ControllerTest, RestoreBringsEveryUnfinishedJobBackPausedAsInterruptedAndFailedOnesFailed) {
    std::vector<Job> list;
    for (const auto state :
         {JobState::queued, JobState::running, JobState::paused, JobState::conflict,
          JobState::failed, JobState::completed, JobState::cancelled}) {
        auto j = job();
        j.state = state;
        j.error = "earlier";
        list.push_back(j);
    }
    auto rename = job(OperationKind::batchRename);
    auto future = job();
    future.state = JobState::completed;
    future.updated = clock.wallSeconds() + 1000;
    list.push_back(rename);
    list.push_back(future);
    await(store->save(list, "jobs"));

    auto restored = makeController();
    await(restored->restore());
    const auto& jobs = restored->jobs();
    ASSERT_EQ(jobs.size(), 9u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(jobs[i].state, JobState::paused);
        EXPECT_EQ(jobs[i].error, "Interrupted operation. Resume to continue safely.");
        EXPECT_FALSE(jobs[i].hasStarted); // a copy stays without it
    }
    // A job that had failed before the quit was not cut off: failed, with its own error.
    EXPECT_EQ(jobs[4].state, JobState::failed);
    EXPECT_EQ(jobs[4].error, "earlier");
    EXPECT_EQ(jobs[5].state, JobState::completed);
    EXPECT_EQ(jobs[5].error, "earlier");
    EXPECT_EQ(jobs[6].state, JobState::cancelled);
    EXPECT_TRUE(jobs[7].hasStarted.value_or(false));
    EXPECT_EQ(jobs[8].updated, clock.wallSeconds());
    // Only the jobs stored as completed no longer need their checkpoint folders.
    EXPECT_EQ(restored->completedWhenRestored(), (std::vector<Uuid>{jobs[5].id, jobs[8].id}));
    // Restoring neither starts nor saves anything.
    run();
    EXPECT_TRUE(workers->started.empty());
    EXPECT_EQ(stored().at(0).state, JobState::queued);
    restored->prepareForShutdown();
    run();
}

TEST_F(ControllerTest, AFailedReadOfTheQueueNeverLeadsToASaveThatWipesIt) {
    auto kept = job();
    kept.state = JobState::paused;
    await(store->save(std::vector{kept}, "jobs"));
    // The table goes away for a moment: reading it fails with SQLite's error.
    auto other = sqlite::Connection::open(databasePath, sqlite::OpenMode::readWrite);
    other.execute("ALTER TABLE state RENAME TO hidden");
    EXPECT_THROW(await(store->load<std::vector<Job>>("jobs")), ServiceError);

    auto restored = makeController();
    await(restored->restore());
    EXPECT_TRUE(restored->jobs().empty());
    const auto added = job();
    restored->enqueue(added);
    run();
    // The save could not read the stored queue first, so it did not write; the job fails.
    ASSERT_EQ(restored->jobs().size(), 1u);
    EXPECT_EQ(restored->jobs()[0].state, JobState::failed);

    other.execute("ALTER TABLE hidden RENAME TO state");
    restored->enqueue(job());
    run();
    advance(1);
    const auto saved = stored();
    ASSERT_EQ(saved.size(), 3u);
    EXPECT_EQ(saved[0].id, kept.id); // the stored queue survived, ahead of the new jobs
    EXPECT_EQ(saved[0].error, "Interrupted operation. Resume to continue safely.");
    EXPECT_EQ(saved[1].id, added.id);
    restored->prepareForShutdown();
    run();
}

TEST_F(ControllerTest, ShutdownPausesRunningWorkAndFlushStoresIt) {
    const auto running = job();
    controller->enqueue(running);
    controller->enqueue(job());
    run();
    controller->prepareForShutdown();
    controller->enqueue(job());
    EXPECT_EQ(controller->jobs().size(), 2u);
    const int before = record->changes;
    send(running.id, event(EventKind::error));
    EXPECT_EQ(record->changes, before);
    EXPECT_EQ(stateOf(0), JobState::paused);
    await(controller->flush());
    EXPECT_EQ(states(stored()), (std::vector{JobState::paused, JobState::paused}));
}

// A controller in another process, killed with SIGKILL while its job runs; a new controller on
// the same database restores the job paused as interrupted and runs it again to its end.
TEST_F(ControllerTest, AJobKilledWhileRunningComesBackPausedAndResumesToCompletion) {
    const std::string ready = (folder.path() / "ready").string();
    auto running = job();
    running.totalItems = 3;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ManualMainLoop loop;
        VirtualClock childClock;
        auto childStore = std::make_shared<StateStore>(loop.executor(), databasePath);
        auto fake = std::make_shared<FakeWorkers>();
        auto queue = OperationController::create(loop.executor(), childClock, childStore, fake);
        queue->enqueue(running);
        loop.runPending();
        auto progress = queue->jobs().at(0);
        progress.items = 1;
        fake->of(running.id)->events.yield(WorkerEvent(EventKind::progress, {}, progress));
        loop.runPending();
        childClock.advance(std::chrono::milliseconds(250));
        loop.runPending();
        std::ofstream(ready) << "saved";
        for (;;)
            pause();
    }
    for (int i = 0; i < 60000 && !std::filesystem::exists(ready); ++i)
        usleep(1000);
    ASSERT_TRUE(std::filesystem::exists(ready));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    const auto& completedJobs = record->completed;
    await(controller->restore());
    ASSERT_EQ(controller->jobs().size(), 1u);
    EXPECT_EQ(stateOf(0), JobState::paused);
    EXPECT_EQ(at(0).error, "Interrupted operation. Resume to continue safely.");
    EXPECT_EQ(at(0).items, 1);

    controller->resume(running.id);
    run();
    ASSERT_EQ(stateOf(0), JobState::running);
    ASSERT_EQ(workers->started.size(), 1u); // a new worker, continuing from the record
    EXPECT_EQ(workers->started[0].request.job->items, 1);
    auto done = at(0);
    done.items = 3;
    done.state = JobState::completed;
    send(running.id, event(EventKind::completed, done));
    finish(running.id);
    EXPECT_EQ(stateOf(0), JobState::completed);
    EXPECT_EQ(completedJobs.size(), 1u);
    advance(1);
    EXPECT_EQ(stored().at(0).state, JobState::completed);
}

} // namespace
} // namespace ferrowin::testing
