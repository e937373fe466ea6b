#include "ReplacementPublication.hpp"

#include "AtomicReplacementCleanup.hpp"
#include "Checkpoint.hpp"
#include "FileSystem/ItemStrings.hpp"
#include "FileSystem/RecordFile.hpp"
#include "Model/ServiceError.hpp"
#include "ReplacementBackupProof.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <tuple>

namespace ferrowin {
namespace {

bool present(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

std::string identityAt(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return {};
    return platform::identityString(status);
}

ServiceError failed(std::string_view operation, int error, const std::string& path) {
    return ServiceError("Replacement failed while " + std::string(operation) + ": " +
                        std::strerror(error) + " (errno " + std::to_string(error) +
                        ").\nItem: " + path);
}

// The layout an earlier version wrote: the previous destination pinned by a content proof
// alone, without its snapshot.
struct EarlierReplacementRecord {
    ReplacementPublication::Proof original;
    static constexpr auto jsonFields() {
        return std::tuple{json::field("original", &EarlierReplacementRecord::original)};
    }
};

ReplacementPublication::Plan decodeReplacementRecord(std::string_view text,
                                                     const std::string& path) {
    try {
        return json::decode<ReplacementPublication::Plan>(text);
    } catch (const json::JsonError&) {
        bool earlier = true;
        try {
            json::decode<EarlierReplacementRecord>(text);
        } catch (const json::JsonError&) {
            earlier = false;
        }
        if (!earlier)
            throw; // damaged, not merely older: the decoder's own message names the member
        throw ServiceError("The replacement recovery record was written by an earlier version "
                           "and cannot be resumed. The previous destination, its backup and the "
                           "new item have been left untouched: " +
                           path);
    }
}

int plainExclusiveRename(const std::string& from, const std::string& to,
                         platform::RenameMode mode) {
    return platform::renameExclusive(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), mode);
}

} // namespace

ReplacementPublication::ReplacementPublication(std::string checkpointFolder, std::string path,
                                               std::optional<Plan> plan, Callbacks callbacks)
    : checkpointFolder_(std::move(checkpointFolder)), path_(std::move(path)),
      callbacks_(std::move(callbacks)) {
    if (plan) {
        plan_ = std::move(*plan);
        plan_.original.validateRecord(plan_.destination, plan_.backup);
        save();
        reserveContainer();
        return;
    }
    const auto bytes = AtomicReplacementCleanup::read(path_);
    plan_ = decodeReplacementRecord(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), path_);
    plan_.original.validateRecord(plan_.destination, plan_.backup);
    if (plan_.rollbackPhase && *plan_.rollbackPhase != "removingNew" &&
        *plan_.rollbackPhase != "restoringOld" && *plan_.rollbackPhase != "done")
        throw ServiceError("The replacement cancellation record is invalid");
}

void ReplacementPublication::save() {
    if (const int error = platform::writeRecordFile(path_, json::encode(plan_, true)))
        throw failed("writing the replacement record", error, path_);
}

void ReplacementPublication::hook(const std::string& phase) const {
    if (callbacks_.hook)
        callbacks_.hook(phase);
}

void ReplacementPublication::synchronize(const std::string& path) const {
    if (callbacks_.synchronize)
        callbacks_.synchronize(path);
}

void ReplacementPublication::move(const std::string& from, const std::string& to,
                                  const Rename& rename) {
    const Rename& exclusive = rename ? rename : Rename(plainExclusiveRename);
    if (exclusive(from, to, platform::RenameMode::noReplace) == 0)
        return;
    int error = errno;
    if (platform::exclusiveUnsupported(error)) {
        struct stat item {};
        if (::lstat(from.c_str(), &item) != 0)
            throw failed("moving the item", errno, from);
        if (present(to))
            error = EEXIST;
        else if (!S_ISDIR(item.st_mode)
                     ? ::link(from.c_str(), to.c_str()) == 0 && ::unlink(from.c_str()) == 0
                     : ::rename(from.c_str(), to.c_str()) == 0)
            // The name was free a moment ago; a folder rename cannot land on anything that
            // holds data, and a link never replaces an existing name.
            return;
        else
            error = errno;
    }
    throw failed("moving the item without overwriting", error, to);
}

void ReplacementPublication::reserveContainer() {
    if (plan_.containerIdentity)
        return;
    if (::mkdir(plan_.container.c_str(), 0700) != 0 &&
        !(errno == EEXIST && std::filesystem::is_directory(plan_.container) &&
          std::filesystem::is_empty(plan_.container)))
        throw failed("creating the backup folder", errno, plan_.container);
    plan_.containerIdentity = identityAt(plan_.container);
    save();
    synchronize(Checkpoint::parentPath(plan_.container));
    hook("backupContainerCreated");
}

void ReplacementPublication::removeContainer() {
    if (!present(plan_.container))
        return;
    if (!plan_.containerIdentity || identityAt(plan_.container) != *plan_.containerIdentity)
        throw ServiceError("The replacement backup folder changed. It has been kept: " +
                           plan_.container);
    if (::rmdir(plan_.container.c_str()) != 0)
        throw failed("removing the backup folder", errno, plan_.container);
    synchronize(Checkpoint::parentPath(plan_.container));
    hook("backupContainerRemoved");
}

void ReplacementPublication::backup() {
    reserveContainer();
    if (identityAt(plan_.container) != plan_.containerIdentity.value_or(""))
        throw ServiceError("The replacement backup folder changed. It has been kept: " +
                           plan_.container);
    if (!present(plan_.backup)) {
        // Nothing has moved yet: the previous destination must still be exactly what was
        // approved, item by item and in content.
        plan_.original.validateUnchanged(callbacks_.progress);
        if (!present(plan_.destination) ||
            callbacks_.fingerprint(plan_.destination) != plan_.originalTree)
            throw ServiceError(
                "The approved previous destination changed. It has been left untouched: " +
                plan_.destination);
        // The container is this job's own fresh folder: nothing else can hold the name.
        if (::rename(plan_.destination.c_str(), plan_.backup.c_str()) != 0)
            throw failed("moving the previous destination into its backup", errno,
                         plan_.destination);
        synchronize(plan_.container);
        synchronize(Checkpoint::parentPath(plan_.destination));
    }
    if (callbacks_.fingerprint(plan_.backup) != plan_.originalTree)
        throw ServiceError("The previous destination changed while being backed up");
}

void ReplacementPublication::verifyOldProof() {
    if (callbacks_.verifyOldProof)
        callbacks_.verifyOldProof(plan_, nullptr);
}

void ReplacementPublication::removeBackup() {
    if (!plan_.oldDataFile || !plan_.oldDataHash || !callbacks_.cleanupOldProof)
        throw ServiceError("The older replacement has no original data proof. Existing data has "
                           "been kept for review.");
    callbacks_.cleanupOldProof(plan_);
    if (present(plan_.container))
        synchronize(plan_.container);
}

void ReplacementPublication::run(const std::function<void(const Plan&)>& publish) {
    if (plan_.rollbackPhase)
        throw ServiceError("Cancellation recovery is in progress. Resume cancellation to "
                           "restore the previous destination.");
    if (!plan_.oldDataFile || !plan_.oldDataHash) {
        if (plan_.previous || !callbacks_.prepareOldProof)
            throw ServiceError("The older replacement has no original data proof. Existing data "
                               "has been kept for review.");
        std::tie(plan_.oldDataFile, plan_.oldDataHash) = callbacks_.prepareOldProof(plan_);
        save();
    }
    if (!plan_.previous) {
        hook("prepare");
        backup();
        plan_.previous = true;
        save();
        hook("backup");
    }
    if (!plan_.publishedTree) {
        verifyOldProof();
        publish(plan_);
        if (!present(plan_.destination))
            throw ServiceError("The replacement publication changed");
        plan_.publishedTree = callbacks_.fingerprint(plan_.destination);
        save();
        hook("publish");
    }
    if (!plan_.cleanup) {
        // Committed from here on: the backup must still be exactly the previous destination.
        verifyOldProof();
        plan_.cleanup = true;
        save();
    }
    removeBackup();
    removeContainer();
    for (const std::string& file : {plan_.oldDataFile.value_or(""), plan_.staged.file})
        if (!file.empty() && ::unlink((checkpointFolder_ + "/" + file).c_str()) != 0 &&
            errno != ENOENT)
            throw failed("removing a replacement proof", errno, file);
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT)
        throw failed("removing the replacement record", errno, path_);
    synchronize(checkpointFolder_);
}

bool ReplacementPublication::rollback(const std::function<void(const Plan&)>& removeNew) {
    if (plan_.cleanup)
        return false;
    if (!plan_.rollbackPhase) {
        if (!plan_.previous && !present(plan_.backup)) {
            // The backup step never moved anything: the previous destination is in place.
            try {
                plan_.original.validateUnchanged(callbacks_.progress);
            } catch (const ServiceError& changed) {
                throw ServiceError(std::string("The previous destination changed while "
                                               "cancelling. It has been left untouched.\n") +
                                   changed.what());
            }
            if (!present(plan_.destination) ||
                callbacks_.fingerprint(plan_.destination) != plan_.originalTree)
                throw ServiceError("The previous destination changed while cancelling");
            plan_.rollbackPhase = "done";
            save();
            removeContainer();
            return true;
        }
        plan_.rollbackPhase = "removingNew";
        save();
        hook("rollbackPrepared");
    }
    if (*plan_.rollbackPhase == "removingNew") {
        if (!present(plan_.backup) || callbacks_.fingerprint(plan_.backup) != plan_.originalTree)
            throw ServiceError("The previous backup changed while cancelling");
        verifyOldProof();
        removeNew(plan_);
        plan_.rollbackPhase = "restoringOld";
        save();
        hook("rollbackRestoreReady");
    }
    if (*plan_.rollbackPhase == "restoringOld") {
        verifyOldProof();
        if (present(plan_.backup)) {
            move(plan_.backup, plan_.destination, callbacks_.rename);
            synchronize(Checkpoint::parentPath(plan_.destination));
            synchronize(plan_.container);
        }
        if (!present(plan_.destination) ||
            callbacks_.fingerprint(plan_.destination) != plan_.originalTree)
            throw ServiceError("The previous destination was not restored");
        plan_.rollbackPhase = "done";
        save();
        hook("rollbackDone");
    }
    removeContainer();
    return true;
}

std::optional<std::string> ReplacementPublication::cleanCancelledStaging() {
    if (plan_.rollbackPhase != "done")
        throw ServiceError("Restore the previous destination before cleaning cancellation staging");
    if (plan_.stagingDisposition)
        return plan_.stagingWarning;
    if (plan_.staging == plan_.source || !present(plan_.staging)) {
        plan_.stagingDisposition = "removed";
        save();
        return std::nullopt;
    }
    hook("stagingCleanupPrepared");
    try {
        // The staged copy goes only when it still holds exactly what the source holds.
        const auto source = ReplacementBackupProof::describe(plan_.source);
        if (ReplacementBackupProof::describe(plan_.staging) != source)
            throw ServiceError("The staged copy no longer equals its source.");
        ReplacementBackupProof::removeVerified(plan_.staging, source,
                                               [this] { hook("stagingCleanupRemoved"); });
        synchronize(Checkpoint::parentPath(plan_.staging));
        plan_.stagingDisposition = "removed";
        save();
        hook("stagingCleanupDone");
        return std::nullopt;
    } catch (const ServiceError& refusal) {
        plan_.stagingDisposition = "retained";
        plan_.stagingWarning = "Cancelled staging has been kept for review: " + plan_.staging +
                               "\n" + refusal.what() + "\nItem: " + plan_.staging;
        save();
        return plan_.stagingWarning;
    }
}

} // namespace ferrowin
