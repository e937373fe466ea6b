#pragma once
// Unlinks of items already proved, on a thread of its own and in the order they were handed
// over, so that the wait inside each unlink overlaps the proof of the next items. The thread only
// runs the caller's unlink step, which proves the item once more right before its unlink; an item
// whose step fails is handed back untouched with every item after it, for the caller to remove as
// it would have without the thread. Without a thread each step runs on the caller's.

#include "Publication/TransferSourceRemoval.hpp"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ferrowin {

class ProvedUnlinks {
public:
    struct Item {
        TransferSourceRemoval::Entry entry;
        // What keeps the item's proof standing; throws once it no longer does.
        std::function<void()> stillProved;
    };
    // Runs on the thread: proves and unlinks the item; false when it was already gone. What it
    // throws hands the item back.
    using Step = std::function<bool(const Item&)>;

    // Without `ownThread` each step runs on the caller's, in push().
    explicit ProvedUnlinks(Step step, bool ownThread = true);
    // Stops after the step under way and joins; items not reached stay where they are.
    ~ProvedUnlinks();
    ProvedUnlinks(const ProvedUnlinks&) = delete;
    ProvedUnlinks& operator=(const ProvedUnlinks&) = delete;

    // Queues the item after the ones before it; waits while many are queued.
    void push(Item item);
    // How many items were unlinked since the last call.
    std::size_t takeRemoved();
    // Waits until every item pushed was unlinked, found gone or handed back, and returns the
    // handed back ones in order: the first that failed and all pushed after it.
    std::vector<Item> finish();

private:
    enum class Outcome { removed, gone, failed };

    void unlinkQueued(const std::stop_token& stop);
    Outcome runStep(const Item& item) noexcept;
    // Counts a removal (under the lock); false when the item must be handed back.
    bool count(Outcome outcome);

    Step step_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<Item> queued_;
    std::vector<Item> handedBack_;
    std::size_t removed_ = 0;
    bool busy_ = false;
    bool started_ = false;
    std::jthread thread_;
};

} // namespace ferrowin
