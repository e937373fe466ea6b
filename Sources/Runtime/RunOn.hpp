#pragma once
// Awaiting work that runs on another executor. Asio's co_spawn hands the caller's cancellation
// straight into the spawned body's waits, from the caller's thread while the body runs on its
// own: these hand it on there, or to a flag the body reads from any thread.

#include "Runtime/Async.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>

#include <memory>
#include <stop_token>
#include <type_traits>

namespace ferrowin {
namespace detail {

template <class>
struct AwaitedValue;
template <class T, class Executor>
struct AwaitedValue<asio::awaitable<T, Executor>> {
    using type = T;
};
// What an awaitable, or a callable returning one, yields.
template <class Body>
using BodyValue = typename AwaitedValue<typename std::conditional_t<
    std::is_invocable_v<Body>, std::invoke_result<Body>, std::type_identity<Body>>::type>::type;

template <class>
struct IsStrand : std::false_type {};
template <class Inner>
struct IsStrand<asio::strand<Inner>> : std::true_type {};

template <class Executor>
auto serialized(const Executor& executor) {
    if constexpr (IsStrand<Executor>::value)
        return executor;
    else
        return asio::make_strand(executor);
}

// Out of line: Qt, where this header is included too, defines `emit` as a keyword.
void emitCancellation(asio::cancellation_signal& signal, asio::cancellation_type type);

// Emits a caller's cancellation into the signal of a body, on the body's strand.
template <class Strand>
struct EmitOnStrand {
    std::shared_ptr<asio::cancellation_signal> signal;
    Strand strand;
    void operator()(asio::cancellation_type type) const {
        asio::dispatch(strand, [signal = signal, type] { emitCancellation(*signal, type); });
    }
};

struct RequestStop {
    std::stop_source stop;
    void operator()(asio::cancellation_type) const { stop.request_stop(); }
};

// The caller's cancellation slot while a call runs elsewhere; empty again when the call ends.
class CallerSlot {
public:
    explicit CallerSlot(asio::cancellation_slot slot) : slot_(slot) {}
    CallerSlot(CallerSlot&& other) noexcept : slot_(std::exchange(other.slot_, {})) {}
    CallerSlot& operator=(CallerSlot&&) = delete;
    ~CallerSlot() {
        if (slot_.is_connected())
            slot_.clear();
    }

private:
    asio::cancellation_slot slot_;
};

// Installs the handler in the running coroutine's cancellation slot.
template <class Handler>
Awaitable<CallerSlot> onCallerCancellation(Handler handler) {
    auto state = co_await asio::this_coro::cancellation_state;
    auto slot = state.slot();
    if (slot.is_connected())
        slot.assign(std::move(handler));
    co_return CallerSlot(slot);
}

} // namespace detail

// Runs the body (an awaitable, or a callable returning one) on the executor, serialized on a
// strand of it unless it is one, and resumes the caller on its own executor with its result.
// The caller's cancellation reaches the body's waits on that strand.
template <class Executor, class Body>
Awaitable<detail::BodyValue<Body>> runOn(Executor executor, Body body) {
    auto strand = detail::serialized(executor);
    auto signal = std::make_shared<asio::cancellation_signal>();
    // Named first: g++ 12 destroys a temporary built inside a co_await expression twice.
    detail::EmitOnStrand<decltype(strand)> forward{signal, strand};
    const auto caller = co_await detail::onCallerCancellation(std::move(forward));
    co_return co_await asio::co_spawn(strand, std::move(body),
                                      asio::bind_cancellation_slot(signal->slot(), use_awaitable));
}

// Runs a function that blocks its thread, `function(std::stop_token)`, on the executor and
// resumes the caller with its result. The caller's cancellation requests the stop, which the
// function polls where it can give up.
template <class Executor, class Function>
Awaitable<std::invoke_result_t<Function&, std::stop_token>> runBlockingOn(Executor executor,
                                                                          Function function) {
    using Result = std::invoke_result_t<Function&, std::stop_token>;
    std::stop_source stop;
    detail::RequestStop request{stop};
    const auto caller = co_await detail::onCallerCancellation(std::move(request));
    auto body = [executor, function = std::move(function),
                 token = stop.get_token()]() -> Awaitable<Result> {
        // Posted first: co_spawn from a thread of the same pool would run the function in place,
        // holding the caller's strand and with it the caller's cancellation.
        co_await asio::post(executor, use_awaitable);
        co_return function(token);
    };
    co_return co_await asio::co_spawn(
        executor, std::move(body),
        asio::bind_cancellation_slot(asio::cancellation_slot(), use_awaitable));
}

} // namespace ferrowin
