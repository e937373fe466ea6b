/*
 * Builds a transfer engine for one job and runs it to its end in the calling thread.
 */
#include "FerrowinWorker/Transfer.hpp"

#include "FerrowinWorker/Output.hpp"
#include "FerrowinWorker/TransferOptions.hpp"
#include "Model/ServiceError.hpp"
#include "Platform/UserFolders/StateFolder.hpp"
#include "Transfer/NativeTransfer.hpp"

namespace ferrowin {

void runTransfer(const Job& job, WorkerOutput& output, const ConflictResolver& resolve) {
    ConflictResolver answer = resolve;
    // With no resolver given, the first conflict throws ServiceError from inside the engine
    // instead of calling an empty std::function.
    if (!answer)
        answer = [](const Conflict&) -> ConflictReply { throw ServiceError("Conflict cancelled"); };
    NativeTransfer engine(
        job, platform::checkpointRoot(), [&](const WorkerEvent& event) { output.output(event); },
        std::move(answer), transferOptions());
    engine.run();
}

} // namespace ferrowin
