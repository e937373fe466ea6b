/*
 * Implements two clocks behind one interface: one sleeps on Asio steady timers, the other on
 * pending completions ordered by wake time. A virtual sleep stores its completion under the shared
 * mutex, and advance() or a cancellation later completes and removes it. Completions are posted,
 * not run inline, so they can be issued with the mutex held.
 */
#include "Runtime/Clock.hpp"

#include <asio/steady_timer.hpp>

#include <optional>

namespace ferrowin {

Clock& Clock::system() {
    static SystemClock clock;
    return clock;
}

Clock::TimePoint SystemClock::now() const {
    return std::chrono::time_point_cast<Duration>(std::chrono::steady_clock::now());
}

double SystemClock::wallSeconds() const {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

Awaitable<void> SystemClock::sleepFor(Duration duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(use_awaitable);
}

Awaitable<void> SystemClock::sleepUntil(TimePoint deadline) {
    asio::steady_timer timer(co_await asio::this_coro::executor,
                             std::chrono::time_point_cast<asio::steady_timer::duration>(deadline));
    co_await timer.async_wait(use_awaitable);
}

Clock::TimePoint VirtualClock::now() const {
    std::lock_guard lock(state_->mutex);
    return state_->now;
}

double VirtualClock::wallSeconds() const {
    // Virtual time starts at zero, so with a wallStart_ of 1'700'000'000, advancing by 1.5 s gives
    // 1'700'000'001.5.
    return wallStart_ + std::chrono::duration<double>(now().time_since_epoch()).count();
}

struct VirtualClock::Sleep {
    std::shared_ptr<State> state;
    std::optional<Duration> duration; // from now; otherwise until the deadline
    TimePoint deadline;

    template <class Handler>
    void operator()(Handler handler) const {
        // The slot must be read before the handler is moved into the pending completion.
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto pending = detail::makePending<>(std::move(handler));
        std::lock_guard lock(state->mutex);
        const auto id = ++state->nextId;
        // Only deadlines finish here. A zero duration is stored with a wake time of now and waits
        // for the next advance(), even advance(0).
        if (!duration && deadline <= state->now) {
            pending->complete(nullptr); // a deadline already reached
            return;
        }
        const TimePoint wake = duration ? state->now + *duration : deadline;
        state->sleepers.emplace(wake, Sleeper{id, std::move(pending)});
        if (slot.is_connected())
            slot.assign(Cancel{state, id});
    }

    struct Cancel {
        std::weak_ptr<State> weak;
        std::uint64_t id;
        void operator()(asio::cancellation_type) const {
            auto s = weak.lock();
            if (!s)
                return;
            std::lock_guard lock(s->mutex);
            for (auto it = s->sleepers.begin(); it != s->sleepers.end(); ++it) {
                // Several sleepers may share a wake time, so the id picks the right one; if
                // advance() has already taken it, nothing matches and the cancellation has no
                // effect.
                if (it->second.id == id) {
                    it->second.pending->complete(std::make_exception_ptr(
                        asio::system_error(asio::error::operation_aborted)));
                    s->sleepers.erase(it);
                    return;
                }
            }
        }
    };
};

Awaitable<void> VirtualClock::sleepFor(Duration duration) {
    return asio::async_initiate<decltype(use_awaitable), void(std::exception_ptr)>(
        Sleep{state_, duration, {}}, use_awaitable);
}

Awaitable<void> VirtualClock::sleepUntil(TimePoint deadline) {
    return asio::async_initiate<decltype(use_awaitable), void(std::exception_ptr)>(
        Sleep{state_, std::nullopt, deadline}, use_awaitable);
}

void VirtualClock::advance(Duration duration) {
    std::lock_guard lock(state_->mutex);
    // Time jumps the whole way before anyone wakes: after advance(3s), a sleeper due at 1 s sees 3
    // s, and if it then sleeps for 1 s more it is due at 4 s, so it needs another advance().
    state_->now += duration;
    while (!state_->sleepers.empty() && state_->sleepers.begin()->first <= state_->now) {
        auto node = state_->sleepers.extract(state_->sleepers.begin());
        node.mapped().pending->complete(nullptr);
    }
}

std::size_t VirtualClock::sleepers() const {
    std::lock_guard lock(state_->mutex);
    return state_->sleepers.size();
}

} // namespace ferrowin
