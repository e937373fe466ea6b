// Putting the items of a finished job back where they came from: each pair's item is proved
// unchanged since that job by its tree fingerprint, its former place must be free (or hold what
// an earlier attempt of this job put there), and it is published back without overwriting. An
// item put back from a Trash also loses its record there.

#include "Transfer/NativeTransfer.hpp"

#include "Model/ServiceError.hpp"
#include "Platform/FileSystem/ItemStrings.hpp"
#include "Platform/Trash/Trash.hpp"
#include "Publication/Checkpoint.hpp"
#include "Publication/MutationSafety.hpp"
#include "Publication/Synchronizer.hpp"
#include "Transfer/TransferSupport.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace ferrowin {

void NativeTransfer::restoreItems() {
    std::vector<FilePair> restored;
    job_.totalItems = std::int64_t(job_.results.size());
    for (const FilePair& pair : job_.results) {
        const std::string& current = pair.destination;
        const std::string& former = pair.source;
        restoringPair_ = pair;
        validateOperationParents();
        if (pair.permissionMappingOrigin)
            permissionHistory_.emplace(*pair.permissionMappingOrigin, current, former);
        else
            permissionHistory_.reset();
        const auto earlier = committed().find(current);
        const bool putBack = earlier != committed().end() &&
                             earlier->second.destination == former &&
                             transfer::signatureAt(former) == earlier->second.destinationSignature;
        if (!(putBack && !transfer::exists(current))) {
            if (transfer::exists(former))
                throw ServiceError("Cannot undo: original location is occupied");
            if (!pair.destinationSignature ||
                treeFingerprint(current) != *pair.destinationSignature)
                throw ServiceError("Cannot undo: " + Checkpoint::lastComponent(current) +
                                   " has changed since the operation");
            MutationSafety::validateDestination(former, root_);
            if (job_.forceCopyMove || pair.permissionMappingOrigin ||
                !publish(current, current, former, true))
                copyAndRemove(current, former);
        }
        forgetTrashRecord(current);
        FilePair result = resultPair(current, former);
        result.permissionMappingOrigin = pair.permissionMappingOrigin;
        restored.push_back(std::move(result));
        ++job_.items;
        progress(false);
    }
    restoringPair_.reset();
    if (job_.removeEmptyFolder == true && job_.groupedFolder && job_.groupedFolderIdentity)
        removeGroupedFolder();
    job_.results = std::move(restored);
}

// The Trash record of an item that was put back from a Trash; a record whose item name holds a
// new item again belongs to that item and stays.
void NativeTransfer::forgetTrashRecord(const std::string& trashed) {
    const auto record = platform::trashInfoPath(trashed);
    struct stat status {};
    if (!record || transfer::exists(trashed) || ::lstat(record->c_str(), &status) != 0 ||
        !S_ISREG(status.st_mode))
        return;
    const std::string trash = Checkpoint::parentPath(Checkpoint::parentPath(*record));
    if (::unlink(record->c_str()) != 0 && errno != ENOENT)
        throw ServiceError(posix(*record, "removing the Trash record"));
    synchronizer_->synchronize(trash + "/info");
}

void NativeTransfer::removeGroupedFolder() {
    const std::string& folder = *job_.groupedFolder;
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0) {
        if (errno == ENOENT)
            return;
        throw ServiceError(posix(folder, "accessing the item"));
    }
    if (platform::identityString(status) != *job_.groupedFolderIdentity)
        throw ServiceError("The created folder was replaced. It has been left untouched.");
    if (::rmdir(folder.c_str()) == 0) {
        synchronizer_->synchronize(Checkpoint::parentPath(folder));
        return;
    }
    if (errno == ENOTEMPTY || errno == EEXIST) {
        job_.warnings.push_back("The created folder contains other items and has been kept.");
        return;
    }
    throw ServiceError(posix(folder, "removing the folder"));
}

} // namespace ferrowin
