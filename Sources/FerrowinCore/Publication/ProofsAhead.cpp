#include "ProofsAhead.hpp"

#include <system_error>
#include <utility>

namespace ferrowin {
namespace {

// Steps queued at most: enough to keep the thread busy while the caller takes a slow first step.
constexpr std::size_t queueLimit = 8;

} // namespace

ProofsAhead::ProofsAhead() {
    try {
        thread_ = std::thread([this] { proveQueued(); });
    } catch (const std::system_error&) {
        // Without the thread each step runs in push().
    }
}

ProofsAhead::~ProofsAhead() {
    if (!thread_.joinable())
        return;
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        queued_.clear();
    }
    changed_.notify_all();
    thread_.join();
}

ProofsAhead::Result ProofsAhead::run(Step step) noexcept {
    Result result{std::move(step.entry), {}, nullptr};
    try {
        result.proved = step.rest();
    } catch (...) {
        result.failure = std::current_exception();
    }
    return result;
}

void ProofsAhead::push(TransferSourceRemoval::Entry entry, Rest rest) {
    if (!thread_.joinable()) {
        if (failed_)
            return;
        done_.push_back(run({std::move(entry), std::move(rest)}));
        failed_ = bool(done_.back().failure);
        return;
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return queued_.size() < queueLimit || failed_; });
    if (failed_)
        return;
    queued_.push_back({std::move(entry), std::move(rest)});
    changed_.notify_all();
}

std::vector<ProofsAhead::Result> ProofsAhead::takeDone() {
    const std::lock_guard lock(mutex_);
    return std::exchange(done_, {});
}

std::vector<ProofsAhead::Result> ProofsAhead::takeAll() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return (queued_.empty() || failed_) && !busy_; });
    return std::exchange(done_, {});
}

void ProofsAhead::proveQueued() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return !queued_.empty() || stopping_; });
        if (stopping_)
            return;
        Step step = std::move(queued_.front());
        queued_.pop_front();
        busy_ = true;
        lock.unlock();
        Result result = run(std::move(step));
        lock.lock();
        busy_ = false;
        if (result.failure) {
            failed_ = true;
            queued_.clear();
        }
        done_.push_back(std::move(result));
        changed_.notify_all();
    }
}

} // namespace ferrowin
