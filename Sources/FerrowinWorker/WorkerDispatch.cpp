/*
 * Passes the process's one input reader, which must already exist, to the dispatcher.
 */
#include "FerrowinWorker/WorkerProcess.hpp"

#include "FerrowinWorker/Dispatch.hpp"

namespace ferrowin::worker {

void runWorker() {
    ferrowin::runWorker(workerInput());
}

} // namespace ferrowin::worker
