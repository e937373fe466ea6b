/*
 * Runs proof steps on a few threads ahead of the caller and returns their results in the order
 * they were pushed. push numbers a step and queues it, a thread in proveQueued files the result
 * under that number, and takeDone and takeAll hand out the unbroken run from given_ on. One mutex
 * guards the queue, the results and the counters, and one condition variable serves every wait.
 * The earliest failure ends the sequence, as it would if the steps ran one by one.
 */
#include "Publication/ProofsAhead.hpp"

#include "Platform/Process/AllowedProcessors.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

namespace ferrowin {
namespace {

// Threads at most: past these the proofs wait on the disk and on the job's own thread.
constexpr std::size_t threadLimit = 4;
// Steps queued per thread at most: enough to keep the threads busy while the caller takes a slow
// first step.
constexpr std::size_t queuedPerThread = 8;

} // namespace

std::size_t ProofsAhead::sparedThreads() {
    const std::size_t processors = platform::allowedProcessors();
    // Two processors stay free: 3 give one thread, 4 give two, and 6 or more give four. Testing
    // for 2 first keeps the unsigned subtraction from wrapping.
    return processors <= 2 ? 0 : std::min(threadLimit, processors - 2);
}

ProofsAhead::ProofsAhead(std::size_t threads) {
    for (; threads > 0; --threads) {
        try {
            threads_.emplace_back([this] { proveQueued(); });
        } catch (const std::system_error&) {
            // The threads started so far take every step.
            break;
        }
    }
}

// Queued steps are dropped, but a step already running is waited for. The lock is released before
// the joins because the threads need it to wake and finish.
ProofsAhead::~ProofsAhead() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        queued_.clear();
    }
    changed_.notify_all();
    for (auto& thread : threads_)
        thread.join();
}

ProofsAhead::Result ProofsAhead::run(Step step) noexcept {
    Result result{std::move(step.entry), {}, nullptr};
    try {
        result.proved = step.rest();
    } catch (...) {
        // An exception leaving a thread would end the process, so it travels in the result
        // instead.
        result.failure = std::current_exception();
    }
    return result;
}

void ProofsAhead::push(TransferSourceRemoval::Entry entry, Rest rest) {
    std::unique_lock lock(mutex_);
    if (failedAt_)
        return;
    const std::uint64_t number = pushed_++;
    // Without threads the step runs here at once, and its result is ready when push returns.
    if (threads_.empty()) {
        Result result = run({number, std::move(entry), std::move(rest)});
        if (result.failure)
            failedAt_ = number;
        finished_.emplace(number, std::move(result));
        return;
    }
    // Holds the caller back when the queue is full, at 32 steps for four threads; a failure also
    // ends the wait, and the step is then dropped.
    changed_.wait(lock,
                  [&] { return queued_.size() < queuedPerThread * threads_.size() || failedAt_; });
    if (failedAt_)
        return;
    queued_.push_back({number, std::move(entry), std::move(rest)});
    changed_.notify_all();
}

std::vector<ProofsAhead::Result> ProofsAhead::inOrder() {
    std::vector<Result> results;
    // Needs the mutex held. With 0, 1 and 3 finished it returns 0 and 1, and 3 stays until 2 is
    // done. A failure is the last result given.
    for (auto next = finished_.find(given_); next != finished_.end();
         next = finished_.find(given_)) {
        results.push_back(std::move(next->second));
        finished_.erase(next);
        ++given_;
        if (results.back().failure)
            break;
    }
    return results;
}

std::vector<ProofsAhead::Result> ProofsAhead::takeDone() {
    const std::lock_guard lock(mutex_);
    return inOrder();
}

std::vector<ProofsAhead::Result> ProofsAhead::takeAll() {
    std::unique_lock lock(mutex_);
    // A running step is in neither queued_ nor finished_, so busy_ must be zero too before the
    // results are whole.
    changed_.wait(lock, [&] { return queued_.empty() && busy_ == 0; });
    return inOrder();
}

void ProofsAhead::proveQueued() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return !queued_.empty() || stopping_; });
        if (stopping_)
            return;
        Step step = std::move(queued_.front());
        queued_.pop_front();
        ++busy_;
        const std::uint64_t number = step.number;
        lock.unlock();
        Result result = run(std::move(step));
        lock.lock();
        --busy_;
        // A lower number replaces a failure already noted: if 7 fails and then 5, failedAt_
        // becomes 5 and what finished after 5 goes.
        if (result.failure && (!failedAt_ || number < *failedAt_)) {
            // Every step still queued comes after this one; a later one done is dropped.
            failedAt_ = number;
            queued_.clear();
            finished_.erase(finished_.upper_bound(number), finished_.end());
        }
        // Steps before the failure that were still running are kept, so the run up to it has no
        // gap.
        if (!failedAt_ || number <= *failedAt_)
            finished_.emplace(number, std::move(result));
        // Callers and threads wait on the same condition variable, so waking just one could pick a
        // waiter that cannot go on.
        changed_.notify_all();
    }
}

} // namespace ferrowin
