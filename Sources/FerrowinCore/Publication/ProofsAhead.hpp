#pragma once
// The second step of proofs run on a thread of its own, in the order they were given, while the
// caller takes the first step of the next ones (the part that is not thread-safe: decisions,
// records, progress). Results come back in the same order; after a failure no later step runs.
// Without a thread each step runs in push().

#include "TransferSourceRemoval.hpp"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ferrowin {

class ProofsAhead {
public:
    // Proves the item and gives what keeps its proof standing (empty: nothing does).
    using Rest = std::function<TransferSourceRemoval::StillProved()>;
    struct Result {
        TransferSourceRemoval::Entry entry;
        TransferSourceRemoval::StillProved proved;
        std::exception_ptr failure;
    };

    ProofsAhead();
    // Stops after the step under way and joins; results not taken are dropped.
    ~ProofsAhead();
    ProofsAhead(const ProofsAhead&) = delete;
    ProofsAhead& operator=(const ProofsAhead&) = delete;

    // Queues the step after the ones before it; waits while several are queued.
    void push(TransferSourceRemoval::Entry entry, Rest rest);
    // The results done so far, in order.
    std::vector<Result> takeDone();
    // Waits for every step pushed (or, after a failure, for the one under way) and returns the
    // results in order; a failure is the last of them.
    std::vector<Result> takeAll();

private:
    struct Step {
        TransferSourceRemoval::Entry entry;
        Rest rest;
    };
    static Result run(Step step) noexcept;
    void proveQueued();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Step> queued_;
    std::vector<Result> done_;
    bool busy_ = false;
    bool failed_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace ferrowin
