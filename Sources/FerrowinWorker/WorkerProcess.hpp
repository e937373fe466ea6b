#pragma once
// The general worker's process-wide state, made once at start-up.

#include "Protocol/WorkerFrameReader.hpp"

#include <sys/types.h>

#include <mutex>

namespace ferrowin::worker {

// The archive supervisor child while an archive job runs, 0 otherwise. The archive session
// records and clears it under the lock; the end handler reads it under the same lock.
struct ArchiveChild {
    std::mutex lock;
    pid_t pid = 0;
};

ArchiveChild& archiveChild();

// The one reader of standard input: the request, every acknowledgement and conflict reply.
WorkerInput& workerInput();

// Serves the one request; returns when the service is done, fails with its first error.
void runWorker();

} // namespace ferrowin::worker
