#pragma once
// The collation keys of a listing's arriving rows, made on threads of their own: the strand that
// takes the rows goes on with the next batch meanwhile, and the keys still overlap with the
// worker reading the folder. One thread keeps up with a worker's steady trickle; a burst that
// leaves batches waiting gets more, up to a few. A sort that comes before the keyer has caught
// up makes the keys it finds missing itself (a row keeps whichever key was made first), so the
// queue can be dropped at any time without changing any order.

#include "Model/FileItem.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace ferrowin {

class ListingKeyer {
public:
    // An idle thread waits this long for another batch before it ends.
    static constexpr std::chrono::milliseconds linger{500};
    // Another thread starts when more than this many batches wait for each running one.
    static constexpr std::size_t waitingPerThread = 2;
    static constexpr std::size_t mostThreads = 2;

    ListingKeyer();
    ListingKeyer(const ListingKeyer&) = delete;
    ListingKeyer& operator=(const ListingKeyer&) = delete;
    // Drops what is queued and waits for the threads to end.
    ~ListingKeyer();

    // Queues the rows' keys of the text. Never fails: rows it cannot queue are left to the sort.
    void add(std::vector<FileItem> rows, CollatedText text) noexcept;
    // Forgets every queued row, and the rest of the batches being keyed.
    void dropPending() noexcept;

private:
    struct Batch {
        std::vector<FileItem> rows;
        CollatedText text;
    };
    struct Worker {
        std::jthread thread;
        // Running, and taking what is queued; false once it has left the lock for good.
        bool active = false;
    };

    // Under the lock: starts a thread when none runs or too many batches wait.
    void startIfDue();
    void run(std::stop_token stop, Worker& worker);

    // The threads the keyer may run: one fewer than the processors, so that the strand keeps
    // one, and at least one.
    const std::size_t threads_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<Batch> pending_;
    std::size_t running_ = 0;
    // Raised by every drop, so that the threads leave the batches they key.
    std::atomic<std::uint64_t> drops_{0};
    std::array<Worker, mostThreads> workers_;
};

} // namespace ferrowin
