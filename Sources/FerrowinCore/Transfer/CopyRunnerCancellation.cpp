// Staged copies a cancelled copy or move left in its destination: each is named by this job and
// one of its sources, and goes only once every item in it is proved a duplicate of that source
// (a staged file may hold a prefix of its original); one that cannot be proved stays, reported
// by name.

#include "Transfer/CopyRunner.hpp"

#include "Publication/CancelledStaging.hpp"
#include "Publication/Checkpoint.hpp"
#include "Publication/StagingName.hpp"
#include "Publication/Synchronizer.hpp"
#include "Transfer/TransferSupport.hpp"

namespace ferrowin {

void CopyRunner::discardCancelledCopies() {
    if (job_.kind != OperationKind::copy && job_.kind != OperationKind::move)
        return;
    for (const auto& source : job_.sources)
        for (const char* suffix : {StagingName::partial, StagingName::treePartial}) {
            const std::string staging = stagingName(
                source, job_.destination + "/" + Checkpoint::lastComponent(source), suffix);
            if (transfer::exists(staging))
                discardCancelledCopy(source, staging);
        }
}

void CopyRunner::discardCancelledCopy(const std::string& source, const std::string& staging) {
    const auto progressed = [this] { context_.progress(false); };
    try {
        // A publication still recorded for the source owns its staging until it is settled.
        const std::string key = Checkpoint::recordKey(source);
        if (transfer::exists(checkpointRoot_ + "/" + key + ".publication.json") ||
            transfer::exists(checkpointRoot_ + "/" + key + ".exclusive-publication"))
            throw CancelledStaging::Refusal(staging, "Its publication is still being recovered");
        const auto record = TransferSourceRemoval::capture(staging, staging, true, progressed);
        const auto plan =
            CancelledStaging::prepare(record, source, true, context_.volumeKinds(), progressed);
        CancelledStaging::remove(
            plan, [this](const std::string& path) { context_.synchronizer().synchronize(path); },
            progressed, progressed);
        context_.synchronizer().synchronize(job_.destination);
    } catch (const ServiceError& error) {
        if (!transfer::exists(staging))
            throw;
        const auto* refusal = dynamic_cast<const CancelledStaging::Refusal*>(&error);
        const std::string kept =
            refusal
                ? refusal->what()
                : "Cancelled staging has been kept for review: " + staging + "\n" + error.what();
        ++retainedStagingCount_;
        if (retainedStagingWarnings_.size() < 100)
            retainedStagingWarnings_.push_back(kept);
        if (!job_.retainedCopies)
            job_.retainedCopies.emplace();
        if (job_.retainedCopies->size() < 100)
            job_.retainedCopies->emplace_back(source, staging);
        job_.retainedCopyCount = retainedStagingCount_;
        context_.progress(true);
    }
}

} // namespace ferrowin
