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

#include "Platform/Descriptors/UniqueFd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <memory>
#include <vector>

namespace ferrowin {

// Every folder of the staged tree is walked by path, one open at a time, so that a deep tree
// holds no more than two descriptors. What cannot be opened is left to the removal, which
// reports it.
void CopyRunner::openUpStagedTree(const std::string& staging) {
    std::vector<std::string> folders{staging};
    while (!folders.empty()) {
        const std::string path = std::move(folders.back());
        folders.pop_back();
        const platform::UniqueFd held(
            ::open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!held)
            continue;
        openUpStagedFolder(held.get());
        const int opened = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        std::unique_ptr<DIR, int (*)(DIR*)> listing(opened < 0 ? nullptr : ::fdopendir(opened),
                                                    ::closedir);
        if (!listing) {
            if (opened >= 0)
                ::close(opened);
            continue;
        }
        struct stat named {
        }, listed{};
        if (::fstat(held.get(), &named) != 0 || ::fstat(opened, &listed) != 0 ||
            named.st_dev != listed.st_dev || named.st_ino != listed.st_ino)
            continue;
        while (const dirent* entry = ::readdir(listing.get())) {
            const std::string_view name = entry->d_name;
            struct stat status {};
            if (name != "." && name != ".." &&
                ::fstatat(opened, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISDIR(status.st_mode))
                folders.push_back(path + "/" + std::string(name));
        }
    }
}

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
        // Folders staged with their source's mode may not let their owner remove what is in them.
        openUpStagedTree(staging);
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
