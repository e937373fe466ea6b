#pragma once
// A spawned coroutine with a handle to cancel it and to await its end. A task started with
// `start` belongs to its handles: copies share it, and when the last of them is destroyed or
// assigned over, the task is cancelled, so an owner that drops or replaces its task needs no
// cancel() of its own. `detach` starts work that runs to its end with no owner.

#include "Runtime/Async.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>

#include <mutex>

namespace ferrowin {

class Task {
public:
    Task() = default;

    // Starts the body on the executor at once. The body is a callable returning
    // Awaitable<void>; it is kept alive until the coroutine ends, so lambda captures are safe.
    template <class Body>
    static Task start(asio::any_io_executor executor, Body body) {
        Task task = spawnAwaitable(std::move(executor), keepAlive(std::move(body)));
        task.owner_ = std::make_shared<Owner>(task.state_);
        return task;
    }
    template <class Body>
    static void detach(asio::any_io_executor executor, Body body) {
        spawnAwaitable(std::move(executor), keepAlive(std::move(body)));
    }

    // Asks the body to stop: its current and later waits end with a cancellation.
    // Safe from any thread; a finished task ignores it.
    void cancel() const;

    bool isDone() const;

    // Completes when the body has ended; rethrows the error the body ended with.
    Awaitable<void> join() const;

    explicit operator bool() const noexcept { return static_cast<bool>(state_); }

private:
    template <class Body>
    static Awaitable<void> keepAlive(Body body) {
        co_await body();
    }
    static Task spawnAwaitable(asio::any_io_executor executor, Awaitable<void> body);

    struct State {
        asio::any_io_executor executor;
        asio::cancellation_signal signal;
        mutable std::mutex mutex;
        bool done = false;
        std::exception_ptr error;
        std::vector<std::unique_ptr<detail::Pending<>>> joiners;
    };
    static void finish(const std::shared_ptr<State>& state, std::exception_ptr error);
    static void cancel(const std::shared_ptr<State>& state);

    // Shared by the handles of a started task alone; the running body never holds it.
    struct Owner {
        explicit Owner(std::shared_ptr<State> owned) : state(std::move(owned)) {}
        ~Owner() { cancel(state); }
        Owner(const Owner&) = delete;
        Owner& operator=(const Owner&) = delete;
        std::shared_ptr<State> state;
    };

    std::shared_ptr<State> state_;
    std::shared_ptr<Owner> owner_;
};

} // namespace ferrowin
