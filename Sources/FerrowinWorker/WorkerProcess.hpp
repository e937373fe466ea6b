#pragma once
// The general worker's process-wide state, made once at start-up.

#include "Protocol/WorkerFrameReader.hpp"

namespace ferrowin::worker {

// The one reader of standard input: the request, every acknowledgement and conflict reply.
WorkerInput& workerInput();

// Serves the one request; returns when the service is done, fails with its first error.
void runWorker();

} // namespace ferrowin::worker
