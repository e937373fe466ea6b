/*
 * Runs the latest scheduled action after its delay. Each schedule starts a task that sleeps to a
 * fixed deadline and then compares its identity with the owner's current one, so replaced or
 * cancelled tasks end without acting.
 */
#include "Views/DelayedAction.hpp"

#include "Runtime/Checks.hpp"

namespace ferrowin {

DelayedAction::DelayedAction(asio::any_io_executor main, Clock& clock)
    : main_(std::move(main)), clock_(clock) {}

void DelayedAction::schedule(Clock::Duration delay, std::function<void()> action) {
    FERROWIN_CHECK_MAIN_THREAD();
    id_ = Uuid::random();
    task_ = Task::start(main_,
                        [owner = this, alive = alive_.token(), id = id_, clock = &clock_,
                         deadline = clock_.now() + delay,
                         action = std::move(action)]() -> Awaitable<void> {
                            try {
                                // A sleep that ends by an exception, whatever its kind, drops the
                                // action.
                                co_await clock->sleepUntil(deadline);
                            } catch (...) {
                                co_return;
                            }
                            // The token is tested first: owner may be read only while it still
                            // exists.
                            if (alive.expired() || owner->id_ != id)
                                co_return;
                            // Its own handle goes first: the action may schedule the next one.
                            owner->task_ = {};
                            action();
                        });
}

void DelayedAction::cancel() {
    FERROWIN_CHECK_MAIN_THREAD();
    task_ = {};
    id_ = Uuid::random();
}

} // namespace ferrowin
