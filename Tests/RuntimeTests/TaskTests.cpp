/*
 * Checks the life of a task: how its end and error reach whoever joins it, how cancellation enters
 * its waits, and how its handles keep it running. The bodies sleep on a virtual clock, so a task
 * stays suspended until the test advances the time or cancels it. Each change is followed by a
 * poll that lets the coroutines react before the result is checked.
 */
#include "Runtime/Clock.hpp"
#include "Runtime/Task.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace ferrowin {
namespace {

TEST(Task, JoinReturnsWhenTheBodyEndsAndRethrowsItsError) {
    asio::io_context io;
    VirtualClock clock;
    auto worker = Task::start(io.get_executor(), [&]() -> Awaitable<void> {
        co_await clock.sleepFor(1s);
        throw std::runtime_error("failed");
    });
    std::string seen;
    asio::co_spawn(
        io,
        [&]() -> Awaitable<void> {
            try {
                co_await worker.join();
            } catch (const std::runtime_error& e) {
                seen = e.what();
            }
        },
        asio::detached);
    // Both coroutines reach their waits here: the body in its sleep, the other in join. The error
    // is thrown later, with the joiner already waiting.
    io.poll();
    EXPECT_FALSE(worker.isDone());
    clock.advance(1s);
    io.restart();
    io.poll();
    EXPECT_TRUE(worker.isDone());
    EXPECT_EQ(seen, "failed");
}

TEST(Task, CancellationReachesTheCurrentWaitAndLaterWaits) {
    asio::io_context io;
    VirtualClock clock;
    int steps = 0;
    auto task = Task::start(io.get_executor(), [&]() -> Awaitable<void> {
        try {
            co_await clock.sleepFor(10s);
        } catch (...) {
            ++steps;
        }
        // Once cancelled, the coroutine's next wait is cancelled too.
        co_await asio::this_coro::throw_if_cancelled(true);
        // Reading the state does not throw, even with throwing switched on. The request outlives
        // the caught exception, so steps goes from 1 in the handler to 2 here.
        auto state = co_await asio::this_coro::cancellation_state;
        if (state.cancelled() != asio::cancellation_type::none)
            ++steps;
    });
    io.poll();
    task.cancel();
    io.restart();
    io.poll();
    EXPECT_EQ(steps, 2);
    EXPECT_TRUE(task.isDone());
}

TEST(Task, CancellingAFinishedTaskDoesNothing) {
    asio::io_context io;
    auto task = Task::start(io.get_executor(), []() -> Awaitable<void> { co_return; });
    io.run();
    EXPECT_TRUE(task.isDone());
    // Nothing is left to cancel; the second run must neither throw nor resume the ended coroutine.
    task.cancel();
    io.restart();
    EXPECT_NO_THROW(io.run());
}

// A started task lives as long as one of its handles: a copy keeps it running when another goes,
// the last one dropped or assigned over cancels its wait; a detached task and a started one that
// ignores cancellation run on to their end.
TEST(Task, AStartedTaskIsCancelledWhenItsLastHandleGoes) {
    asio::io_context io;
    VirtualClock clock;
    std::vector<std::string> ended;
    const auto sleeper = [&](std::string name, bool deaf = false) {
        // The name and flag are copied because the parameters are gone by the time the coroutine
        // runs; clock and ended are references to the test's own variables.
        return [&, name, deaf]() -> Awaitable<void> {
            if (deaf)
                co_await ignoreCancellation();
            try {
                co_await clock.sleepFor(10s);
                ended.push_back(name + " slept");
            } catch (...) {
                ended.push_back(name + " cancelled");
            }
        };
    };
    std::map<std::string, Task> owners;
    owners["dropped"] = Task::start(io.get_executor(), sleeper("dropped"));
    owners["replaced"] = Task::start(io.get_executor(), sleeper("replaced"));
    owners["shared"] = Task::start(io.get_executor(), sleeper("shared"));
    const Task copy = owners["shared"];
    Task::detach(io.get_executor(), sleeper("detached"));
    owners["deaf"] = Task::start(io.get_executor(), sleeper("deaf", true));
    io.poll();

    // Losing the last handle cancels this one too, but it ignores that and sleeps on, so it adds
    // nothing to ended yet.
    owners.erase("deaf");
    owners.erase("dropped");
    owners["replaced"] = Task();
    // The copy still holds the task, so removing the map's handle cancels nothing.
    owners.erase("shared");
    io.restart();
    io.poll();
    EXPECT_EQ(ended, (std::vector<std::string>{"dropped cancelled", "replaced cancelled"}));
    EXPECT_FALSE(copy.isDone());

    clock.advance(10s);
    io.restart();
    io.poll();
    // The three survivors share one deadline, so their order is left open and sorted. The first
    // two entries keep the order in which they were cancelled.
    std::sort(ended.begin() + 2, ended.end());
    EXPECT_EQ(ended, (std::vector<std::string>{"dropped cancelled", "replaced cancelled",
                                               "deaf slept", "detached slept", "shared slept"}));
}

} // namespace
} // namespace ferrowin
