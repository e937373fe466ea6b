#pragma once
// The stream of one request's events: a bounded channel whose producer learns whether a value
// was taken in, refused because the consumer fell behind, or came after the end, and whose end
// (finished by the producer, or abandoned by the consumer) runs one termination handler.

#include "Runtime/Channel.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace ferrowin {

template <class T>
class EventStream;
template <class T>
class EventProducer;
template <class T>
std::pair<EventStream<T>, EventProducer<T>> makeEventStream(std::size_t capacity);

namespace detail {

// Shared by both sides: the channel and the handler that runs once, at the first end.
template <class T>
struct StreamState {
    explicit StreamState(std::size_t capacity) : channel(capacity) {}

    Channel<T> channel;
    std::mutex mutex;
    bool terminated = false;
    std::function<void()> onTermination;

    // The channel is closed outside the lock: closing may end the consumer's wait, and a
    // consumer whose executor is gone has its coroutine destroyed right there, abandoning the
    // stream, which ends it once more on this thread.
    void terminate(std::exception_ptr error) {
        std::function<void()> handler;
        {
            std::lock_guard lock(mutex);
            if (terminated)
                return;
            terminated = true;
            handler = std::move(onTermination);
        }
        channel.close(error);
        if (handler)
            handler();
    }
};

} // namespace detail

// The producer side; copies share one stream.
template <class T>
class EventProducer {
public:
    enum class Yield { enqueued, dropped, terminated };

    // Hands the value to the consumer; `dropped` when `capacity` values are already waiting.
    Yield yield(T value) const {
        if (state_->channel.isClosed())
            return Yield::terminated;
        if (state_->channel.trySend(std::move(value)))
            return Yield::enqueued;
        return state_->channel.isClosed() ? Yield::terminated : Yield::dropped;
    }

    // The same, but merge(last, value) may take the value into the last one still waiting.
    template <class Merge>
    Yield yield(T value, Merge&& merge) const {
        if (state_->channel.isClosed())
            return Yield::terminated;
        if (state_->channel.trySend(std::move(value), std::forward<Merge>(merge)))
            return Yield::enqueued;
        return state_->channel.isClosed() ? Yield::terminated : Yield::dropped;
    }

    // Ends the stream after the values already waiting, with the error when one is given.
    // Only the first end counts.
    void finish(std::exception_ptr error = nullptr) const { state_->terminate(error); }

    // Runs once when the stream ends for any reason; at once when it has ended already.
    void onTermination(std::function<void()> handler) const {
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->terminated) {
                state_->onTermination = std::move(handler);
                return;
            }
        }
        handler();
    }

    bool isTerminated() const {
        std::lock_guard lock(state_->mutex);
        return state_->terminated;
    }

private:
    friend std::pair<EventStream<T>, EventProducer<T>> makeEventStream<T>(std::size_t);
    explicit EventProducer(std::shared_ptr<detail::StreamState<T>> state)
        : state_(std::move(state)) {}

    std::shared_ptr<detail::StreamState<T>> state_;
};

// The consumer side. Dropping it, or cancelling a wait for the next value, abandons the stream.
template <class T>
class EventStream {
public:
    // A stream that has ended.
    EventStream() = default;
    EventStream(EventStream&&) noexcept = default;
    EventStream& operator=(EventStream&& other) noexcept {
        abandon();
        state_ = std::move(other.state_);
        return *this;
    }
    ~EventStream() { abandon(); }

    // The next value; nullopt once the stream has ended normally; throws the error it ended with.
    Awaitable<std::optional<T>> next() {
        auto state = state_;
        if (!state)
            co_return std::nullopt;
        try {
            co_return co_await state->channel.receive();
        } catch (...) {
            if (isCancellation(std::current_exception()))
                state->terminate(nullptr);
            throw;
        }
    }

private:
    friend std::pair<EventStream<T>, EventProducer<T>> makeEventStream<T>(std::size_t);
    explicit EventStream(std::shared_ptr<detail::StreamState<T>> state)
        : state_(std::move(state)) {}

    void abandon() {
        if (state_)
            state_->terminate(nullptr);
    }

    std::shared_ptr<detail::StreamState<T>> state_;
};

// A new stream that holds at most `capacity` values the consumer has not taken.
template <class T>
std::pair<EventStream<T>, EventProducer<T>> makeEventStream(std::size_t capacity) {
    auto state = std::make_shared<detail::StreamState<T>>(capacity);
    return {EventStream<T>(state), EventProducer<T>(state)};
}

} // namespace ferrowin
