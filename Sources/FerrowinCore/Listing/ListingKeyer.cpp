/*
 * Makes sorting keys ahead of the sort on one or more background threads. Callers queue batches of
 * rows, and each thread takes one batch at a time under the lock and keys it with the lock
 * released. A drop empties the queue and raises a counter that the threads compare between rows.
 * Idle threads end by themselves, and their slots are reused.
 */
#include "Listing/ListingKeyer.hpp"

#include "Platform/Process/AllowedProcessors.hpp"
#include "Text/ItemOrder.hpp"

#include <algorithm>
#include <utility>

namespace ferrowin {

// One processor gives 1 thread, two give 1, three give 2, and eight still give 2, so the count
// never exceeds the slots in workers_.
ListingKeyer::ListingKeyer()
    : threads_(std::clamp<std::size_t>(platform::allowedProcessors(), 2, mostThreads + 1) - 1) {}

ListingKeyer::~ListingKeyer() {
    // Dropping first keeps the threads from taking further queued batches, so each join waits for
    // little more than the row being keyed.
    dropPending();
    for (auto& worker : workers_)
        if (worker.thread.joinable()) {
            worker.thread.request_stop();
            worker.thread.join();
        }
}

void ListingKeyer::add(std::vector<FileItem> rows, CollatedText text) noexcept {
    if (rows.empty())
        return;
    try {
        std::lock_guard lock(mutex_);
        pending_.push_back({std::move(rows), text});
        startIfDue();
    } catch (...) {
        // No thread (or no room to queue): the sort makes the keys.
        return;
    }
    wake_.notify_one();
}

void ListingKeyer::startIfDue() {
    // The first batch starts a thread at once. With one running, two waiting batches start nothing
    // and a third starts the second thread.
    if (running_ >= threads_ || (running_ > 0 && pending_.size() <= waitingPerThread * running_))
        return;
    for (auto& worker : workers_) {
        if (worker.active)
            continue;
        // A thread that ended idle has left the lock for good; joining it is immediate.
        if (worker.thread.joinable())
            worker.thread.join();
        // The new thread blocks on the mutex its starter holds, so it sees active and running_
        // already set. If the thread cannot be created, both stay unchanged.
        worker.thread = std::jthread([this, &worker](std::stop_token stop) { run(stop, worker); });
        worker.active = true;
        ++running_;
        return;
    }
}

void ListingKeyer::dropPending() noexcept {
    // Declared before the lock, so the dropped rows are freed after the mutex is released.
    std::deque<Batch> dropped;
    std::lock_guard lock(mutex_);
    dropped.swap(pending_);
    drops_.fetch_add(1, std::memory_order_relaxed);
}

void ListingKeyer::run(std::stop_token stop, Worker& worker) {
    std::unique_lock lock(mutex_);
    for (;;) {
        const bool queued = wake_.wait_for(lock, stop, linger, [&] { return !pending_.empty(); });
        if (!queued || stop.stop_requested()) {
            // Still under the lock that found the queue empty, so a later add sees the lower count
            // and starts a thread.
            worker.active = false;
            --running_;
            return;
        }
        Batch batch = std::move(pending_.front());
        pending_.pop_front();
        // Read in the same hold of the lock as the pop, so any drop after this batch was taken
        // shows as a different number.
        const auto drops = drops_.load(std::memory_order_relaxed);
        lock.unlock();
        for (const FileItem& row : batch.rows) {
            if (stop.stop_requested() || drops_.load(std::memory_order_relaxed) != drops)
                break;
            try {
                sortingKey(row, batch.text);
            } catch (...) {
                // Left to the sort, which makes the key again and reports what keeps it from
                // being made.
            }
        }
        batch.rows.clear();
        lock.lock();
    }
}

} // namespace ferrowin
