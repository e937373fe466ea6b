#include "Runtime/EventStream.hpp"
#include "Runtime/Task.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace ferrowin {
namespace {

using Yield = EventProducer<int>::Yield;

// Takes every value until the end; records the error the stream ended with.
struct Drain {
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
    auto task = Task::spawn(io.get_executor(), [&, s]() -> Awaitable<void> {
        try {
            co_await s->next();
        } catch (...) {
            cancelled = isCancellation(std::current_exception());
        }
    });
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

} // namespace
} // namespace ferrowin
