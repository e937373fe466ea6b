#pragma once
// A job's events taken off its worker's stream as they arrive, on an executor beside the main
// loop, and held there until the queue takes them. The worker's stream ends the job once 32
// events wait for its consumer, and the queue applies events on the main loop, which a busy
// application or a loaded machine may leave idle for longer than a worker takes to send them.
// Progress still waiting is merged into the progress that follows it, so a starved main loop
// finds one event for all of it.

#include "Client/WorkerClient.hpp"

#include <cstddef>

namespace ferrowin {

// Events a relay holds once progress has been merged: every other kind a job's worker sends
// either ends the job or waits for an answer, so a queue that keeps up finds far fewer.
inline constexpr std::size_t jobEventRelayCapacity = 4096;

// The job's events, taken off `events` on `executor` (made a strand of its own). The relayed
// stream ends as the worker's did, after its events; abandoning or dropping it abandons the
// worker's, which stops the worker.
WorkerEventStream relayJobEvents(WorkerEventStream events, asio::any_io_executor executor);

// Takes `later` into `waiting` when both are "progress": each carries the whole job and the
// queue keeps the latest, except that an approval given (replacementApproved,
// rollbackRequested) stays given. A progress without a job adds nothing to one waiting. One
// carrying results ahead of the final record (pairs) is never merged.
bool mergeProgress(WorkerEvent& waiting, WorkerEvent& later);

} // namespace ferrowin
