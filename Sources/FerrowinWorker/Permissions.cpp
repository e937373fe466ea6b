#include "Permissions.hpp"

#include "Deletion/NativePermissions.hpp"
#include "Model/WorkerJobLease.hpp"
#include "Output.hpp"
#include "UserFolders/StateFolder.hpp"

namespace ferrowin {

void changePermissions(const Job& job, WorkerOutput& output) {
    const std::string root = platform::checkpointRoot();
    WorkerJobLease lease(root, job.id);
    NativePermissions::apply(job, root, [&](const WorkerEvent& event) { output.output(event); });
}

} // namespace ferrowin
