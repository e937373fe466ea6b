#include "Transfer/RestoreRunner.hpp"

#include "Transfer/CopyRunner.hpp"
#include "Transfer/MoveRunner.hpp"

#include "Model/ServiceError.hpp"
#include "Platform/FileSystem/ItemStrings.hpp"
#include "Platform/Trash/Trash.hpp"
#include "Publication/CancelledStaging.hpp"
#include "Publication/Checkpoint.hpp"
#include "Publication/MutationSafety.hpp"
#include "Publication/StagingName.hpp"
#include "Publication/Synchronizer.hpp"
#include "Transfer/TransferSupport.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace ferrowin {

RestoreRunner::RestoreRunner(TransferJobContext& context, CopyRunner& copy, MoveRunner& move)
    : context_(context), copy_(copy), move_(move), job_(context.job()),
      checkpointRoot_(context.checkpointFolder()), rolledBackSources_(context.rolledBackSources()) {
}

void RestoreRunner::restoreItems() {
    std::vector<FilePair> restored;
    job_.totalItems = std::int64_t(job_.results.size());
    for (const FilePair& pair : job_.results) {
        const std::string& current = pair.destination;
        const std::string& former = pair.source;
        context_.setRestoringPair(pair);
        context_.validateOperationParents();
        if (pair.permissionMappingOrigin)
            copy_.permissionHistory().emplace(*pair.permissionMappingOrigin, current, former);
        else
            copy_.permissionHistory().reset();
        putBack(pair);
        forgetTrashRecord(current);
        FilePair result = context_.resultPair(current, former);
        result.permissionMappingOrigin = pair.permissionMappingOrigin;
        restored.push_back(std::move(result));
        ++job_.items;
        context_.progress(false);
    }
    context_.setRestoringPair(std::nullopt);
    copy_.permissionHistory().reset();
    if (job_.removeEmptyFolder == true && job_.groupedFolder && job_.groupedFolderIdentity)
        removeGroupedFolder();
    job_.results = std::move(restored);
}

// Whether the former place holds the copy this job committed there, at its committed version.
bool RestoreRunner::putBackCommitted(const FilePair& pair) const {
    const auto earlier = context_.committed().find(pair.destination);
    return earlier != context_.committed().end() && earlier->second.destination == pair.source &&
           transfer::signatureAt(pair.source) == earlier->second.destinationSignature;
}

// One item from its current place (the pair's destination) back to its former place (its
// source). A put-back that has to copy (across volumes, forced, or to carry the permissions from
// before a move back) commits its copy before the item leaves its current place: a later run
// meets that copy at the former place as its own and finishes the removal instead of refusing it.
void RestoreRunner::putBack(const FilePair& pair) {
    const std::string& current = pair.destination;
    const std::string& former = pair.source;
    if (auto removal = move_.sourceRemoval(current, former);
        removal && removal->destinationSignature) {
        // The copy was proved and the removal of the item from its current place had begun.
        job_.bytes += removal->copiedBytes.value_or(0);
        job_.totalBytes += removal->copiedBytes.value_or(0);
        move_.finishSourceRemoval(*removal);
        return;
    }
    const bool committedHere = putBackCommitted(pair);
    if (committedHere && !transfer::exists(current))
        return; // put back by an earlier attempt
    const bool ours = committedHere && transfer::exists(move_.sourceRemovalPath(current));
    if (transfer::exists(former) && !ours)
        throw ServiceError("Cannot undo: original location is occupied");
    if (!pair.destinationSignature ||
        context_.treeFingerprint(current) != *pair.destinationSignature)
        throw ServiceError("Cannot undo: " + Checkpoint::lastComponent(current) +
                           " has changed since the operation");
    MutationSafety::validateDestination(former, context_.checkpointRoot());
    if (!ours && !job_.forceCopyMove && !pair.permissionMappingOrigin &&
        context_.publish(current, current, former, true))
        return;
    move_.copyAndRemove(current, former);
}

// A cancelled put-back leaves each item where the cancel found it whole: an item whose removal
// from its current place had begun is finished (its copy at the former place is proved), one
// whose copy is committed but whose current place is untouched loses that copy once it is proved
// a duplicate of the item, and a staged copy goes as a proved duplicate. What cannot be proved
// stays and is named. The pairs of the items that stand back at their former place are returned.
std::vector<FilePair> RestoreRunner::finishCancelledRestore() {
    std::vector<FilePair> restored;
    if (job_.kind != OperationKind::restore)
        return restored;
    const std::vector<FilePair> pairs = job_.results;
    for (const FilePair& pair : pairs) {
        const std::string& current = pair.destination;
        const std::string& former = pair.source;
        context_.setRestoringPair(pair);
        if (pair.permissionMappingOrigin)
            copy_.permissionHistory().emplace(*pair.permissionMappingOrigin, current, former);
        else
            copy_.permissionHistory().reset();
        // A publication the rollback of replacements took back left at most a staged copy.
        const bool rolledBack = rolledBackSources_.contains(current);
        std::optional<TransferSourceRemoval> removal;
        if (!rolledBack)
            removal = move_.sourceRemoval(current, former);
        if (removal && removal->destinationSignature) {
            if (!finishCancelledPutBack(pair, *removal))
                continue;
        } else if (!rolledBack && putBackCommitted(pair)) {
            if (transfer::exists(current) && !takeBackCopy(pair))
                continue;
        } else {
            for (const char* suffix : {StagingName::partial, StagingName::treePartial})
                if (const std::string staging = copy_.stagingName(current, former, suffix);
                    transfer::exists(staging))
                    copy_.discardCancelledCopy(current, staging);
            continue;
        }
        if (transfer::exists(current))
            continue;
        forgetTrashRecord(current);
        FilePair result = context_.resultPair(current, former);
        result.permissionMappingOrigin = pair.permissionMappingOrigin;
        restored.push_back(std::move(result));
    }
    context_.setRestoringPair(std::nullopt);
    copy_.permissionHistory().reset();
    return restored;
}

// The removal from the current place had begun, so the copy at the former place is the item
// now: it is finished. One that stopped before anything of the item went (its proof failed)
// takes the copy back instead; an item that changed at its current place since cannot go, and
// both stay.
bool RestoreRunner::finishCancelledPutBack(const FilePair& pair, TransferSourceRemoval& removal) {
    try {
        move_.finishSourceRemoval(removal);
        return true;
    } catch (const ServiceError& error) {
        if (untouchedSince(pair) && putBackCommitted(pair)) {
            takeBackCopy(pair);
            return false;
        }
        move_.keptChangedSources().insert(removal.source);
        Checkpoint::addWarningAlways(job_, std::string("Cancellation kept the original and "
                                                       "copied item because the original could "
                                                       "not be proved against its copy.\n") +
                                               error.what());
        return false;
    }
}

// Whether the item at the pair's current place is still the one the earlier job left there.
bool RestoreRunner::untouchedSince(const FilePair& pair) const {
    try {
        return pair.destinationSignature &&
               context_.treeFingerprint(pair.destination) == *pair.destinationSignature;
    } catch (const ServiceError&) {
        return false;
    }
}

// Removes the committed copy at the former place of an item still whole at its current place,
// once every item of it is proved a duplicate there; false when it stays.
bool RestoreRunner::takeBackCopy(const FilePair& pair) {
    const std::string& current = pair.destination;
    const std::string& former = pair.source;
    const auto progressed = [this] { context_.progress(false); };
    try {
        context_.validateOperationParents();
        const auto copy = TransferSourceRemoval::capture(former, former, true, progressed);
        const auto plan =
            CancelledStaging::prepare(copy, current, false, context_.volumeKinds(), progressed);
        CancelledStaging::remove(
            plan, [this](const std::string& path) { context_.synchronizer().synchronize(path); },
            progressed, progressed);
        context_.synchronizer().synchronize(Checkpoint::parentPath(former));
    } catch (const ServiceError& error) {
        if (!transfer::exists(former))
            throw;
        move_.keptChangedSources().insert(current);
        Checkpoint::addWarningAlways(
            job_, "Cancellation kept the restored copy beside the item because it could not be "
                  "proved a duplicate of it.\nOriginal: " +
                      current + "\nCopied item: " + former + "\n" + error.what());
        return false;
    }
    if (::unlink(move_.sourceRemovalPath(current).c_str()) != 0 && errno != ENOENT)
        throw ServiceError(context_.posix(move_.sourceRemovalPath(current), "accessing the item"));
    context_.synchronizer().synchronize(checkpointRoot_);
    return true;
}

// The Trash record of an item that was put back from a Trash; a record whose item name holds a
// new item again belongs to that item and stays.
void RestoreRunner::forgetTrashRecord(const std::string& trashed) {
    const auto record = platform::trashInfoPath(trashed);
    struct stat status {};
    if (!record || transfer::exists(trashed) || ::lstat(record->c_str(), &status) != 0 ||
        !S_ISREG(status.st_mode))
        return;
    const std::string trash = Checkpoint::parentPath(Checkpoint::parentPath(*record));
    if (::unlink(record->c_str()) != 0 && errno != ENOENT)
        throw ServiceError(context_.posix(*record, "removing the Trash record"));
    context_.synchronizer().synchronize(trash + "/info");
}

void RestoreRunner::removeGroupedFolder() {
    const std::string& folder = *job_.groupedFolder;
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0) {
        if (errno == ENOENT)
            return;
        throw ServiceError(context_.posix(folder, "accessing the item"));
    }
    if (platform::identityString(status) != *job_.groupedFolderIdentity)
        throw ServiceError("The created folder was replaced. It has been left untouched.");
    if (::rmdir(folder.c_str()) == 0) {
        context_.synchronizer().synchronize(Checkpoint::parentPath(folder));
        return;
    }
    if (errno == ENOTEMPTY || errno == EEXIST) {
        job_.warnings.push_back("The created folder contains other items and has been kept.");
        return;
    }
    throw ServiceError(context_.posix(folder, "removing the folder"));
}

} // namespace ferrowin
