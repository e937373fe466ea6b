#pragma once
// Everything the worker does between start-up and exit: read the one request, validate it, run
// the service it names and write that service's events.

#include "FerrowinWorker/Transfer.hpp"
#include "Protocol/WorkerRequest.hpp"

namespace ferrowin {

class WorkerInput;
class WorkerOutput;

// Reads, validates and serves the request on standard input, writing events to standard output;
// fails with the first error.
void runWorker(WorkerInput& input);

// Runs the service the request names; fails with "Unknown service" for a service this worker
// does not serve. Conflicts go to `resolve`; without one a conflict ends the job with
// "Conflict cancelled".
void serve(const WorkerRequest& request, WorkerOutput& output,
           const ConflictResolver& resolve = {});

} // namespace ferrowin
