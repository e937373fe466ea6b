/*
 * Checks a bounded stream of values between a producer and one consumer coroutine, and above all
 * how it ends. Values go in through yield, which reports whether each was taken, and come out
 * through next, which gives an empty optional at the end or throws the error the stream finished
 * with. A finish, a dropped stream and a cancelled wait each terminate it, and the termination
 * handler must run exactly once. The last test makes the end happen on a foreign thread, with a
 * closed main loop that destroys the waiting coroutine.
 */
#include "Runtime/EventStream.hpp"
#include "Runtime/MainExecutor.hpp"
#include "Runtime/Task.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace ferrowin {
namespace {

using Yield = EventProducer<int>::Yield;

// Takes every value until the end; records the error the stream ended with.
struct Drain {
    // Plain pointers: the stream and both results must outlive the coroutine, which holds here
    // because io.run() returns after it has ended.
    EventStream<int>* stream;
    std::vector<int>* values;
    std::string* error;
    Awaitable<void> operator()() const {
        try {
            while (auto value = co_await stream->next())
                values->push_back(*value);
        } catch (const std::exception& e) {
            *error = e.what();
        }
    }
};

TEST(EventStream, RefusesTheValueBeyondItsCapacityUntilTheConsumerTakesOne) {
    asio::io_context io;
    auto [stream, producer] = makeEventStream<int>(2);
    EXPECT_EQ(producer.yield(1), Yield::enqueued);
    EXPECT_EQ(producer.yield(2), Yield::enqueued);
    // With capacity 2 the third value is refused, not queued, so the producer has to offer it
    // again once next has made room.
    EXPECT_EQ(producer.yield(3), Yield::dropped);

    std::optional<int> first;
    auto* s = &stream;
    asio::co_spawn(
        io, [&, s]() -> Awaitable<void> { first = co_await s->next(); }, asio::detached);
    io.run();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(producer.yield(3), Yield::enqueued);
}

TEST(EventStream, DeliversWaitingValuesBeforeTheErrorItFinishedWith) {
    asio::io_context io;
    auto [stream, producer] = makeEventStream<int>(4);
    producer.yield(7);
    producer.yield(8);
    producer.finish(std::make_exception_ptr(std::runtime_error("helper stopped")));
    producer.finish(); // a second end changes nothing
    EXPECT_EQ(producer.yield(9), Yield::terminated);

    std::vector<int> values;
    std::string error;
    asio::co_spawn(io, Drain{&stream, &values, &error}, asio::detached);
    io.run();
    EXPECT_EQ(values, (std::vector<int>{7, 8}));
    EXPECT_EQ(error, "helper stopped");
}

TEST(EventStream, RunsTheTerminationHandlerOnceForEveryKindOfEnd) {
    struct Case {
        const char* name;
        std::function<void(EventStream<int>&, EventProducer<int>&)> end;
    };
    const Case cases[] = {
        {"finished", [](auto&, auto& producer) { producer.finish(); }},
        {"finished twice",
         [](auto&, auto& producer) {
             producer.finish();
             producer.finish(std::make_exception_ptr(std::runtime_error("late")));
         }},
        {"abandoned", [](auto& stream, auto&) { auto dropped = std::move(stream); }},
    };
    // Each kind of end gets a fresh stream. In the abandoned case the stream moves into a local
    // that dies when the lambda returns, which ends the consumer's side while the producer still
    // exists.
    for (const auto& c : cases) {
        auto [stream, producer] = makeEventStream<int>(4);
        int runs = 0;
        producer.onTermination([&] { ++runs; });
        c.end(stream, producer);
        EXPECT_EQ(runs, 1) << c.name;
        EXPECT_TRUE(producer.isTerminated()) << c.name;
        EXPECT_EQ(producer.yield(1), Yield::terminated) << c.name;
    }
}

TEST(EventStream, ACancelledWaitAbandonsTheStream) {
    asio::io_context io;
    auto [stream, producer] = makeEventStream<int>(4);
    int runs = 0;
    producer.onTermination([&] { ++runs; });
    bool cancelled = false;
    auto* s = &stream;
    auto task = Task::start(io.get_executor(), [&, s]() -> Awaitable<void> {
        try {
            co_await s->next();
        } catch (...) {
            cancelled = isCancellation(std::current_exception());
        }
    });
    // Brings the task into next() first, so that the cancel hits a wait in progress.
    io.poll();
    task.cancel();
    io.run();
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(producer.yield(1), Yield::terminated);
}

TEST(EventStream, AHandlerInstalledAfterTheEndRunsAtOnce) {
    auto [stream, producer] = makeEventStream<int>(1);
    producer.finish();
    bool ran = false;
    producer.onTermination([&] { ran = true; });
    EXPECT_TRUE(ran);
}

// A main loop that has closed: posted work is dropped, and with it the coroutine it resumes.
class ClosedMainLoop final : public MainExecutor {
public:
    // Shutting down here, and not in the base, happens while this class's post, mutex and queue
    // still exist.
    ~ClosedMainLoop() override { shutdown(); }
    // After close the work is not queued; it is destroyed with the parameter, once the lock is
    // released, so a destructor that posts again cannot deadlock.
    void post(Work work) override {
        std::lock_guard lock(mutex_);
        if (open_)
            queue_.push_back(std::move(work));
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
            // Runs with the mutex released, because work may post more work to this same loop.
            work();
        }
    }
    void close() {
        // Declared before the lock so that it is destroyed after the unlock: destroying queued
        // work can destroy coroutines, whose clean-up may call post.
        std::deque<Work> dropped;
        std::lock_guard lock(mutex_);
        open_ = false;
        dropped.swap(queue_);
    }

private:
    std::mutex mutex_;
    bool open_ = true;
    std::deque<Work> queue_;
};

// Owns the stream: the frame that waits on it is the only holder of the consumer's side.
struct Consume {
    std::shared_ptr<EventStream<int>> stream;
    bool* ended;
    Awaitable<void> operator()() const {
        // Moves the stream into the coroutine's frame, so destroying the frame also destroys the
        // stream.
        auto owned = std::move(*stream);
        while (co_await owned.next()) {
        }
        *ended = true;
    }
};

// The end of a stream whose consumer's loop has closed destroys the waiting coroutine, and the
// stream it owns, on the producer's thread, inside the end: that must neither hang nor lose the
// termination handler, for a value, a finish, or a cancelled wait alike.
TEST(EventStream, AnEndThatDestroysTheConsumerOnTheProducersThreadCompletes) {
    for (const std::string end : {"value", "finish", "cancel"}) {
        SCOPED_TRACE(end);
        ClosedMainLoop main;
        auto [stream, producer] = makeEventStream<int>(4);
        bool ended = false;
        int terminations = 0;
        producer.onTermination([&] { ++terminations; });
        const Task task =
            Task::start(main.executor(),
                        Consume{std::make_shared<EventStream<int>>(std::move(stream)), &ended});
        main.runPending();
        // The coroutine now waits in next(). From here on whatever would resume it is dropped, and
        // the coroutine goes with it.
        main.close();
        std::promise<void> done;
        auto finished = done.get_future();
        std::thread other([&, producer = producer] {
            if (end == "value")
                producer.yield(1);
            else if (end == "finish")
                producer.finish();
            else
                task.cancel(); // the cancellation is dropped too; the producer ends later
            // In the value and finish cases the stream has already ended and this changes nothing,
            // so the count of terminations stays at 1.
            producer.finish();
            done.set_value();
        });
        // A deadlock in the end would block join forever. The time limit reports it instead, and
        // abort is needed because a stuck thread can be neither joined nor destroyed.
        if (finished.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "the end of the stream never returned";
            std::abort();
        }
        other.join();
        EXPECT_FALSE(ended);
        EXPECT_EQ(terminations, 1);
        EXPECT_TRUE(producer.isTerminated());
    }
}

} // namespace
} // namespace ferrowin
