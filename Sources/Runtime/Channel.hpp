#pragma once
// A bounded channel with one receiver at a time: senders never wait (trySend refuses when the
// channel is full), the receiver awaits. Closing delivers what is buffered, then ends the
// stream, or raises the error it was closed with. A waiting receiver is resumed outside the
// lock: when its executor is gone, its coroutine is destroyed at once, and whatever that frame
// owned may use the channel again.

#include "Runtime/Async.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace ferrowin {

template <class T>
class Channel {
public:
    explicit Channel(std::size_t capacity) : state_(std::make_shared<State>(capacity)) {}

    // Buffers the value, or hands it to a waiting receiver. False when full or closed.
    bool trySend(T value) {
        return trySend(std::move(value), [](T&, T&) { return false; });
    }

    // The same, but a value that merge(last, value) takes into the last value buffered is not
    // buffered itself, and so needs no room.
    template <class Merge>
    bool trySend(T value, Merge&& merge) {
        std::unique_ptr<detail::Pending<std::optional<T>>> waiter;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->closed)
                return false;
            if (!state_->items.empty() && merge(state_->items.back(), value))
                return true;
            if (state_->items.size() >= state_->capacity)
                return false;
            if (!state_->waiter) {
                state_->items.push_back(std::move(value));
                return true;
            }
            waiter = std::move(state_->waiter);
        }
        waiter->complete(nullptr, std::optional<T>(std::move(value)));
        return true;
    }

    // Ends the stream after the buffered values; a non-null error is raised to the receiver.
    void close(std::exception_ptr error = nullptr) {
        std::unique_ptr<detail::Pending<std::optional<T>>> waiter;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->closed)
                return;
            state_->closed = true;
            state_->error = error;
            if (!state_->waiter || !state_->items.empty())
                return;
            waiter = std::move(state_->waiter);
        }
        waiter->complete(error, std::nullopt);
    }

    // The next value; nullopt once closed and drained. A cancelled wait throws.
    Awaitable<std::optional<T>> receive() {
        return asio::async_initiate<decltype(use_awaitable),
                                    void(std::exception_ptr, std::optional<T>)>(Receive{state_},
                                                                                use_awaitable);
    }

    std::size_t buffered() const {
        std::lock_guard lock(state_->mutex);
        return state_->items.size();
    }

    bool isClosed() const {
        std::lock_guard lock(state_->mutex);
        return state_->closed;
    }

    std::size_t capacity() const noexcept { return state_->capacity; }

private:
    struct State {
        explicit State(std::size_t c) : capacity(c) {}
        mutable std::mutex mutex;
        std::size_t capacity;
        std::deque<T> items;
        bool closed = false;
        std::exception_ptr error;
        std::unique_ptr<detail::Pending<std::optional<T>>> waiter;
        std::uint64_t waiterId = 0;
    };

    struct Receive {
        std::shared_ptr<State> state;
        template <class Handler>
        void operator()(Handler handler) const {
            initiate(state, std::move(handler));
        }
    };

    template <class Handler>
    static void initiate(const std::shared_ptr<State>& state, Handler handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto pending = detail::makePending<std::optional<T>>(std::move(handler));
        std::exception_ptr error;
        std::optional<T> value;
        {
            std::lock_guard lock(state->mutex);
            if (!state->items.empty()) {
                value = std::move(state->items.front());
                state->items.pop_front();
            } else if (state->closed) {
                error = state->error;
            } else if (state->waiter) {
                error = std::make_exception_ptr(
                    std::logic_error("Channel already has a waiting receiver"));
            } else {
                const auto id = ++state->waiterId;
                state->waiter = std::move(pending);
                if (slot.is_connected())
                    slot.assign([weak = std::weak_ptr<State>(state), id](asio::cancellation_type) {
                        abort(weak, id);
                    });
                return;
            }
        }
        pending->complete(error, std::move(value));
    }

    // A cancelled wait ends with operation_aborted, unless a value or the end came first.
    static void abort(const std::weak_ptr<State>& weak, std::uint64_t id) {
        auto s = weak.lock();
        if (!s)
            return;
        std::unique_ptr<detail::Pending<std::optional<T>>> waiter;
        {
            std::lock_guard lock(s->mutex);
            if (!s->waiter || s->waiterId != id)
                return;
            waiter = std::move(s->waiter);
        }
        waiter->complete(
            std::make_exception_ptr(asio::system_error(asio::error::operation_aborted)),
            std::nullopt);
    }

    std::shared_ptr<State> state_;
};

} // namespace ferrowin
