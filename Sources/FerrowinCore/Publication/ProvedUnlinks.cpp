/*
 * Runs the caller's unlink step for each item, either inside push() or on one worker thread that
 * the first push starts. Caller and worker share the queue, the busy flag, the removal count and
 * the handed-back list under one mutex, and one condition variable announces both new work and
 * finished work. A failed step ends the unlinking: its item and everything behind it move to the
 * handed-back list, where later pushes join them until finish() takes the list.
 */
#include "Publication/ProvedUnlinks.hpp"

#include <iterator>
#include <system_error>
#include <utility>

namespace ferrowin {
namespace {

// Items queued at most: the proofs stay a little ahead of the unlinks, no further.
constexpr std::size_t queueLimit = 256;

} // namespace

ProvedUnlinks::ProvedUnlinks(Step step, bool ownThread)
    : step_(std::move(step)), started_(!ownThread) {}

ProvedUnlinks::~ProvedUnlinks() = default;

ProvedUnlinks::Outcome ProvedUnlinks::runStep(const Item& item) noexcept {
    try {
        return step_(item) ? Outcome::removed : Outcome::gone;
    } catch (...) {
        return Outcome::failed;
    }
}

bool ProvedUnlinks::count(Outcome outcome) {
    removed_ += outcome == Outcome::removed;
    return outcome != Outcome::failed;
}

void ProvedUnlinks::push(Item item) {
    std::unique_lock lock(mutex_);
    // Once something has been handed back, a new item joins it without being run, which keeps the
    // order and unlinks nothing beyond the failure.
    if (!handedBack_.empty()) {
        handedBack_.push_back(std::move(item));
        return;
    }
    if (!started_) {
        started_ = true;
        try {
            thread_ = std::jthread([this](std::stop_token stop) { unlinkQueued(stop); });
        } catch (const std::system_error&) {
            // Each step then runs here.
        }
    }
    if (!thread_.joinable()) {
        if (!count(runStep(item)))
            handedBack_.push_back(std::move(item));
        return;
    }
    changed_.wait(lock, [&] { return queued_.size() < queueLimit; });
    queued_.push_back(std::move(item));
    changed_.notify_all();
}

std::size_t ProvedUnlinks::takeRemoved() {
    const std::lock_guard lock(mutex_);
    return std::exchange(removed_, 0);
}

std::vector<ProvedUnlinks::Item> ProvedUnlinks::finish() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return queued_.empty() && !busy_; });
    return std::exchange(handedBack_, {});
}

void ProvedUnlinks::unlinkQueued(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    while (changed_.wait(lock, stop, [&] { return !queued_.empty(); })) {
        Item item = std::move(queued_.front());
        queued_.pop_front();
        busy_ = true;
        // The step runs unlocked so that push() can go on queueing; busy_ keeps finish() waiting
        // for this item, which is no longer in the queue.
        lock.unlock();
        const Outcome outcome = runStep(item);
        lock.lock();
        busy_ = false;
        if (!count(outcome)) {
            handedBack_.push_back(std::move(item));
            std::move(queued_.begin(), queued_.end(), std::back_inserter(handedBack_));
            queued_.clear();
        }
        changed_.notify_all();
    }
}

} // namespace ferrowin
