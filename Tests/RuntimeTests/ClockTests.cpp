/*
 * Drives a hand-moved clock and the real one through coroutines on an io_context that each test
 * polls itself. A sleep registers with the clock once its coroutine runs, advance moves the time
 * and makes due sleepers ready, and the next poll lets them go on. So the checks follow a fixed
 * rhythm of poll, advance, poll. An io_context that has run out of work stays stopped until
 * restart.
 */
#include "Runtime/Clock.hpp"
#include "Runtime/Task.hpp"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace ferrowin {
namespace {

TEST(VirtualClock, WakesSleepersOnlyWhenTheirTimeComesAndInDeadlineOrder) {
    asio::io_context io;
    VirtualClock clock;
    std::vector<int> woke;
    auto sleeper = [&](int id, Clock::Duration d) -> Awaitable<void> {
        co_await clock.sleepFor(d);
        woke.push_back(id);
    };
    asio::co_spawn(io, sleeper(3, 3s), asio::detached);
    asio::co_spawn(io, sleeper(1, 1s), asio::detached);
    asio::co_spawn(io, sleeper(2, 2s), asio::detached);
    io.poll();
    EXPECT_EQ(clock.sleepers(), 3u);

    // One millisecond short of the earliest deadline nobody may wake; the next step lands exactly
    // on 1 s, so a deadline counts as reached at equality.
    clock.advance(999ms);
    io.poll();
    EXPECT_TRUE(woke.empty());

    clock.advance(1ms);
    io.poll();
    EXPECT_EQ(woke, std::vector<int>{1});

    // Time jumps from 1 s to 6 s, past two deadlines at once. The sleepers started in the order 3,
    // 1, 2, so waking 2 before 3 shows that deadlines decide.
    clock.advance(5s);
    io.poll();
    EXPECT_EQ(woke, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(clock.sleepers(), 0u);
}

TEST(VirtualClock, MonotonicAndWallTimeMoveTogether) {
    VirtualClock clock(1000.0);
    const auto start = clock.now();
    clock.advance(1500ms);
    EXPECT_EQ(clock.now() - start, 1500ms);
    EXPECT_DOUBLE_EQ(clock.wallSeconds(), 1001.5);
}

TEST(VirtualClock, CancellingASleepRemovesIt) {
    asio::io_context io;
    VirtualClock clock;
    bool cancelled = false;
    auto task = Task::start(io.get_executor(), [&]() -> Awaitable<void> {
        try {
            co_await clock.sleepFor(30s);
        } catch (...) {
            cancelled = isCancellation(std::current_exception());
        }
    });
    io.poll();
    EXPECT_EQ(clock.sleepers(), 1u);
    task.cancel();
    io.restart();
    io.poll();
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(clock.sleepers(), 0u);
}

TEST(VirtualClock, SleepsUntilADeadlineHoweverLateTheSleepBegins) {
    asio::io_context io;
    VirtualClock clock;
    const auto deadline = clock.now() + 500ms;
    std::vector<int> woke;
    auto sleeper = [&](int id) -> Awaitable<void> {
        co_await clock.sleepUntil(deadline);
        woke.push_back(id);
    };
    asio::co_spawn(io, sleeper(1), asio::detached);
    io.poll();
    clock.advance(300ms);
    asio::co_spawn(io, sleeper(2), asio::detached); // begins late, wakes at the same deadline
    io.poll();
    // 300 ms and 199 ms make 499 ms, so both sleepers still wait although the second began late.
    clock.advance(199ms);
    io.poll();
    EXPECT_TRUE(woke.empty());
    clock.advance(1ms);
    io.poll();
    EXPECT_EQ(woke, (std::vector<int>{1, 2}));

    asio::co_spawn(io, sleeper(3), asio::detached); // the deadline has passed
    // The last poll finished all work and stopped the context; without restart, poll would return
    // before sleeper 3 ran.
    io.restart();
    io.poll();
    EXPECT_EQ(woke, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(clock.sleepers(), 0u);
}

TEST(SystemClock, SleepsAtLeastTheDuration) {
    asio::io_context io;
    auto& clock = Clock::system();
    const auto start = clock.now();
    asio::co_spawn(io, clock.sleepFor(5ms), asio::detached);
    io.run();
    // A real timer may fire late, so only lower bounds are checked.
    EXPECT_GE(clock.now() - start, 5ms);
    EXPECT_GT(clock.wallSeconds(), 1.6e9);
    io.restart();
    asio::co_spawn(io, clock.sleepUntil(start + 10ms), asio::detached);
    io.run();
    EXPECT_GE(clock.now() - start, 10ms);
}

} // namespace
} // namespace ferrowin
