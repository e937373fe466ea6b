/*
 * Replaces a destination in recorded stages: prove the old data, back it up, publish the new item,
 * remove the backup, and finally delete the record. run() goes forward and rollback() goes back;
 * both work from one plan, saved as each stage is recorded, so a reopened record continues at the
 * first stage whose field is still unset. The plan's `cleanup` field is the turning point: once it
 * is set, rollback() returns false, and once a rollback phase is set, run() refuses. Fingerprints,
 * parent identities and the old-data proof are checked again around the steps that move or remove
 * data. cleanCancelledStaging() may follow only a finished rollback.
 */
#include "Publication/ReplacementPublication.hpp"

#include "Model/ServiceError.hpp"
#include "Platform/FileSystem/ItemStrings.hpp"
#include "Platform/FileSystem/RecordFile.hpp"
#include "Publication/AtomicReplacementCleanup.hpp"
#include "Publication/Checkpoint.hpp"
#include "Publication/StagingName.hpp"

#include "Platform/Descriptors/UniqueFd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <tuple>

namespace ferrowin {
namespace {

// lstat makes a link count as present even when its target is missing. Any failure to inspect the
// path gives false.
bool present(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

ServiceError failed(std::string_view operation, int error, const std::string& path) {
    return ServiceError("Replacement failed while " + std::string(operation) + ": " +
                        std::strerror(error) + " (errno " + std::to_string(error) +
                        ").\nItem: " + path);
}

// The layouts earlier versions wrote: the previous destination pinned by a content proof alone,
// and then a record with its own container path and a content proof of the staged copy.
struct ContentProofReference {
    std::string file;
    std::string hash;
    static constexpr auto jsonFields() {
        return std::tuple{json::field("file", &ContentProofReference::file),
                          json::field("hash", &ContentProofReference::hash)};
    }
};
struct FirstReplacementLayout {
    ContentProofReference original;
    static constexpr auto jsonFields() {
        return std::tuple{json::field("original", &FirstReplacementLayout::original)};
    }
};
struct ContainerReplacementLayout {
    std::string container;
    ContentProofReference staged;
    static constexpr auto jsonFields() {
        return std::tuple{json::field("container", &ContainerReplacementLayout::container),
                          json::field("staged", &ContainerReplacementLayout::staged)};
    }
};

// Only whether the text decodes matters; the value is dropped. Errors other than a JsonError are
// passed on.
template <typename Layout>
bool decodesAs(std::string_view text) {
    try {
        json::decode<Layout>(text);
        return true;
    } catch (const json::JsonError&) {
        return false;
    }
}

ReplacementPublication::Plan decodeReplacementRecord(std::string_view text,
                                                     const std::string& path) {
    try {
        return json::decode<ReplacementPublication::Plan>(text);
    } catch (const json::JsonError&) {
        // The errors caught inside decodesAs are over by the time it returns, so the bare throw
        // below rethrows the error from decoding a Plan.
        if (!decodesAs<FirstReplacementLayout>(text) &&
            !decodesAs<ContainerReplacementLayout>(text))
            throw; // damaged, not merely older: the decoder's own message names the member
        throw ServiceError("The replacement recovery record was written by an earlier version "
                           "and cannot be resumed. The previous destination, its backup and the "
                           "new item have been left untouched: " +
                           path);
    }
}

// True when any component of the path is a staging name of this owner. "/a/b" is tried as "", "a"
// and "b": the last search finds no slash, so its end is clamped to the size 4, and the next start
// of 5 ends the loop.
bool ownedComponent(std::string_view path, std::string_view owner) {
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view name = path.substr(start, end - start);
        if (StagingName::owned(name, owner))
            return true;
        start = end + 1;
    }
    return false;
}

// Follows links, unlike the checks of the container itself, so a parent folder may be reached
// through one. Empty when the path cannot be inspected.
std::optional<std::string> statIdentity(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return platform::identityString(status);
}

// An empty string stands for a record without entries; the callers also test for that case, so it
// never passes as a match.
std::string firstParentIdentity(const TransferSourceRemoval& original) {
    return original.entries.empty() ? std::string() : original.entries.front().parentIdentity;
}

// Every failure of a forward run names the backup, which holds the previous destination.
[[noreturn]] void rethrowForRun(const std::string& backup) {
    std::string text;
    try {
        // Rethrows the exception being handled in order to read its text, so this may be called
        // only from inside a catch block. Anything not derived from std::exception leaves here
        // unchanged.
        throw;
    } catch (const std::exception& failure) {
        text = failure.what();
    }
    throw ServiceError(text + "\nReplacement recovery backup: " + backup +
                       "\nResume this operation to continue safely.");
}

} // namespace

// Either starts a new record from `plan` or reopens the one at `path`, which then takes
// precedence: the given plan only has to agree on source, staging and destination. Construction
// can also create the backup container, because checkNames() reserves one whose identity is not
// yet recorded.
ReplacementPublication::ReplacementPublication(std::string checkpointFolder, std::string path,
                                               std::optional<Plan> plan, Callbacks callbacks)
    : checkpointFolder_(std::move(checkpointFolder)), path_(std::move(path)),
      callbacks_(std::move(callbacks)) {
    struct stat record {};
    if (::stat(path_.c_str(), &record) != 0) {
        if (!plan)
            throw ServiceError("The replacement recovery record is missing");
        plan_ = std::move(*plan);
        checkNameRules(); // a record that could never be carried on is not written at all
        save();
    } else {
        // The stat above followed links; this lstat refuses a record that is itself a link. The
        // size is checked before anything is read into memory.
        if (::lstat(path_.c_str(), &record) != 0 || !S_ISREG(record.st_mode) ||
            std::uint64_t(record.st_size) > AtomicReplacementCleanup::recordCap)
            throw ServiceError("The replacement recovery record is invalid or too large");
        const auto bytes = AtomicReplacementCleanup::read(path_);
        plan_ = decodeReplacementRecord(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), path_);
        if (plan && (plan->source != plan_.source || plan->staging != plan_.staging ||
                     plan->destination != plan_.destination))
            throw ServiceError("The replacement recovery record does not match this transfer");
    }
    checkNames();
}

// The backup either lies beside the destination or inside a container folder of its own. With the
// destination "/d/a", a backup "/d/x" has no container, while "/d/x/a" has the container "/d/x".
std::optional<std::string> ReplacementPublication::container(const Plan& plan) {
    const std::string folder = Checkpoint::parentPath(plan.backup);
    if (folder == Checkpoint::parentPath(plan.destination))
        return std::nullopt;
    return folder;
}

// Checks the plan's paths against each other without looking at the disk, so it can run before a
// record is first saved.
void ReplacementPublication::checkNameRules() const {
    const auto held = container(plan_);
    // The reservation is the item that carries the reserved name: the container when there is one,
    // otherwise the backup itself.
    const std::string reservation = held.value_or(plan_.backup);
    const std::string owner = Checkpoint::lastComponent(checkpointFolder_);
    const std::string prefix = StagingName::prefix(owner);
    const std::string reservationName = Checkpoint::lastComponent(reservation);
    // The original entries must lead from the destination to the backup. The reservation must be a
    // sibling of the destination, and its name must begin with the owner's prefix, have something
    // after it and end in the partial suffix. A backup inside a container keeps the destination's
    // own name. The owner is the last component of the checkpoint folder, and the staging path
    // must contain a component of the same owner.
    if (plan_.source == plan_.staging || plan_.original.source != plan_.destination ||
        plan_.original.destination != plan_.backup ||
        Checkpoint::parentPath(reservation) != Checkpoint::parentPath(plan_.destination) ||
        (held &&
         Checkpoint::lastComponent(plan_.backup) != Checkpoint::lastComponent(plan_.destination)) ||
        reservationName.size() <= prefix.size() || !reservationName.starts_with(prefix) ||
        !reservation.ends_with(StagingName::replacedPartial) ||
        !ownedComponent(plan_.staging, owner))
        throw ServiceError("The replacement staging/backup record is invalid");
    plan_.original.validateRecord(plan_.destination, plan_.backup);
    if (plan_.stagingDisposition && *plan_.stagingDisposition != "removed" &&
        *plan_.stagingDisposition != "retained")
        throw ServiceError("The cancelled staging disposition is invalid");
    if (!held && plan_.backupContainerIdentity)
        throw ServiceError("The sibling backup cannot use a container identity");
}

void ReplacementPublication::checkNames() {
    checkNameRules();
    if (!container(plan_))
        return;
    // A recorded identity means that the container was already made, so it is only checked;
    // without one it is created now.
    if (plan_.backupContainerIdentity)
        validateContainer();
    else
        reserveContainer();
}

// The same size limit applies here as on reading, so no record is written that the constructor
// would later refuse. The file is synchronized before the folder that names it.
void ReplacementPublication::save() {
    const std::string text = json::encode(plan_, true);
    if (text.size() > AtomicReplacementCleanup::recordCap)
        throw ServiceError("The replacement recovery record is too large");
    if (const int error = platform::writeRecordFile(path_, text))
        throw failed("writing the replacement record", error, path_);
    synchronize(path_);
    synchronize(checkpointFolder_);
}

void ReplacementPublication::hook(const std::string& phase) const {
    if (callbacks_.hook)
        callbacks_.hook(phase);
}

void ReplacementPublication::synchronize(const std::string& path) const {
    if (callbacks_.synchronize)
        callbacks_.synchronize(path);
}

void ReplacementPublication::progress() const {
    if (callbacks_.progress)
        callbacks_.progress();
}

void ReplacementPublication::reserveContainer() {
    // Requires a plan with a container; checkNames() returns earlier for a sibling backup.
    const std::string folder = *container(plan_);
    // The destination's parent must still be the folder recorded with the original entries, or the
    // container would be made in a different place.
    const auto parent = statIdentity(Checkpoint::parentPath(folder));
    if (!parent || plan_.original.entries.empty() || *parent != firstParentIdentity(plan_.original))
        throw ServiceError("The backup container parent changed");
    // Any folder already there stops the job, even an empty one a crash left before its
    // identity was recorded: nothing tells it from a folder someone else made.
    if (::mkdir(folder.c_str(), 0700) != 0)
        throw ServiceError("Cannot reserve the backup container exclusively (errno " +
                           std::to_string(errno) + "). Existing items have been kept: " + folder);
    struct stat created {};
    if (::lstat(folder.c_str(), &created) != 0 || !S_ISDIR(created.st_mode))
        throw ServiceError("The created backup container is unavailable");
    plan_.backupContainerIdentity = platform::identityString(created);
    // The new folder and its entry in the parent are synchronized before the record is saved with
    // its identity.
    synchronize(folder);
    synchronize(Checkpoint::parentPath(folder));
    save();
    hook("backupContainerCreated");
    // Looked at once more because the save and the hook ran in between. The name must still lead
    // to the very folder whose identity was recorded.
    struct stat again {};
    if (::lstat(folder.c_str(), &again) != 0 || !S_ISDIR(again.st_mode) ||
        platform::identityString(again) != *plan_.backupContainerIdentity)
        throw ServiceError("The created backup container changed before its receipt");
    validateContainer();
}

// Passes at once for a plan without a container identity. Otherwise the folder must be the
// recorded one and must lie in the recorded parent.
void ReplacementPublication::validateContainer() const {
    if (!plan_.backupContainerIdentity)
        return;
    const std::string folder = Checkpoint::parentPath(plan_.backup);
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0) {
        // A missing container is accepted only once `cleanup` or the finished rollback is
        // recorded, so either of them has to be saved before the container may be removed. Before
        // that, its absence means that the backup's place was lost.
        if (errno == ENOENT && (plan_.cleanup || plan_.rollbackPhase == RollbackPhase::done))
            return; // released at the end of a run or of a rollback
    } else if (S_ISDIR(status.st_mode) &&
               platform::identityString(status) == *plan_.backupContainerIdentity) {
        const auto parent = statIdentity(Checkpoint::parentPath(folder));
        if (parent && !plan_.original.entries.empty() &&
            *parent == firstParentIdentity(plan_.original))
            return;
    }
    throw ServiceError("The backup container or its parent changed. Existing data has been kept: " +
                       folder);
}

void ReplacementPublication::removeContainer() {
    if (!plan_.backupContainerIdentity)
        return;
    validateContainer();
    const std::string folder = Checkpoint::parentPath(plan_.backup);
    const std::string parentPath = Checkpoint::parentPath(folder);
    // The parent is opened once, and its identity, the check of the name and the removal all go
    // through this descriptor, so a parent path changed after validateContainer() cannot lead the
    // removal elsewhere.
    const platform::UniqueFd parent(
        ::open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (!parent)
        throw ServiceError("Cannot open the backup container parent");
    struct stat status {};
    if (::fstat(parent.get(), &status) != 0 ||
        platform::identityString(status) != firstParentIdentity(plan_.original) ||
        plan_.original.entries.empty())
        throw ServiceError("The backup container parent changed before removal");
    const std::string name = Checkpoint::lastComponent(folder);
    // An absent name is success: an earlier attempt removed the container and stopped before its
    // record was finished.
    if (::fstatat(parent.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return;
        throw ServiceError("The backup container name changed. It has been kept.");
    }
    if (!S_ISDIR(status.st_mode) ||
        platform::identityString(status) != *plan_.backupContainerIdentity)
        throw ServiceError("The backup container name changed. It has been kept.");
    // AT_REMOVEDIR removes only an empty folder, so anything still inside makes this fail and
    // stays.
    if (::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) != 0)
        throw ServiceError("The backup container is not empty or cannot be removed (errno " +
                           std::to_string(errno) + "). It has been kept: " + folder);
    synchronize(parentPath);
    hook("backupContainerRemoved");
}

void ReplacementPublication::verifyOldProof() const {
    // The null entry asks for a check tied to no single item; removeBackup() passes the entry it
    // is about to handle.
    if (callbacks_.verifyOldProof)
        callbacks_.verifyOldProof(plan_, nullptr);
}

// Failures of each stage pass through rethrowForRun(), which adds where the backup is. A retry
// resumes from the stages saved so far.
void ReplacementPublication::run(const Backup& backup, const Step& publish) {
    try {
        runStages(backup, publish);
    } catch (...) {
        rethrowForRun(plan_.backup);
    }
}

// Each block is skipped when its field is already recorded, and each field is saved before the
// next stage relies on it. The order matters: proof, backup, publication, cleanup.
void ReplacementPublication::runStages(const Backup& backup, const Step& publish) {
    validateContainer();
    if (plan_.rollbackPhase)
        throw ServiceError("Cancellation recovery is in progress. Resume cancellation to "
                           "restore the previous destination.");
    const auto parent = statIdentity(Checkpoint::parentPath(plan_.destination));
    if (!parent || plan_.original.entries.empty() || *parent != firstParentIdentity(plan_.original))
        throw ServiceError(
            "The replacement parent folder changed. Items have been left untouched.");
    // A missing proof can be made only while no backup is recorded. After that the destination may
    // already hold something other than the old data, so the run stops instead.
    if (!plan_.oldDataFile || !plan_.oldDataHash) {
        if (plan_.previous || !callbacks_.prepareOldProof)
            throw ServiceError("The older replacement has no original data proof. Existing data "
                               "has been kept for review.");
        std::tie(plan_.oldDataFile, plan_.oldDataHash) = callbacks_.prepareOldProof(plan_);
        save();
    }
    // False also when no backup was recorded or it has no signature. `fingerprint` is called
    // without a test, unlike the optional hook, synchronize and progress callbacks, so the caller
    // must supply it.
    const auto backupUnchanged = [this] {
        return plan_.previous && plan_.previous->destinationSignature && present(plan_.backup) &&
               callbacks_.fingerprint(plan_.backup) == *plan_.previous->destinationSignature;
    };
    if (!plan_.previous) {
        hook("prepare");
        validateContainer();
        const Plan copy = plan_;
        // A crash between this step and the save below makes the next run call it again, so it has
        // to cope with a backup it began or finished before. Its result is recorded only after the
        // paths, the signature and the old-data proof agree.
        FilePair pair = backup(copy);
        if (pair.source != plan_.destination || pair.destination != plan_.backup ||
            !pair.destinationSignature || !present(plan_.backup) ||
            callbacks_.fingerprint(plan_.backup) != *pair.destinationSignature)
            throw ServiceError("The previous destination backup changed. It has been left "
                               "untouched.");
        validateContainer();
        verifyOldProof();
        plan_.previous = std::move(pair);
        save();
        hook("backup");
    }
    if (!plan_.publishedTree) {
        // Checked before publishing because the backup may have changed since it was recorded,
        // above all when this run was resumed.
        if (!backupUnchanged())
            throw ServiceError("The previous destination backup changed. It has been kept.");
        validateContainer();
        verifyOldProof();
        const Plan copy = plan_;
        // As with the backup, a crash before the save leads to a second call with the same plan.
        publish(copy);
        if (!present(plan_.destination))
            throw ServiceError("The replacement publication changed");
        plan_.publishedTree = callbacks_.fingerprint(plan_.destination);
        save();
        hook("publish");
    }
    // Also reached when a resumed run skipped the stage above. The published item must be intact
    // before the backup, the other copy of value, is given up.
    if (!present(plan_.destination) ||
        callbacks_.fingerprint(plan_.destination) != *plan_.publishedTree)
        throw ServiceError("The replacement destination changed. The remaining backup has been "
                           "kept.");
    if (!plan_.cleanup) {
        if (!backupUnchanged())
            throw ServiceError("The replacement backup changed. It has been kept.");
        validateContainer();
        verifyOldProof();
        // Committed from here on: a cancel no longer restores the previous destination.
        plan_.cleanup = TransferSourceRemoval::capture(plan_.backup, plan_.destination, true);
        // Saved before the first removal. A resumed run then skips the fingerprint of the backup,
        // which can no longer match once part of it is gone.
        save();
    }
    removeBackup();
    // Checked again because removing the backup can take long; on a mismatch the record and the
    // container stay.
    if (!present(plan_.destination) ||
        callbacks_.fingerprint(plan_.destination) != *plan_.publishedTree)
        throw ServiceError("The replacement changed after backup cleanup. Originals have been "
                           "kept.");
    removeContainer();
    // The record goes after the container. If the run stops between the two, a new one still finds
    // `cleanup` set, accepts the missing container and ends here.
    if (::unlink(path_.c_str()) != 0)
        throw failed("removing the replacement record", errno, path_);
    synchronize(checkpointFolder_);
    // The proof is kept until the record that names it is gone; a crash in between leaves a
    // stray proof, never a record whose proof is missing.
    if (plan_.oldDataFile) {
        // Either file may be absent, for instance when no backup-links file was written, so ENOENT
        // is no failure.
        for (const std::string& name :
             {*plan_.oldDataFile, *plan_.oldDataFile + ".backup-links.json"})
            if (::unlink((checkpointFolder_ + "/" + name).c_str()) != 0 && errno != ENOENT)
                throw failed("removing a replacement proof", errno, name);
        synchronize(checkpointFolder_);
    }
}

void ReplacementPublication::removeBackup() {
    const TransferSourceRemoval& cleanup = *plan_.cleanup;
    cleanup.validateRecord(plan_.backup, plan_.destination);
    // A supplied cleanupOldProof callback takes over the whole removal; the entry-by-entry way
    // below is used only without it.
    if (callbacks_.cleanupOldProof) {
        callbacks_.cleanupOldProof(plan_);
        return;
    }
    CancelledStaging::remaining(cleanup);
    const auto check = [this](const TransferSourceRemoval::Entry& entry) {
        validateContainer();
        if (callbacks_.verifyOldProof)
            callbacks_.verifyOldProof(plan_, &entry);
    };
    // The same check serves as both entry callbacks, so the container and the old data are proved
    // at each of them. The last callback compares the published item again, so a change to it
    // stops the removal with the remaining backup kept.
    cleanup.remove([this](const std::string& path) { synchronize(path); }, check, check,
                   [this] {
                       progress();
                       hook("cleanup");
                       if (!plan_.publishedTree || !present(plan_.destination) ||
                           callbacks_.fingerprint(plan_.destination) != *plan_.publishedTree)
                           throw ServiceError("The replacement changed during backup cleanup. "
                                              "Remaining items have been kept.");
                   });
}

// The identity alone does not show it: a copy made once the previous destination was removed
// may be given its freed inode number. The restore took the item itself only when the backup it
// captured had that identity too, which a copy made beside the still present item cannot.
bool ReplacementPublication::Plan::restoredItself(
    const std::optional<std::string>& restoredIdentity) const {
    // Without an entry on both sides there is no identity to compare, and the answer is no.
    if (original.entries.empty() || !restoreSource || restoreSource->entries.empty())
        return false;
    const std::string& identity = original.entries.front().identity;
    // If the original was 1:7 and its backup a copy 1:9, a restored item that happens to get 1:7
    // again still gives false, because the backup's identity differs. Only 1:7 in all three places
    // gives true.
    return restoredIdentity == identity && restoreSource->entries.front().identity == identity;
}

// Brings the plan to a recorded rollback phase and returns true, or returns false when `cleanup`
// shows that the replacement is already committed. The phase is `done` when nothing had been moved
// yet, otherwise `removingNew`.
bool ReplacementPublication::prepareRollback(const Backup& backup, const RemoveNew& removeNew) {
    if (!plan_.oldDataFile || !plan_.oldDataHash) {
        if (plan_.previous || !callbacks_.prepareOldProof)
            throw ServiceError("The older replacement has no original data proof. Cancellation "
                               "kept existing data for review.");
        std::tie(plan_.oldDataFile, plan_.oldDataHash) = callbacks_.prepareOldProof(plan_);
        save();
    }
    if (plan_.cleanup)
        return false;
    if (!plan_.previous) {
        // With no backup present, none begun and the original entries unchanged, the destination
        // is still the old item and there is nothing to restore.
        if (!present(plan_.backup) && !(callbacks_.backupBegun && callbacks_.backupBegun(plan_))) {
            bool unchanged = true;
            try {
                plan_.original.validateUnchanged(callbacks_.progress);
            } catch (const ServiceError&) {
                unchanged = false; // the backup step may have begun: it is finished below
            }
            if (unchanged) {
                // Recorded before the container is removed, because validateContainer() accepts a
                // missing container only in this phase.
                plan_.rollbackPhase = RollbackPhase::done;
                save();
                removeContainer();
                return true;
            }
        }
        validateContainer();
        const Plan copy = plan_;
        // A backup that may have been begun is completed first, so that the rollback always
        // continues from a whole, recorded backup instead of a half-finished one.
        FilePair pair = backup(copy);
        if (pair.source != plan_.destination || pair.destination != plan_.backup)
            throw ServiceError("The replacement backup does not match cancellation");
        plan_.previous = std::move(pair);
        save();
    }
    if (!plan_.previous->destinationSignature || !present(plan_.backup) ||
        callbacks_.fingerprint(plan_.backup) != *plan_.previous->destinationSignature)
        throw ServiceError(
            "The previous destination backup changed; cancellation left it untouched");
    validateContainer();
    verifyOldProof();
    // The copy given to removeNew already holds the restore ID and source. What it returns is
    // carried out later by rollback() and may be empty. These fields are saved together with the
    // phase, so a crash before that save repeats the preparation with a new ID and leaves no
    // partial set behind.
    plan_.restoreID = Uuid::random();
    plan_.restoreSource = TransferSourceRemoval::capture(plan_.backup, plan_.destination, true);
    const Plan copy = plan_;
    plan_.rollbackRemoval = removeNew(copy);
    plan_.rollbackPhase = RollbackPhase::removingNew;
    save();
    hook("rollbackPrepared");
    return true;
}

// Resumes at the recorded phase: remove the new item, restore the old one, release the container.
// False means that the replacement was committed and the caller has to finish it with run()
// instead.
bool ReplacementPublication::rollback(const Backup& backup, const RemoveNew& removeNew,
                                      const EntryStep& beforePreflight,
                                      const EntryStep& beforeRemoval, const Step& restore) {
    validateContainer();
    const auto parent = statIdentity(Checkpoint::parentPath(plan_.destination));
    if (!parent || plan_.original.entries.empty() || *parent != firstParentIdentity(plan_.original))
        throw ServiceError("The replacement parent changed; cancellation left items untouched");
    if (!plan_.rollbackPhase && !prepareRollback(backup, removeNew))
        return false;
    if (*plan_.rollbackPhase == RollbackPhase::removingNew) {
        // The backup must still match its signature before anything at the destination is removed,
        // since the previous item is to be restored from it.
        if (!plan_.previous || !plan_.previous->destinationSignature || !present(plan_.backup) ||
            callbacks_.fingerprint(plan_.backup) != *plan_.previous->destinationSignature)
            throw ServiceError("The previous backup changed while cancelling");
        validateContainer();
        verifyOldProof();
        // Nothing is removed when removeNew gave no listing.
        if (plan_.rollbackRemoval) {
            const TransferSourceRemoval& removal = *plan_.rollbackRemoval;
            removal.validateRecord(plan_.destination, plan_.backup);
            removal.remove([this](const std::string& path) { synchronize(path); },
                           [this, &beforeRemoval](const TransferSourceRemoval::Entry& entry) {
                               if (beforeRemoval)
                                   beforeRemoval(plan_, entry);
                           },
                           [this, &beforePreflight](const TransferSourceRemoval::Entry& entry) {
                               if (beforePreflight)
                                   beforePreflight(plan_, entry);
                           },
                           [this] {
                               progress();
                               hook("rollbackRemoval");
                           });
        }
        // Saved only after the whole removal, so an interrupted one is taken up again from the
        // same recorded listing.
        plan_.rollbackPhase = RollbackPhase::restoringOld;
        save();
        hook("rollbackRestoreReady");
    }
    if (*plan_.rollbackPhase == RollbackPhase::restoringOld) {
        validateContainer();
        verifyOldProof();
        const Plan copy = plan_;
        // A crash before the save below calls this again with the same restore ID and source, so
        // the step must recognise its own earlier work.
        restore(copy);
        plan_.rollbackPhase = RollbackPhase::done;
        save();
        hook("rollbackDone");
    }
    // Also runs when the phase was already `done`, which completes a release that was interrupted.
    // A second call finds the name gone and returns.
    removeContainer();
    return true;
}

// Returns nothing when the staging is gone, or the warning to show when it was kept. The outcome
// is recorded, so later calls repeat the answer without touching the staging again.
std::optional<std::string>
ReplacementPublication::cleanCancelledStaging(const std::optional<std::string>& original,
                                              const Generated& generated) {
    if (plan_.rollbackPhase != RollbackPhase::done)
        throw ServiceError("Restore the previous destination before cleaning cancellation staging");
    if (plan_.stagingDisposition)
        return plan_.stagingWarning;
    struct stat staged {};
    // Staging that no longer exists counts as removed; other inspection errors go on to the checks
    // below.
    if (::lstat(plan_.staging.c_str(), &staged) != 0 && errno == ENOENT) {
        plan_.stagingDisposition = "removed";
        save();
        return std::nullopt;
    }
    // Only a Refusal becomes a recorded "retained". Other failures leave the disposition unset, so
    // the next call tries the cleanup again.
    try {
        if (!plan_.stagingRemoval)
            throw CancelledStaging::Refusal(
                plan_.staging,
                "The older recovery record has no complete staging ownership manifest");
        const TransferSourceRemoval& removal = *plan_.stagingRemoval;
        // The `generated` callback comes first when both it and an original are given. With
        // neither, the staging cannot be proved and is kept.
        if (generated) {
            removal.validateRecord(plan_.staging, plan_.destination);
            hook("stagingCleanupPrepared");
            generated(plan_, removal);
        } else if (original) {
            removal.validateRecord(plan_.staging, plan_.destination);
            if (!plan_.cancelledStaging) {
                // Prepared on a copy and measured before it is taken over. An oversized proof left
                // in plan_ would make the save in the refusal branch fail as well, and the warning
                // could not be recorded.
                Plan proved = plan_;
                proved.cancelledStaging = CancelledStaging::prepare(
                    removal, *original, false, callbacks_.volumeIsLocal, callbacks_.progress);
                if (json::encode(proved, true).size() > AtomicReplacementCleanup::recordCap)
                    throw CancelledStaging::Refusal(
                        plan_.staging,
                        "The verified staging-cleanup record exceeds the recovery size limit");
                plan_ = std::move(proved);
                save();
                hook("stagingCleanupPrepared");
            }
            // A proof recorded by an earlier attempt must belong to the same staging entries and
            // the same original as this call.
            if (plan_.cancelledStaging->staging != removal ||
                plan_.cancelledStaging->original != *original)
                throw ServiceError(
                    "The cancelled staging recovery record does not match this replacement");
            CancelledStaging::remove(
                *plan_.cancelledStaging, [this](const std::string& path) { synchronize(path); },
                callbacks_.progress,
                [this] {
                    progress();
                    hook("stagingCleanupRemoved");
                });
        } else
            throw CancelledStaging::Refusal(
                plan_.staging, "This generated output requires manual review before cleanup");
        plan_.stagingDisposition = "removed";
        save();
        hook("stagingCleanupDone");
        return std::nullopt;
    } catch (const CancelledStaging::Refusal& refusal) {
        plan_.stagingDisposition = "retained";
        plan_.stagingWarning = "Cancelled staging has been kept for review: " + plan_.staging +
                               "\n" + refusal.reason() + "\nItem: " + refusal.path();
        save();
        return plan_.stagingWarning;
    }
}

} // namespace ferrowin
