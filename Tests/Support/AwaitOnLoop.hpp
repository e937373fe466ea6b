#pragma once

#include "Runtime/Async.hpp"

#include <asio/co_spawn.hpp>

#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

namespace ferrowin {

// The result of an awaitable spawned on a test's hand-driven main executor: `step` drives the
// loop (at most 1,000 times) until the awaitable ends; its error is rethrown.
template <class T, class Executor, class Step>
T awaitOnLoop(const Executor& executor, Awaitable<T> awaitable, Step step) {
    std::optional<T> result;
    std::exception_ptr failure;
    asio::co_spawn(executor, std::move(awaitable), [&](std::exception_ptr error, T value) {
        failure = error;
        if (!error)
            result = std::move(value);
    });
    for (int round = 0; round < 1000 && !result && !failure; ++round)
        step();
    if (failure)
        std::rethrow_exception(failure);
    if (!result)
        throw std::runtime_error("the awaitable did not end");
    return std::move(*result);
}

} // namespace ferrowin
