#include "WorkerProcess.hpp"

#include "Model/ServiceError.hpp"

namespace ferrowin::worker {

void runWorker() {
    const WorkerRequest request = workerInput().readRequest(WorkerInput::maximumRequestBytes);
    request.validateLocations();
    // No service is served by this build of the worker yet.
    throw ServiceError("Unknown service");
}

} // namespace ferrowin::worker
