#pragma once
// Descriptors closed on threads of their own. The last close of an unlinked file frees its
// blocks, and on a volume mounted with `discard` it waits for the device there: a removal that
// holds each file open across its unlink and hands the descriptor here has its files' blocks
// freed side by side while it unlinks the next names. Without a thread a descriptor is closed at
// once.

#include "Platform/Descriptors/UniqueFd.hpp"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace ferrowin::platform {

class DeferredCloses {
public:
    static constexpr std::size_t defaultThreads = 8;
    // At most `threads` threads, started as descriptors arrive while every one is busy.
    explicit DeferredCloses(std::size_t threads = defaultThreads) : threads_(threads) {}
    // Waits until every descriptor handed over is closed.
    ~DeferredCloses();
    DeferredCloses(const DeferredCloses&) = delete;
    DeferredCloses& operator=(const DeferredCloses&) = delete;

    // Queues the descriptor (an invalid one is ignored); waits while many are queued.
    void close(UniqueFd fd);
    // Returns once every descriptor handed over is closed.
    void wait();

private:
    void closeQueued(const std::stop_token& stop);

    std::size_t threads_;
    std::mutex mutex_;
    std::condition_variable_any queuedOne_; // a closer has a descriptor to take
    std::condition_variable closedOne_;     // a descriptor was closed
    std::deque<UniqueFd> queued_;
    std::size_t closing_ = 0;
    std::size_t idle_ = 0; // threads waiting for a descriptor
    bool refused_ = false; // no more threads could be started
    std::vector<std::jthread> closers_;
};

} // namespace ferrowin::platform
