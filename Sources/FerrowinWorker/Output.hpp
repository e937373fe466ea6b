#pragma once
// The worker's event output: every event is one frame written straight to the parent, and a
// batch of items waits for the parent's acknowledgement before the service goes on, so a
// service never has more than one unacknowledged batch in flight.

#include "Model/FileItem.hpp"
#include "Protocol/WorkerEvent.hpp"

#include <functional>
#include <vector>

namespace ferrowin {

class WorkerOutput {
public:
    // Blocks until the parent has acknowledged the last batch; fails when it has not.
    using Acknowledge = std::function<void()>;

    // Writes to fd, which stays the caller's.
    WorkerOutput(int fd, Acknowledge acknowledge) : fd_(fd), acknowledge_(std::move(acknowledge)) {}

    // One frame of at most 8 MiB; fails with the encoder's error or the system's text for a
    // failed write.
    void output(const WorkerEvent& event);
    // One "batch" event of the items, then the parent's acknowledgement. Items whose frame
    // would exceed the limit go as several batches, each acknowledged before the next.
    void batchOutput(std::vector<FileItem> items);
    // One event of any kind that the parent acknowledges like a batch.
    void acknowledgedOutput(const WorkerEvent& event);
    // The keep-alive: one "progress" event and nothing else.
    void progress();
    // One event that the parent must take in before the worker goes on.
    void outputAcknowledged(const WorkerEvent& event) {
        output(event);
        acknowledge_();
    }

private:
    int fd_;
    Acknowledge acknowledge_;
};

} // namespace ferrowin
