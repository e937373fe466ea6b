#pragma once
// A child that its parent ends without signalling it. The child is started on a thread of its
// own and asks the kernel, before it executes, for SIGKILL when that thread ends
// (PR_SET_PDEATHSIG); cutting the tether ends the thread, and so the child. A confined parent
// whose filter refuses every signal to another process ends its child this way, and the
// parent's own end cuts the tether too.

#include "Platform/Process/Spawn.hpp"

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace ferrowin::platform {

class TetheredChild {
public:
    // Runs `start` on the tether's thread, which gets `request.endsWithLaunchingThread` set, and
    // rethrows what it throws (the kernel then ends any child it started).
    explicit TetheredChild(std::function<ChildProcess(SpawnRequest)> start, SpawnRequest request);
    TetheredChild(const TetheredChild&) = delete;
    TetheredChild& operator=(const TetheredChild&) = delete;
    // Cuts the tether and reaps the child.
    ~TetheredChild();

    pid_t pid() const noexcept { return child_->pid(); }
    int pidfd() const noexcept { return child_->pidfd(); }
    bool reaped() const noexcept { return child_->reaped(); }

    // Ends the child (the kernel sends it SIGKILL); does nothing the second time.
    void cut() noexcept;
    // Waits for the end and reaps, as ChildProcess::wait.
    int wait() { return child_->wait(); }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool started_ = false;
    bool cut_ = false;
    std::optional<ChildProcess> child_;
    std::exception_ptr error_;
    std::thread thread_;
};

} // namespace ferrowin::platform
