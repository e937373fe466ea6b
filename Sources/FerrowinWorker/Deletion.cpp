#include "Deletion.hpp"

#include "Deletion/NativeDeletion.hpp"
#include "Output.hpp"
#include "UserFolders/StateFolder.hpp"

namespace ferrowin {

void deletePermanently(const Job& job, WorkerOutput& output) {
    NativeDeletion::apply(job, platform::checkpointRoot(),
                          [&](const WorkerEvent& event) { output.output(event); });
}

} // namespace ferrowin
