/*
 * Checks that work and coroutines given to a hand-run main loop run on the thread that calls
 * runPending, and only when it is called. Posted work queues up until then, and a coroutine that
 * waited on an actor or a channel comes back through the same queue.
 */
#include "Runtime/Actor.hpp"
#include "Runtime/Channel.hpp"
#include "Runtime/MainExecutor.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace ferrowin {
namespace {

TEST(ManualMainLoop, RunsNothingUntilAskedThenEverythingInOrder) {
    ManualMainLoop main;
    std::vector<int> ran;
    main.post([&] { ran.push_back(1); });
    main.post([&] {
        ran.push_back(2);
        main.post([&] { ran.push_back(3); });
    });
    EXPECT_TRUE(ran.empty());
    // The third piece is posted while the second runs, yet the same call runs and counts it.
    EXPECT_EQ(main.runPending(), 3u);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST(ManualMainLoop, CoroutinesOnTheMainExecutorResumeThereAfterAnotherActor) {
    ManualMainLoop main;
    asio::io_context background;
    struct Store : Actor {
        using Actor::Actor;
        Awaitable<std::thread::id> where() {
            return isolated(
                []() -> Awaitable<std::thread::id> { co_return std::this_thread::get_id(); });
        }
    } store(background.get_executor());

    std::thread::id storeThread, resumedThread;
    asio::co_spawn(
        main.executor(),
        [&]() -> Awaitable<void> {
            storeThread = co_await store.where();
            resumedThread = std::this_thread::get_id();
        },
        asio::detached);

    // Without the guard, background.run() could return before the actor's work arrives, and the
    // coroutine would never resume.
    auto guard = asio::make_work_guard(background);
    std::thread worker([&] { background.run(); });
    // Bounded, so a lost wake-up fails the checks below and does not hang. The coroutine writes
    // resumedThread inside runPending, on this thread, so reading it needs no lock.
    for (int i = 0; i < 1000 && resumedThread == std::thread::id(); ++i) {
        main.runPending();
        std::this_thread::yield();
    }
    // Lets run() return once its work is done; join would hang otherwise.
    guard.reset();
    worker.join();
    main.runPending();
    EXPECT_EQ(resumedThread, std::this_thread::get_id());
    EXPECT_NE(storeThread, std::this_thread::get_id());
}

TEST(ManualMainLoop, AChannelReceiverOnTheMainExecutorWakesThere) {
    ManualMainLoop main;
    Channel<int> channel(1);
    std::optional<int> got;
    asio::co_spawn(
        main.executor(), [&]() -> Awaitable<void> { got = co_await channel.receive(); },
        asio::detached);
    main.runPending();
    channel.trySend(42);
    EXPECT_FALSE(got); // woken by posting, not inline
    main.runPending();
    EXPECT_EQ(got, 42);
}

} // namespace
} // namespace ferrowin
