#pragma once
// One action run once a delay has passed on the runtime's clock, unless it is cancelled or
// scheduled again first: the grid's thumbnail prefetch, the rename that follows a click on the
// selected name, the folder that opens under a resting drag. Main thread only; the action never
// runs once its owner is gone.

#include "Codec/Uuid.hpp"
#include "Runtime/Alive.hpp"
#include "Runtime/Clock.hpp"
#include "Runtime/Task.hpp"

#include <functional>

namespace ferrowin {

class DelayedAction {
public:
    DelayedAction(asio::any_io_executor main, Clock& clock);
    DelayedAction(const DelayedAction&) = delete;
    DelayedAction& operator=(const DelayedAction&) = delete;

    // Replaces what was pending; the delay counts from now, not from when the task first runs.
    void schedule(Clock::Duration delay, std::function<void()> action);
    void cancel();
    bool pending() const noexcept { return static_cast<bool>(task_); }

private:
    asio::any_io_executor main_;
    Clock& clock_;
    Task task_;
    // Renewed by every schedule and cancel: a timer that wakes after its cancellation was asked
    // for sees another identity and does nothing.
    Uuid id_ = Uuid::random();
    Alive alive_;
};

} // namespace ferrowin
