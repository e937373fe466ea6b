#pragma once
// The worker's event output: every event is one frame written straight to the parent, and a
// batch of items is acknowledged by the parent before the next event is written, so a service
// never has more than one unacknowledged batch in flight.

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
    // failed write. A job's final record that one frame cannot carry sends its results ahead of
    // it in "progress" events whose pairs the parent takes in order.
    void output(const WorkerEvent& event);
    // One "batch" event of the items, then the parent's acknowledgement. Items whose frame
    // would exceed the limit go as several batches, each acknowledged before the next.
    void batchOutput(std::vector<FileItem> items);
    // The same, but the acknowledgement of the last batch is read only before the next event
    // (or at settle), so the service prepares what follows while the parent takes it in. The
    // batch is encoded first; check runs after the earlier acknowledgement, right before each
    // write, and fails to stop it.
    void batchOutputAhead(std::vector<FileItem> items, const std::function<void()>& check);
    // Reads the acknowledgement a batch sent ahead still waits for, if any.
    void settle();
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
    static bool endsJobWithResults(const WorkerEvent& event);
    void outputResultsAhead(WorkerEvent event);
    void writeResults(std::vector<FilePair> results);
    void writeBatch(std::vector<FileItem> items, const std::function<void()>& check);

    int fd_;
    Acknowledge acknowledge_;
    bool acknowledgementPending_ = false;
};

} // namespace ferrowin
