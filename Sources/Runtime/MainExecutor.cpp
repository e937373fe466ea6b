/*
 * A mutex-guarded queue of posted work, which runPending() drains on the calling thread in the
 * order it was posted.
 */
#include "Runtime/MainExecutor.hpp"

namespace ferrowin {

ManualMainLoop::~ManualMainLoop() {
    // Handlers still queued may own coroutine frames whose destruction needs this context.
    shutdown();
    std::lock_guard lock(mutex_);
    queue_.clear();
}

void ManualMainLoop::post(Work work) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
}

std::size_t ManualMainLoop::runPending() {
    std::size_t ran = 0;
    for (;;) {
        Work work;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty())
                return ran;
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        // Runs with the mutex released, so the work may itself call post(); the loop then takes
        // that up too.
        work();
        ++ran;
    }
}

std::size_t ManualMainLoop::queued() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

} // namespace ferrowin
