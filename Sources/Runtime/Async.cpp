/*
 * Wraps Asio's cancellation for coroutines: recognising and raising the abort error, polling for a
 * request, and shutting requests out.
 */
#include "Runtime/Async.hpp"

#include <asio/system_error.hpp>
#include <asio/this_coro.hpp>

namespace ferrowin {

bool isCancellation(const std::exception_ptr& error) noexcept {
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const asio::system_error& e) {
        return e.code() == asio::error::operation_aborted;
    } catch (...) {
        return false;
    }
}

void throwCancelled() {
    throw asio::system_error(asio::error::operation_aborted);
}

Awaitable<bool> cancellationRequested() {
    auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

// The state belongs to the whole co_spawned chain of coroutines, so the change outlasts this call
// and holds for its callers.
Awaitable<void> ignoreCancellation() {
    co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
}

} // namespace ferrowin
