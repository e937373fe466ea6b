#include "Runtime/Actor.hpp"
#include "Runtime/Task.hpp"

#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>

#include <atomic>
#include <thread>
#include <vector>

namespace ferrowin {
namespace {

// A counter touched from many threads: its plain increments are correct only when serialized.
// Like any actor it is reentrant at suspension points, so each step stands on its own.
class Counter : public Actor {
public:
    using Actor::Actor;

    Awaitable<int> increment() {
        return isolated([this]() -> Awaitable<int> {
            EXPECT_FALSE(inside_.exchange(true)) << "two steps inside the actor at once";
            const int before = value_;
            std::this_thread::yield();
            value_ = before + 1;
            inside_ = false;
            co_await asio::post(strand(), use_awaitable);
            co_return value_;
        });
    }

    Awaitable<void> record(int n) {
        return isolated([this, n]() -> Awaitable<void> {
            order_.push_back(n);
            co_return;
        });
    }

    int value_ = 0;
    std::vector<int> order_;

private:
    std::atomic<bool> inside_{false};
};

TEST(Actor, KeepsSubmissionOrderFromOneCaller) {
    asio::io_context io;
    Counter counter(io.get_executor());
    asio::co_spawn(
        io,
        [&]() -> Awaitable<void> {
            for (int i = 0; i < 50; ++i)
                co_await counter.record(i);
        },
        asio::detached);
    io.run();
    ASSERT_EQ(counter.order_.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(counter.order_[i], i);
}

TEST(Actor, SerializesCallersFromManyThreads) {
    asio::thread_pool pool(4);
    Counter counter(pool.get_executor());
    std::atomic<int> finished = 0;
    for (int caller = 0; caller < 8; ++caller) {
        asio::co_spawn(
            pool,
            [&]() -> Awaitable<void> {
                for (int i = 0; i < 100; ++i)
                    co_await counter.increment();
                ++finished;
            },
            asio::detached);
    }
    pool.join();
    EXPECT_EQ(finished, 8);
    // Interleaved read-modify-write without the strand would lose increments.
    EXPECT_EQ(counter.value_, 800);
}

} // namespace
} // namespace ferrowin
