#include "Platform/Descriptors/DeferredCloses.hpp"

#include <system_error>
#include <utility>

namespace ferrowin::platform {
namespace {

// Descriptors waiting at most: enough to keep every thread busy, few held open.
constexpr std::size_t deferredCloseLimit = 64;

} // namespace

DeferredCloses::~DeferredCloses() {
    wait();
    closers_.clear(); // stops and joins them
}

void DeferredCloses::close(UniqueFd fd) {
    if (!fd)
        return;
    std::unique_lock lock(mutex_);
    // One more thread whenever none is free for this descriptor, up to the limit: a removal of a
    // few files starts few.
    if (!refused_ && closers_.size() < threads_ && queued_.size() >= idle_) {
        try {
            closers_.emplace_back([this](std::stop_token stop) { closeQueued(stop); });
        } catch (const std::system_error&) {
            // The threads already started take every descriptor; without any, each is closed here.
            refused_ = true;
        }
    }
    if (closers_.empty()) {
        lock.unlock();
        fd.reset();
        return;
    }
    closedOne_.wait(lock, [&] { return queued_.size() < deferredCloseLimit; });
    queued_.push_back(std::move(fd));
    queuedOne_.notify_one();
}

void DeferredCloses::wait() {
    std::unique_lock lock(mutex_);
    closedOne_.wait(lock, [&] { return queued_.empty() && closing_ == 0; });
}

void DeferredCloses::closeQueued(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        const bool taken = queuedOne_.wait(lock, stop, [&] { return !queued_.empty(); });
        --idle_;
        if (!taken)
            return;
        UniqueFd fd = std::move(queued_.front());
        queued_.pop_front();
        ++closing_;
        lock.unlock();
        fd.reset();
        lock.lock();
        --closing_;
        closedOne_.notify_all();
    }
}

} // namespace ferrowin::platform
