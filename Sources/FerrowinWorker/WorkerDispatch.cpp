#include "WorkerProcess.hpp"

#include "Dispatch.hpp"

namespace ferrowin::worker {

void runWorker() {
    ferrowin::runWorker(workerInput());
}

} // namespace ferrowin::worker
