/*
 * Runs a numbered set of flushes in parallel and returns their results in index order. The caller
 * posts one batch under the mutex, then works through it beside helper threads that stay waiting
 * for later batches. Indexes are claimed under the lock, but flushed outside it.
 */
#include "Publication/SideFlushes.hpp"

#include <system_error>

namespace ferrowin {

SideFlushes::~SideFlushes() {
    for (auto& thread : threads_)
        thread.request_stop();
    work_.notify_all();
    // Joins the threads while the mutex and condition variables they use still exist.
    threads_.clear();
}

void SideFlushes::startThreads(std::size_t wanted) {
    while (!refused_ && threads_.size() < std::min(wanted, limit_)) {
        try {
            threads_.emplace_back([this](std::stop_token stop) { serve(stop); });
        } catch (const std::system_error&) {
            refused_ = true; // the threads started so far, and the caller, take every flush
        }
    }
}

void SideFlushes::takeShare(std::unique_lock<std::mutex>& lock) {
    while (open_ && batch_.next < batch_.count) {
        const std::size_t index = batch_.next++;
        const auto* flush = batch_.flush;
        lock.unlock();
        int result = 0;
        std::exception_ptr failure;
        try {
            result = (*flush)(index);
        } catch (...) {
            // A throwing flush must still count as done, or the caller would wait forever.
            failure = std::current_exception();
        }
        lock.lock();
        batch_.results[index] = result;
        if (failure && !batch_.failure)
            batch_.failure = failure;
        if (++batch_.done == batch_.count)
            finished_.notify_all();
    }
}

void SideFlushes::serve(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    while (work_.wait(lock, stop, [&] { return open_ && batch_.next < batch_.count; }))
        takeShare(lock);
}

std::vector<int> SideFlushes::together(std::size_t count,
                                       const std::function<int(std::size_t)>& flush) {
    const std::lock_guard owner(batchOwner_);
    std::unique_lock lock(mutex_);
    // The caller takes a share too, so 4 flushes ask for at most 3 helpers.
    if (count > 1)
        startThreads(count - 1);
    batch_ = Batch{&flush, count, 0, 0, std::vector<int>(count, 0), nullptr};
    open_ = true;
    work_.notify_all();
    takeShare(lock);
    // No index left to claim does not mean all are finished: helpers may still be running the
    // caller's flush.
    finished_.wait(lock, [&] { return batch_.done == batch_.count; });
    open_ = false;
    if (batch_.failure)
        std::rethrow_exception(batch_.failure);
    return std::move(batch_.results);
}

} // namespace ferrowin
