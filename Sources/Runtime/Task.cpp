/*
 * Runs a coroutine and records its end in a state shared by the handles, the completion handler
 * and posted cancellations. The state's mutex guards the done flag, the error and the joiners, so
 * a join either finds the task done and completes with its error, or is queued for finish() to
 * complete. Cancellation is posted to the task's executor.
 */
#include "Runtime/Task.hpp"

namespace ferrowin {

Task Task::spawnAwaitable(asio::any_io_executor executor, Awaitable<void> body) {
    Task task;
    task.state_ = std::make_shared<State>();
    task.state_->executor = executor;
    // The completion handler keeps its own reference, so the state and its signal outlive the
    // handles while the body runs.
    auto state = task.state_;
    asio::co_spawn(
        executor, std::move(body),
        asio::bind_cancellation_slot(state->signal.slot(),
                                     [state](std::exception_ptr error) { finish(state, error); }));
    return task;
}

void Task::finish(const std::shared_ptr<State>& state, std::exception_ptr error) {
    std::lock_guard lock(state->mutex);
    state->done = true;
    state->error = error;
    for (auto& joiner : state->joiners)
        joiner->complete(error);
    state->joiners.clear();
}

void Task::cancel() const {
    cancel(state_);
}

void Task::cancel(const std::shared_ptr<State>& state) {
    if (!state)
        return;
    {
        std::lock_guard lock(state->mutex);
        if (state->done)
            return;
    }
    // The signal belongs to the task's executor: emit it there, never concurrently.
    asio::post(state->executor, [state] {
        // Read again, since the body may have ended between the post and this run.
        bool done;
        {
            std::lock_guard lock(state->mutex);
            done = state->done;
        }
        if (!done)
            state->signal.emit(asio::cancellation_type::all);
    });
}

bool Task::isDone() const {
    if (!state_)
        return true;
    std::lock_guard lock(state_->mutex);
    return state_->done;
}

namespace {

template <class State>
struct Join {
    std::shared_ptr<State> state;
    template <class Handler>
    void operator()(Handler handler) const {
        auto pending = detail::makePending<>(std::move(handler));
        // A default Task has no state: joining it completes at once without an error, as isDone()
        // calls it done.
        if (!state)
            return pending->complete(nullptr);
        std::lock_guard lock(state->mutex);
        if (state->done)
            pending->complete(state->error);
        else
            state->joiners.push_back(std::move(pending));
    }
};

} // namespace

Awaitable<void> Task::join() const {
    return asio::async_initiate<decltype(use_awaitable), void(std::exception_ptr)>(
        Join<State>{state_}, use_awaitable);
}

} // namespace ferrowin
