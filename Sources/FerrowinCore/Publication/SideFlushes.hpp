#pragma once
// Flushes run side by side on a few threads kept for their owner's life, so that a job that
// flushes two or three items together at every step starts no thread per step. A volume that
// commits its journal for a flush commits once for flushes that wait together.

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ferrowin {

class SideFlushes {
public:
    // At most `threads` threads, started when a batch first needs them.
    explicit SideFlushes(std::size_t threads = 3) : limit_(threads) {}
    // Joins the threads; no batch is under way then.
    ~SideFlushes();
    SideFlushes(const SideFlushes&) = delete;
    SideFlushes& operator=(const SideFlushes&) = delete;

    // Runs flush(0) … flush(count − 1), the caller taking its share, and returns their results
    // in order. Without a thread to spare every flush runs on the caller, one after another.
    // A flush that throws: the first such failure is thrown once the batch is done. One batch
    // at a time: a second caller waits for the first.
    std::vector<int> together(std::size_t count, const std::function<int(std::size_t)>& flush);

private:
    struct Batch {
        const std::function<int(std::size_t)>* flush = nullptr;
        std::size_t count = 0;
        std::size_t next = 0;
        std::size_t done = 0;
        std::vector<int> results;
        std::exception_ptr failure;
    };
    void startThreads(std::size_t wanted);
    void serve(const std::stop_token& stop);
    // Takes flushes of the batch while any is left; the lock is held outside each flush.
    void takeShare(std::unique_lock<std::mutex>& lock);

    const std::size_t limit_;
    std::mutex batchOwner_; // one batch at a time
    std::mutex mutex_;
    std::condition_variable_any work_;
    std::condition_variable finished_;
    Batch batch_;
    bool open_ = false; // a batch is under way
    std::vector<std::jthread> threads_;
    bool refused_ = false;
};

} // namespace ferrowin
