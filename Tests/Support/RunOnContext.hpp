#pragma once

#include "Runtime/Async.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <exception>
#include <optional>
#include <utility>

namespace ferrowin {

// Runs one operation on a test's own io_context until the context is idle again, and hands back
// its result or rethrows its error.
template <class T>
T runOn(asio::io_context& io, Awaitable<T> operation) {
    std::optional<T> result;
    std::exception_ptr error;
    asio::co_spawn(io, std::move(operation), [&](std::exception_ptr e, T value) {
        error = e;
        result = std::move(value);
    });
    io.restart();
    io.run();
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

inline void runOn(asio::io_context& io, Awaitable<void> operation) {
    std::exception_ptr error;
    asio::co_spawn(io, std::move(operation), [&](std::exception_ptr e) { error = e; });
    io.restart();
    io.run();
    if (error)
        std::rethrow_exception(error);
}

} // namespace ferrowin
