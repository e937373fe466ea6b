#pragma once
// Common vocabulary of the async runtime: Asio coroutines plus a type-erased pending completion,
// which our own wait primitives (channels, virtual timers, task joins) store until they complete.
// Those primitives start their operations from plain functions with named initiation objects:
// g++ 12 destroys lambda captures twice when the lambda is built inside a co_await expression.

#include <asio/any_io_executor.hpp>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/dispatch.hpp>
#include <asio/error.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/system_executor.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <exception>
#include <memory>
#include <utility>

namespace ferrowin {

template <class T = void>
using Awaitable = asio::awaitable<T>;
using asio::use_awaitable;

// True when the exception is the runtime's "operation aborted" (a cancelled wait).
bool isCancellation(const std::exception_ptr& error) noexcept;

// Throws the exception that a cancelled wait raises.
[[noreturn]] void throwCancelled();

// Whether the running coroutine has been asked to stop.
Awaitable<bool> cancellationRequested();

// From here on the running coroutine does not hear cancellation: for work that must reach its
// end whatever becomes of the handles of its task (a save, the stop of helpers).
Awaitable<void> ignoreCancellation();

namespace detail {

// A stored completion handler with one signature void(std::exception_ptr, Args...).
// complete() runs the handler on its associated executor, never inline, so waking a waiter
// under a lock is safe. The executor's outstanding work is tracked while the handler waits.
template <class... Args>
class Pending {
public:
    virtual ~Pending() = default;
    virtual void complete(std::exception_ptr error, Args... args) = 0;
};

template <class Handler, class... Args>
class PendingImpl final : public Pending<Args...> {
public:
    PendingImpl(Handler&& handler, asio::any_io_executor fallback)
        : handler_(std::move(handler)),
          executor_(asio::prefer(asio::get_associated_executor(handler_, fallback),
                                 asio::execution::outstanding_work.tracked)) {}

    void complete(std::exception_ptr error, Args... args) override {
        auto executor = executor_;
        asio::post(executor,
                   [handler = std::move(handler_), error, ... values = std::move(args)]() mutable {
                       std::move(handler)(error, std::move(values)...);
                   });
    }

private:
    Handler handler_;
    asio::any_io_executor executor_;
};

// Handlers of coroutines carry their executor; the fallback serves only plain callbacks.
template <class... Args, class Handler>
std::unique_ptr<Pending<Args...>> makePending(Handler&& handler) {
    return std::make_unique<PendingImpl<std::decay_t<Handler>, Args...>>(
        std::move(handler), asio::any_io_executor(asio::system_executor()));
}

} // namespace detail
} // namespace ferrowin
