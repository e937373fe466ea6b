#pragma once
// The second step of proofs run on threads of their own while the caller takes the first step of
// the next ones (the part that is not thread-safe: decisions, records, progress). Steps start in
// the order they were given and their results come back in that order; after a failure no later
// step starts and no later result is given. Without threads each step runs in push().

#include "Publication/TransferSourceRemoval.hpp"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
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

    // The threads this process may spare for proofs: none on two processors or fewer, where the
    // job's thread, the unlinks and the closes already take them.
    static std::size_t sparedThreads();

    explicit ProofsAhead(std::size_t threads = sparedThreads());
    // Stops after the steps under way and joins; results not taken are dropped.
    ~ProofsAhead();
    ProofsAhead(const ProofsAhead&) = delete;
    ProofsAhead& operator=(const ProofsAhead&) = delete;

    // Queues the step after the ones before it; waits while several are queued.
    void push(TransferSourceRemoval::Entry entry, Rest rest);
    // The results done so far, in order, up to the first not done yet.
    std::vector<Result> takeDone();
    // Waits for every step pushed (after a failure, for those under way) and returns the results
    // in order; a failure is the last of them.
    std::vector<Result> takeAll();

private:
    struct Step {
        std::uint64_t number;
        TransferSourceRemoval::Entry entry;
        Rest rest;
    };
    static Result run(Step step) noexcept;
    void proveQueued();
    std::vector<Result> inOrder();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Step> queued_;
    // Done steps by number, until every one before them is done as well.
    std::map<std::uint64_t, Result> finished_;
    std::uint64_t pushed_ = 0;
    std::uint64_t given_ = 0;
    std::size_t busy_ = 0;
    // The number of the first step that failed: nothing after it counts.
    std::optional<std::uint64_t> failedAt_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace ferrowin
