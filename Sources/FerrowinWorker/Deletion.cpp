/*
 * Hands a deletion job to NativeDeletion with the checkpoint root and relays its events to the
 * worker's output.
 */
#include "FerrowinWorker/Deletion.hpp"

#include "Deletion/NativeDeletion.hpp"
#include "FerrowinWorker/Output.hpp"
#include "FerrowinWorker/TransferOptions.hpp"
#include "Platform/UserFolders/StateFolder.hpp"

namespace ferrowin {

void deletePermanently(const Job& job, WorkerOutput& output) {
    NativeDeletion::Callback afterRemoval;
    // The lambda takes over the observer, whose local ends with this if; without one, afterRemoval
    // stays empty.
    if (auto observer = transferOptions().observer)
        afterRemoval = [observer = std::move(observer)] { observer("deletion-removed"); };
    NativeDeletion::apply(
        job, platform::checkpointRoot(), [&](const WorkerEvent& event) { output.output(event); },
        afterRemoval);
}

} // namespace ferrowin
