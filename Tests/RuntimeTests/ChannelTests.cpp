/*
 * Checks a bounded channel's capacity, closing, waking and cancellation. Receivers run as
 * coroutines on an io_context driven by the test thread, while trySend and close are called
 * directly, outside any coroutine. Where a receiver must already be waiting, poll() first runs it
 * up to its suspension, and run() later finishes it.
 */
#include "Runtime/Channel.hpp"
#include "Runtime/Task.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace ferrowin {
namespace {

TEST(Channel, RefusesASendWhenFullAndAcceptsAfterATake) {
    asio::io_context io;
    Channel<int> channel(2);
    EXPECT_TRUE(channel.trySend(1));
    EXPECT_TRUE(channel.trySend(2));
    // Capacity is 2, so the third value is refused and the buffered count stays at 2.
    EXPECT_FALSE(channel.trySend(3));
    EXPECT_EQ(channel.buffered(), 2u);

    std::optional<int> first;
    asio::co_spawn(
        io, [&]() -> Awaitable<void> { first = co_await channel.receive(); }, asio::detached);
    io.run();
    // The oldest value comes out first, which leaves one free slot: 3 then fits beside 2, and 4 is
    // refused.
    EXPECT_EQ(first, 1);
    EXPECT_TRUE(channel.trySend(3));
    EXPECT_FALSE(channel.trySend(4));
}

TEST(Channel, DeliversBufferedValuesBeforeTheEndOfAClosedStream) {
    asio::io_context io;
    Channel<int> channel(4);
    channel.trySend(7);
    channel.trySend(8);
    // Closing refuses later sends such as 9 but keeps 7 and 8 for the receiver.
    channel.close();
    EXPECT_FALSE(channel.trySend(9));
    std::vector<int> got;
    bool ended = false;
    asio::co_spawn(
        io,
        [&]() -> Awaitable<void> {
            // An empty optional marks the end of the stream; the test is on the optional, so a
            // value of 0 would not end the loop.
            while (auto v = co_await channel.receive())
                got.push_back(*v);
            ended = true;
        },
        asio::detached);
    io.run();
    EXPECT_EQ(got, (std::vector<int>{7, 8}));
    EXPECT_TRUE(ended);
}

TEST(Channel, RaisesTheCloseErrorAfterTheBufferedValues) {
    asio::io_context io;
    Channel<int> channel(4);
    channel.trySend(1);
    channel.close(std::make_exception_ptr(std::runtime_error("helper stopped")));
    std::vector<int> got;
    std::string error;
    asio::co_spawn(
        io,
        [&]() -> Awaitable<void> {
            try {
                // With a close error, the receive after the last buffered value throws instead of
                // returning an empty optional.
                while (auto v = co_await channel.receive())
                    got.push_back(*v);
            } catch (const std::runtime_error& e) {
                error = e.what();
            }
        },
        asio::detached);
    io.run();
    EXPECT_EQ(got, std::vector<int>{1});
    EXPECT_EQ(error, "helper stopped");
}

TEST(Channel, WakesAWaitingReceiverFromAnotherThread) {
    asio::io_context io;
    Channel<std::string> channel(1);
    std::optional<std::string> got;
    asio::co_spawn(
        io, [&]() -> Awaitable<void> { got = co_await channel.receive(); }, asio::detached);
    // Returns as soon as the receiver is waiting; run() here would block, since nothing has been
    // sent yet.
    io.poll();
    EXPECT_FALSE(got);
    std::thread sender([&] { EXPECT_TRUE(channel.trySend("frame")); });
    io.run(); // the waiting receiver keeps the loop alive until the value arrives
    sender.join();
    EXPECT_EQ(got, "frame");
}

TEST(Channel, CancellationEndsAWaitingReceive) {
    asio::io_context io;
    Channel<int> channel(1);
    bool cancelled = false;
    auto task = Task::start(io.get_executor(), [&]() -> Awaitable<void> {
        try {
            co_await channel.receive();
        } catch (...) {
            cancelled = isCancellation(std::current_exception());
        }
    });
    // Parks the receive first, so the cancel meets a waiting receiver and not an unstarted task.
    io.poll();
    EXPECT_FALSE(task.isDone());
    // Must come before run(), which would otherwise wait on a receive that nothing completes.
    task.cancel();
    io.run();
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(task.isDone());
    // The channel stays usable, and a late value is buffered for the next receiver.
    EXPECT_TRUE(channel.trySend(5));
    // A count of 1 shows the value was not handed to the cancelled receiver.
    EXPECT_EQ(channel.buffered(), 1u);
}

} // namespace
} // namespace ferrowin
