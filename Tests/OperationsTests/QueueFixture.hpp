/*
 * Operations run as coroutines on a main loop that only moves when the test drains it, so a test
 * decides when each step happens. SetUp opens the store and builds a controller over it, the clock
 * and the fake workers; a test then feeds worker events by job id and reads the resulting jobs,
 * the saved rows or what the observer recorded. The helpers send, finish, advance and await drain
 * the loop before they return, so assertions after them see the settled state.
 */
#pragma once
// The controller on a main loop the test drives by hand and on virtual time, with a real state
// database in a temporary folder and a fake worker client whose streams the test feeds.

#include "FakeWorkers.hpp"
#include "Model/ServiceError.hpp"
#include "Operations/OperationController.hpp"
#include "Runtime/MainExecutor.hpp"
#include "TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <vector>

namespace ferrowin::testing {

class QueueFixture : public ::testing::Test {
protected:
    void SetUp() override {
        databasePath = (folder.path() / "state" / "state.sqlite").string();
        store = std::make_shared<StateStore>(main.executor(), databasePath);
        controller = makeController();
    }
    void TearDown() override {
        // A test may already have released the controller. The first drain runs what the shutdown
        // posted while the controller still exists, the second what its release leaves behind.
        if (controller)
            controller->prepareForShutdown();
        run();
        controller.reset();
        run();
    }

    // Calling this again gives a second controller on the same store, clock and workers. Both
    // report to the same record, so its counts add up across them.
    std::shared_ptr<OperationController> makeController() {
        auto made = OperationController::create(main.executor(), clock, store, workers);
        made->setObserver(record);
        return made;
    }

    // Runs the main loop until nothing is left to do.
    void run() { main.runPending(); }
    void advance(double seconds) {
        clock.advance(
            std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds)));
        run();
    }

    template <class T>
    T await(Awaitable<T> operation) {
        // The completion handler writes to these locals by reference, so the operation must finish
        // within the one run() below; it cannot wait for a later event or clock step.
        std::optional<T> result;
        std::exception_ptr error;
        asio::co_spawn(main.executor(), std::move(operation), [&](std::exception_ptr e, T value) {
            error = e;
            if (!e)
                result = std::move(value);
        });
        run();
        if (error)
            std::rethrow_exception(error);
        return std::move(*result);
    }
    void await(Awaitable<void> operation) {
        bool done = false;
        std::exception_ptr error;
        asio::co_spawn(main.executor(), std::move(operation), [&](std::exception_ptr e) {
            error = e;
            done = true;
        });
        run();
        if (error)
            std::rethrow_exception(error);
        // ASSERT_TRUE returns without a value, so it fits this overload but not the one that
        // returns T.
        ASSERT_TRUE(done);
    }

    Job job(OperationKind kind = OperationKind::copy, std::string destination = "/tmp/to") {
        return Job::make(kind, {"/tmp/from/a"}, std::move(destination), std::nullopt, clock);
    }
    const Job& at(std::size_t index) const { return controller->jobs().at(index); }
    JobState stateOf(std::size_t index) const { return at(index).state; }

    void send(const Uuid& id, WorkerEvent event) {
        // A failed ASSERT_NE leaves only this helper; the calling test goes on.
        auto* worker = workers->of(id);
        ASSERT_NE(worker, nullptr);
        worker->events.yield(std::move(event));
        run();
    }
    void finish(const Uuid& id) {
        workers->of(id)->events.finish();
        run();
    }
    static WorkerEvent event(EventKind kind, std::optional<Job> job = {}) {
        WorkerEvent e(kind);
        e.job = std::move(job);
        return e;
    }

    std::vector<Job> stored() {
        return await(store->load<std::vector<Job>>("jobs")).value_or(std::vector<Job>{});
    }

    // Members are destroyed in reverse order, so the folder outlives the store whose database lies
    // in it, and the loop and clock outlive the controller.
    TemporaryFolder folder;
    std::string databasePath;
    ManualMainLoop main;
    VirtualClock clock;
    std::shared_ptr<StateStore> store;
    std::shared_ptr<FakeWorkers> workers = std::make_shared<FakeWorkers>();
    std::shared_ptr<OperationController> controller;
    // What the queue told its observer.
    struct Record final : OperationObserver {
        int changes = 0;
        std::vector<Job> completed;
        std::vector<std::pair<Uuid, std::string>> conflicts;
        void queueChanged() override { ++changes; }
        void jobCompleted(const Job& job) override { completed.push_back(job); }
        void conflictArrived(Uuid id, const Conflict& conflict) override {
            conflicts.emplace_back(id, conflict.destination);
        }
    };
    std::shared_ptr<Record> record = std::make_shared<Record>();
};

} // namespace ferrowin::testing
