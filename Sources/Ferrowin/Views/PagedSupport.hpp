#pragma once
// What the paged components of the file views share: the text an error shows and the first step
// of every main-thread task.

#include "Model/FailureText.hpp"
#include "Model/ServiceError.hpp"
#include "Runtime/Async.hpp"

#include <exception>
#include <memory>
#include <string>

namespace ferrowin {

// The user-facing description of a failure.
inline std::string pagedFailureText(const std::exception_ptr& error) {
    return failureText(error, "The folder listing failed.");
}

// Lets the caller that spawned a task return before the task's body runs, whatever executor it
// was spawned on.
inline Awaitable<void> continueLater() {
    auto executor = co_await asio::this_coro::executor;
    co_await asio::post(executor, use_awaitable);
}

} // namespace ferrowin
