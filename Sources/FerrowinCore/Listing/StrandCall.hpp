#pragma once
// Runs a synchronous body on an actor's strand as an operation of its own, handing it the
// cancellation of the calling task as a flag. An ordinary isolated call would be aborted
// before its body starts when the caller is cancelled meanwhile; here the cancellation only
// raises the flag, which the body reads between rows (and SQLite's progress handler within a
// statement).

#include "Listing/ListingCancellation.hpp"
#include "Runtime/Actor.hpp"

#include <atomic>
#include <memory>
#include <type_traits>

namespace ferrowin {

namespace detail {

template <class T, class Body>
struct StrandCall {
    Actor::Strand strand;
    Body body;

    template <class Handler>
    void operator()(Handler handler) {
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected())
            slot.assign([cancelled](asio::cancellation_type) { *cancelled = true; });
        if constexpr (std::is_void_v<T>) {
            auto pending = makePending<>(std::move(handler));
            asio::post(strand,
                       [body = std::move(body), cancelled, pending = std::move(pending)]() mutable {
                           std::exception_ptr error;
                           try {
                               checkCancelled(cancelled.get());
                               body(cancelled.get());
                           } catch (...) {
                               error = std::current_exception();
                           }
                           pending->complete(error);
                       });
        } else {
            auto pending = makePending<T>(std::move(handler));
            asio::post(strand,
                       [body = std::move(body), cancelled, pending = std::move(pending)]() mutable {
                           std::exception_ptr error;
                           T result{};
                           try {
                               checkCancelled(cancelled.get());
                               result = body(cancelled.get());
                           } catch (...) {
                               error = std::current_exception();
                           }
                           pending->complete(error, std::move(result));
                       });
        }
    }
};

} // namespace detail

// body(CancellationFlag) -> T, run on the strand.
template <class T, class Body>
Awaitable<T> callOnStrand(const Actor::Strand& strand, Body body) {
    if constexpr (std::is_void_v<T>)
        return asio::async_initiate<decltype(use_awaitable), void(std::exception_ptr)>(
            detail::StrandCall<T, Body>{strand, std::move(body)}, use_awaitable);
    else
        return asio::async_initiate<decltype(use_awaitable), void(std::exception_ptr, T)>(
            detail::StrandCall<T, Body>{strand, std::move(body)}, use_awaitable);
}

} // namespace ferrowin
