// The relay between a job's worker stream and the queue: driven on a loop of its own while the
// main loop is held, it keeps the worker's stream of 32 from filling, merges the progress the
// main loop has not taken, keeps every other event in order, and passes on how the stream ends.

#include "FakeWorkers.hpp"
#include "Model/ServiceError.hpp"
#include "Operations/JobEventRelay.hpp"
#include "Operations/OperationController.hpp"
#include "Runtime/MainExecutor.hpp"
#include "TemporaryFolder.hpp"

#include <gtest/gtest.h>

namespace ferrowin {
namespace {

using namespace testing;
using Yield = EventProducer<WorkerEvent>::Yield;

Job runningJob(Clock& clock) {
    Job job = Job::make(OperationKind::copy, {"/tmp/from/a"}, "/tmp/to", std::nullopt, clock);
    job.state = JobState::running;
    return job;
}

WorkerEvent progressOf(const Job& job, std::int64_t items) {
    WorkerEvent event(EventKind::progress);
    event.job = job;
    event.job->items = items;
    return event;
}

// A relay on `pump`, its events taken on `main` into `taken` until the stream ends.
struct RelayFixture : ::testing::Test {
    void start() {
        auto [stream, producer] = makeEventStream<WorkerEvent>(WorkerClient::streamCapacity);
        worker.emplace(producer);
        relayed = relayJobEvents(std::move(stream), pump.executor());
        asio::co_spawn(
            main.executor(),
            [this]() -> Awaitable<void> {
                try {
                    while (auto event = co_await relayed.next())
                        taken.push_back(std::move(*event));
                    ended = true;
                } catch (const ServiceError& e) {
                    error = e.message();
                }
            },
            asio::detached);
        main.runPending(); // the consumer waits
    }
    // The worker sends; only the relay's loop runs.
    void send(WorkerEvent event) {
        EXPECT_EQ(worker->yield(std::move(event)), Yield::enqueued);
        pump.runPending();
    }

    ManualMainLoop pump;
    ManualMainLoop main;
    VirtualClock clock;
    std::optional<EventProducer<WorkerEvent>> worker;
    WorkerEventStream relayed;
    std::vector<WorkerEvent> taken;
    bool ended = false;
    std::string error;
};

TEST_F(RelayFixture, AHeldMainLoopFindsMergedProgressAndEveryOtherEventInOrder) {
    start();
    const Job job = runningJob(clock);
    for (int i = 1; i <= 100; ++i) {
        auto event = progressOf(job, i);
        if (i == 40)
            event.job->replacementApproved = true;
        if (i == 60)
            event.job->rollbackRequested = true;
        send(std::move(event));
        send(WorkerEvent::progress()); // a keep-alive between
    }
    WorkerEvent conflict(EventKind::conflict);
    send(conflict);
    for (int i = 101; i <= 200; ++i)
        send(progressOf(job, i));
    // Results sent ahead of the final record are kept, each whole and in order.
    for (const char* name : {"/a", "/b"}) {
        auto ahead = WorkerEvent::progress();
        ahead.pairs = {FilePair(name, "/t")};
        send(std::move(ahead));
    }
    WorkerEvent completed(EventKind::completed);
    completed.job = job;
    send(completed);
    worker->finish();
    pump.runPending();
    ASSERT_TRUE(taken.empty());

    // The first event went to the consumer's wait as it came; the rest waited for it.
    main.runPending();
    ASSERT_EQ(taken.size(), 7u);
    EXPECT_EQ(taken[0].job->items, 1);
    EXPECT_EQ(taken[1].kind, EventKind::progress);
    EXPECT_EQ(taken[1].job->items, 100);
    EXPECT_EQ(taken[1].job->replacementApproved, true);
    EXPECT_EQ(taken[1].job->rollbackRequested, true);
    EXPECT_EQ(taken[2].kind, EventKind::conflict);
    EXPECT_EQ(taken[3].job->items, 200);
    EXPECT_EQ(taken[3].job->replacementApproved, std::nullopt);
    EXPECT_EQ(taken[4].pairs->front().source, "/a");
    EXPECT_EQ(taken[5].pairs->front().source, "/b");
    EXPECT_EQ(taken[6].kind, EventKind::completed);
    EXPECT_TRUE(ended);
}

TEST_F(RelayFixture, TheWorkersErrorComesAfterItsEvents) {
    start();
    send(progressOf(runningJob(clock), 1));
    worker->finish(std::make_exception_ptr(ServiceError("Worker protocol version mismatch")));
    pump.runPending();
    main.runPending();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(error, "Worker protocol version mismatch");
    EXPECT_FALSE(ended);
}

TEST_F(RelayFixture, DroppingTheRelayedStreamAbandonsTheWorkers) {
    auto [stream, producer] = makeEventStream<WorkerEvent>(WorkerClient::streamCapacity);
    bool abandoned = false;
    producer.onTermination([&] { abandoned = true; });
    {
        auto relayedStream = relayJobEvents(std::move(stream), pump.executor());
        pump.runPending(); // the relay waits for the worker
    }
    pump.runPending();
    EXPECT_TRUE(abandoned);
    EXPECT_EQ(producer.yield(WorkerEvent::progress()), Yield::terminated);
}

// The queue behind a relay: a job whose worker sends far more events than its stream holds
// while the main loop runs nothing completes with the last progress applied.
class RelayingWorkers final : public WorkerGateway {
public:
    RelayingWorkers(std::shared_ptr<FakeWorkers> fake, asio::any_io_executor pump)
        : fake_(std::move(fake)), pump_(std::move(pump)) {}
    Awaitable<WorkerEventStream> start(WorkerRequest request) override {
        co_return relayJobEvents(co_await fake_->start(std::move(request)), pump_);
    }
    Awaitable<void> reply(ConflictReply reply, Uuid id) override {
        return fake_->reply(std::move(reply), id);
    }
    Awaitable<void> pause(Uuid id) override { return fake_->pause(id); }
    Awaitable<void> resume(Uuid id) override { return fake_->resume(id); }
    Awaitable<void> cancel(Uuid id) override { return fake_->cancel(id); }
    Awaitable<void> cancelAndWait(Uuid id) override { return fake_->cancelAndWait(id); }

private:
    std::shared_ptr<FakeWorkers> fake_;
    asio::any_io_executor pump_;
};

TEST(RelayedQueue, AJobWhoseMainLoopIsHeldWhileItsWorkerSendsCompletes) {
    TemporaryFolder folder;
    ManualMainLoop main, pump;
    VirtualClock clock;
    auto store =
        std::make_shared<StateStore>(main.executor(), (folder.path() / "state.sqlite").string());
    auto fake = std::make_shared<FakeWorkers>();
    auto controller = OperationController::create(
        main.executor(), clock, store, std::make_shared<RelayingWorkers>(fake, pump.executor()));
    const Job job = Job::make(OperationKind::copy, {"/tmp/from/a"}, "/tmp/to", std::nullopt, clock);
    controller->enqueue(job);
    main.runPending();
    pump.runPending();
    ASSERT_EQ(controller->jobs().at(0).state, JobState::running);
    auto* worker = fake->of(job.id);
    ASSERT_NE(worker, nullptr);

    Job progressing = job;
    progressing.state = JobState::running;
    progressing.totalItems = 500;
    for (int i = 1; i <= 500; ++i) {
        progressing.items = i;
        WorkerEvent progress(EventKind::progress);
        progress.job = progressing;
        ASSERT_EQ(worker->events.yield(std::move(progress)), Yield::enqueued) << i;
        pump.runPending();
    }
    main.runPending();
    EXPECT_EQ(controller->jobs().at(0).items, 500);
    EXPECT_EQ(controller->jobs().at(0).state, JobState::running);

    Job done = progressing;
    done.state = JobState::completed;
    WorkerEvent completed(EventKind::completed);
    completed.job = done;
    worker->events.yield(std::move(completed));
    worker->events.finish();
    pump.runPending();
    main.runPending();
    EXPECT_EQ(controller->jobs().at(0).state, JobState::completed);
    controller->prepareForShutdown();
    main.runPending();
    controller.reset();
    main.runPending();
    pump.runPending();
}

} // namespace
} // namespace ferrowin
