/*
 * Applies a job's permission change while a lease is held, forwarding its events to the output.
 */
#include "FerrowinWorker/Permissions.hpp"

#include "Deletion/NativePermissions.hpp"
#include "FerrowinWorker/Output.hpp"
#include "Model/WorkerJobLease.hpp"
#include "Platform/UserFolders/StateFolder.hpp"

namespace ferrowin {

void changePermissions(const Job& job, WorkerOutput& output) {
    const std::string root = platform::checkpointRoot();
    // A named local, so it outlives the apply call, thrown errors included.
    WorkerJobLease lease(root, job.id);
    NativePermissions::apply(job, root, [&](const WorkerEvent& event) { output.output(event); });
}

} // namespace ferrowin
