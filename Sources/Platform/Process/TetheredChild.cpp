/*
 * Keeps the launching thread parked for as long as its child should live: the constructor waits
 * until that thread reports a child or an error, and cut() lets the thread finish.
 */
#include "Platform/Process/TetheredChild.hpp"

namespace ferrowin::platform {

TetheredChild::TetheredChild(std::function<ChildProcess(SpawnRequest)> start,
                             SpawnRequest request) {
    request.endsWithLaunchingThread = true;
    thread_ = std::thread([this, start = std::move(start), request = std::move(request)] {
        std::optional<ChildProcess> child;
        std::exception_ptr error;
        try {
            child.emplace(start(request));
        } catch (...) {
            error = std::current_exception();
        }
        std::unique_lock guard(lock_);
        child_ = std::move(child);
        error_ = error;
        started_ = true;
        changed_.notify_all();
        // Waiting gives up the lock, so the constructor can go on. An error also ends the wait,
        // because the constructor then joins without a cut.
        changed_.wait(guard, [this] { return cut_ || error_; });
    });
    std::unique_lock guard(lock_);
    changed_.wait(guard, [this] { return started_; });
    if (error_) {
        // The thread must take this lock again to leave its wait, so joining while holding it
        // would deadlock.
        guard.unlock();
        thread_.join();
        std::rethrow_exception(error_);
    }
}

TetheredChild::~TetheredChild() {
    cut();
    thread_.join();
    // The thread has ended, so the kernel has sent the child its SIGKILL.
    if (child_ && !child_->reaped())
        child_->wait();
}

void TetheredChild::cut() noexcept {
    const std::lock_guard guard(lock_);
    cut_ = true;
    changed_.notify_all();
}

} // namespace ferrowin::platform
