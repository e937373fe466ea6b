/*
 * Runs actor calls from one caller, from many threads and under cancellation, plus a blocking
 * function that is stopped through its caller. Each test starts coroutines on an io_context or a
 * thread pool, and run() or join() drains it before results are checked. The coroutines capture
 * the test's locals by reference, so that drain also keeps those locals alive for as long as they
 * are used.
 */
#include "Runtime/Actor.hpp"
#include "Runtime/Task.hpp"

#include <gtest/gtest.h>

#include <asio/system_error.hpp>
#include <asio/thread_pool.hpp>

#include <atomic>
#include <latch>
#include <memory>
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
            // exchange returns the old flag, so a second step entering before the reset below sees
            // true and fails the expectation.
            EXPECT_FALSE(inside_.exchange(true)) << "two steps inside the actor at once";
            const int before = value_;
            // Widens the gap between read and write: two overlapping steps could both read 5 and
            // both store 6, losing one increment.
            std::this_thread::yield();
            value_ = before + 1;
            // Cleared before the suspension, because other callers' steps may rightly run while
            // this one waits.
            inside_ = false;
            // Other increments can run before this resumes, so the returned value may be larger
            // than before + 1.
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
            // Each call is awaited before the next is made, so the expected order is simply 0 to
            // 49.
            for (int i = 0; i < 50; ++i)
                co_await counter.record(i);
        },
        asio::detached);
    io.run();
    // ASSERT leaves the test on a wrong size, which keeps the indexing below in bounds.
    ASSERT_EQ(counter.order_.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(counter.order_[i], i);
}

TEST(Actor, SerializesCallersFromManyThreads) {
    asio::thread_pool pool(4);
    Counter counter(pool.get_executor());
    // Atomic because callers add to it from pool threads, outside the actor's isolation.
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
    // Waits for all 8 callers, each making 100 increments, hence the 800 expected below.
    pool.join();
    EXPECT_EQ(finished, 8);
    // Interleaved read-modify-write without the strand would lose increments.
    EXPECT_EQ(counter.value_, 800);
}

// An actor whose one call waits until cancelled and notes the thread its cancellation ran on: a
// cancellation run beside the strand races with every step the call takes there.
class Waiter : public Actor {
public:
    Waiter(asio::any_io_executor executor, int callers) : Actor(executor), waiting_(callers) {}

    Awaitable<void> waitForCancellation() {
        return isolated([this]() -> Awaitable<void> {
            // Suspends the call and hands its completion handler to UntilCancelled; the
            // exception_ptr it completes with is rethrown from this co_await.
            co_await asio::async_initiate<decltype(use_awaitable), void(std::exception_ptr)>(
                UntilCancelled{this}, use_awaitable);
        });
    }
    void awaitCallers() { waiting_.wait(); }

    std::atomic<int> cancelledOnStrand = 0;
    std::atomic<int> cancelledElsewhere = 0;

private:
    struct UntilCancelled {
        Waiter* owner;
        template <class Handler>
        void operator()(Handler handler) const {
            // The slot has to be fetched before the handler is moved into pending on the next
            // line.
            auto slot = asio::get_associated_cancellation_slot(handler);
            std::shared_ptr pending = detail::makePending<>(std::move(handler));
            slot.assign([owner = owner, pending](asio::cancellation_type) {
                // The conditional selects one of the two counters by reference, and the increment
                // applies to that one.
                ++(owner->strand().running_in_this_thread() ? owner->cancelledOnStrand
                                                            : owner->cancelledElsewhere);
                pending->complete(
                    std::make_exception_ptr(asio::system_error(asio::error::operation_aborted)));
            });
            // Counted down only once the slot has its handler, so a cancel sent after
            // awaitCallers() finds every call ready for it.
            owner->waiting_.count_down();
        }
    };
    // Must start at the exact number of calls: with fewer calls than that, awaitCallers() would
    // block forever.
    std::latch waiting_;
};

TEST(Actor, ACallerCancelledOnItsOwnStrandCancelsItsCallOnTheActorsStrand) {
    constexpr int callers = 16;
    asio::thread_pool pool(4);
    Waiter waiter(pool.get_executor(), callers);
    std::atomic<int> cancelled = 0;
    std::vector<Task> tasks;
    // Every caller gets its own strand, separate from the actor's, so a cancellation has to cross
    // from one to the other.
    for (int caller = 0; caller < callers; ++caller)
        tasks.push_back(Task::start(asio::make_strand(pool), [&]() -> Awaitable<void> {
            try {
                co_await waiter.waitForCancellation();
            } catch (...) {
                // Any other exception is swallowed uncounted and shows up as a total below 16.
                if (isCancellation(std::current_exception()))
                    ++cancelled;
            }
        }));
    waiter.awaitCallers();
    for (const auto& task : tasks)
        task.cancel();
    pool.join();
    EXPECT_EQ(cancelled, callers);
    EXPECT_EQ(waiter.cancelledOnStrand, callers);
    EXPECT_EQ(waiter.cancelledElsewhere, 0);
}

// A function that holds a thread of the caller's own pool until asked to stop: the caller's
// cancellation asks it, and the caller hears how it ended.
TEST(RunBlockingOn, TheCallersCancellationStopsTheFunctionOnItsThread) {
    // The function occupies one thread while it spins, and the second stays free for the caller's
    // coroutine.
    asio::thread_pool pool(2);
    std::latch started(1);
    bool cancelled = false;
    auto task = Task::start(asio::make_strand(pool), [&]() -> Awaitable<void> {
        auto function = [&](std::stop_token stop) -> int {
            started.count_down();
            // Leaves the loop only on a stop request, so without one pool.join() would hang.
            while (!stop.stop_requested())
                std::this_thread::yield();
            throwCancelled();
        };
        try {
            co_await runBlockingOn(pool.get_executor(), std::move(function));
        } catch (...) {
            cancelled = isCancellation(std::current_exception());
        }
    });
    // Ensures the cancel reaches a function already running, not one still queued.
    started.wait();
    task.cancel();
    pool.join();
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(task.isDone());
}

} // namespace
} // namespace ferrowin
