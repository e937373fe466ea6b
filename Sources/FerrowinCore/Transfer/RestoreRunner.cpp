#include "Transfer/RestoreRunner.hpp"

#include "Transfer/CopyRunner.hpp"
#include "Transfer/MoveRunner.hpp"

#include "Model/ServiceError.hpp"
#include "Platform/FileSystem/ItemStrings.hpp"
#include "Publication/CancelledStaging.hpp"
#include "Publication/Checkpoint.hpp"
#include "Publication/StagingName.hpp"
#include "Publication/Synchronizer.hpp"
#include "Transfer/TransferSupport.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>
#include <system_error>

namespace ferrowin {

RestoreRunner::RestoreRunner(TransferJobContext& context, CopyRunner& copy, MoveRunner& move)
    : context_(context), copy_(copy), move_(move), job_(context.job()),
      checkpointRoot_(context.checkpointFolder()), rolledBackSources_(context.rolledBackSources()),
      guard_(context.checkpointRoot()) {}

// Items that go back by a rename are published in batches, each flush shared by the batch; the
// pairs keep the job's order.
void RestoreRunner::restoreItems() {
    const std::vector<FilePair>& pairs = job_.results;
    std::vector<std::optional<FilePair>> restored(pairs.size());
    std::vector<std::size_t> renaming;
    std::size_t batchLimit = renameBatchSize;
    // The Trash folders whose records went, flushed once a batch is done.
    std::set<std::string> forgotten;
    const auto synchronizeForgotten = [&] {
        for (const auto& folder : forgotten)
            context_.synchronizer().synchronize(folder);
        forgotten.clear();
    };
    // The signature of each item renamed back, taken when its tree was proved unchanged: a
    // rename keeps the tree, so the proved fingerprint is the one its pair records while the
    // item itself still has that signature at its former place.
    std::vector<std::optional<std::string>> proved(pairs.size());
    const auto finished = [&](std::size_t n) {
        const FilePair& pair = pairs[n];
        if (auto folder = forgetTrashRecord(pair.destination))
            forgotten.insert(std::move(*folder));
        std::optional<std::string> fingerprint;
        if (proved[n] && transfer::signatureAt(pair.source) == proved[n])
            fingerprint = pair.destinationSignature;
        FilePair result = context_.resultPair(pair.destination, pair.source, fingerprint);
        result.permissionMappingOrigin = pair.permissionMappingOrigin;
        restored[n] = std::move(result);
        ++job_.items;
        context_.progress(false);
    };
    const auto publishRenaming = [&] {
        if (renaming.empty())
            return;
        std::vector<StagedPublication::Item> items;
        for (const std::size_t n : renaming)
            items.push_back({pairs[n].destination, pairs[n].destination, pairs[n].source});
        const std::vector<bool> published = context_.publishBatch(items, true);
        for (std::size_t at = 0; at < renaming.size(); ++at) {
            const FilePair& pair = pairs[renaming[at]];
            if (!published[at]) {
                proved[renaming[at]].reset();
                context_.setRestoringPair(pair);
                copy_.permissionHistory().reset();
                move_.copyAndRemove(pair.destination, pair.source);
            }
            finished(renaming[at]);
        }
        renaming.clear();
        synchronizeForgotten();
        batchLimit = std::min(batchLimit * 2, renameBatchMost);
    };
    job_.totalItems = std::int64_t(pairs.size());
    for (std::size_t n = 0; n < pairs.size(); ++n) {
        const FilePair& pair = pairs[n];
        context_.setRestoringPair(pair);
        context_.validateOperationParents();
        if (pair.permissionMappingOrigin)
            copy_.permissionHistory().emplace(*pair.permissionMappingOrigin, pair.destination,
                                              pair.source);
        else
            copy_.permissionHistory().reset();
        if (putBack(pair)) {
            proved[n] = transfer::signatureAt(pair.destination);
            renaming.push_back(n);
            if (renaming.size() == batchLimit)
                publishRenaming();
            continue;
        }
        finished(n);
        synchronizeForgotten();
    }
    publishRenaming();
    context_.setRestoringPair(std::nullopt);
    copy_.permissionHistory().reset();
    if (job_.removeEmptyFolder == true && job_.groupedFolder && job_.groupedFolderIdentity)
        removeGroupedFolder();
    std::vector<FilePair> results;
    for (auto& result : restored)
        results.push_back(std::move(*result));
    job_.results = std::move(results);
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
bool RestoreRunner::putBack(const FilePair& pair) {
    const std::string& current = pair.destination;
    const std::string& former = pair.source;
    if (auto removal = move_.sourceRemoval(current, former);
        removal && removal->destinationSignature) {
        // The copy was proved and the removal of the item from its current place had begun.
        job_.bytes += removal->copiedBytes.value_or(0);
        job_.totalBytes += removal->copiedBytes.value_or(0);
        move_.finishSourceRemoval(*removal);
        return false;
    }
    const bool committedHere = putBackCommitted(pair);
    if (committedHere && !transfer::exists(current))
        return false; // put back by an earlier attempt
    const bool ours = committedHere && transfer::exists(move_.sourceRemovalPath(current));
    if (transfer::exists(former) && !ours)
        throw ServiceError("Cannot undo: original location is occupied");
    if (!pair.destinationSignature ||
        context_.treeFingerprint(current) != *pair.destinationSignature)
        throw ServiceError("Cannot undo: " + Checkpoint::lastComponent(current) +
                           " has changed since the operation");
    guard_.validateDestination(former);
    if (!ours && !job_.forceCopyMove && !pair.permissionMappingOrigin)
        return true;
    move_.copyAndRemove(current, former);
    return false;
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
        if (const auto folder = forgetTrashRecord(current))
            context_.synchronizer().synchronize(*folder);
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

// The Trash record of an item that was put back from a Trash.
std::optional<std::string> RestoreRunner::forgetTrashRecord(const std::string& trashed) {
    try {
        return trashRecords_.remove(trashed);
    } catch (const std::system_error& error) {
        throw ServiceError(context_.posix(platform::trashInfoPath(trashed).value_or(trashed),
                                          "removing the Trash record", error.code().value()));
    }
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
