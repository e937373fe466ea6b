// Permission decisions of a transfer: the one difference a move may leave between an original
// and its copy is the permission bits, and only with the user's approval (asked once, or once
// for the rest of the job when the special bits agree). Every approval is re-proved and
// receipted so that a later run of the job takes it up without asking again.

#include "Transfer/CopyRunner.hpp"

#include "Model/ServiceError.hpp"
#include "Platform/Descriptors/UniqueFd.hpp"
#include "Publication/CancelledStaging.hpp"
#include "Publication/Checkpoint.hpp"
#include "Publication/Synchronizer.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace ferrowin {
namespace {

constexpr const char* notApproved = "Destination permissions differ and have not been approved. "
                                    "The original and copied item have been kept.";

// Reads the item itself, not what a link points to. A missing or unreadable item gives no version,
// which compares unequal to any signature, so a copy that vanished counts as changed.
std::optional<std::string> versionAt(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return std::nullopt;
    return TransferSourceRemoval::signature(status);
}

} // namespace

PermissionMappingJournal CopyRunner::permissionJournal() {
    return PermissionMappingJournal(checkpointRoot_, [this](const std::string& path) {
        context_.synchronizer().synchronize(path);
    });
}

// The permission decision recorded for an item, which its result pair carries so that an undo
// can re-apply it; a record naming another job, item or destination is refused, never carried.
std::optional<PermissionMappingOrigin>
CopyRunner::permissionOrigin(const std::string& source, const std::string& destination) {
    const std::string record = PermissionMappingJournal::key(source);
    const auto origin = permissionJournal().read<PermissionMappingJournal::Origin>(
        record + ".permission-origin.json");
    // Having no record is the ordinary case of an item that needed no decision; only a record that
    // disagrees is an error.
    if (!origin)
        return std::nullopt;
    if (!(origin->reference.jobID == job_.id) || origin->reference.record != record ||
        origin->source != source || origin->destination != destination)
        throw ServiceError("The permission result does not match its operation");
    return origin->reference;
}

// Returns nothing when the copy's bits need no decision, otherwise the bits the copy may keep; a
// refusal or a failed proof throws. The answer comes from the first source that has one: a receipt
// of an earlier run, the history of the move being restored, the policy for the rest of the job,
// then the user.
std::optional<std::uint16_t>
CopyRunner::approvedPermissionMode(const CopiedDataWitness& witness, const Entry& entry,
                                   const std::string& destination, const std::string& rootSource,
                                   const std::string& rootDestination) {
    struct stat copy {};
    if (::lstat(destination.c_str(), &copy) != 0)
        throw ServiceError("The copied item is unavailable for permission verification");
    // The mask drops the file type and keeps the permission and special bits: 0100644 becomes
    // 0644.
    const std::uint16_t original = PermissionMappingJournal::mode(entry.signature) & 07777;
    const auto journal = permissionJournal();
    if (const auto receipt = journal.receipt(entry.path)) {
        // The witness's proof text is made only for an item that has a receipt to match.
        const std::string proof = PermissionMappingJournal::proof(witness);
        // A receipt counts only for exactly this original, this copy and this witness. Any
        // difference throws instead of asking again, since the approval was given for another
        // state.
        if (receipt->source != entry.path || receipt->destination != destination ||
            receipt->original != entry.signature ||
            receipt->copied != TransferSourceRemoval::signature(copy) || receipt->proof != proof)
            throw ServiceError("The approved copied item changed; the original has been kept: " +
                               destination);
        // A restore writes its receipt without an origin record (see the end of this method), so
        // there is none to check here.
        if (permissionHistory_)
            return receipt->permissions;
        const auto origin = journal.read<PermissionMappingJournal::Origin>(
            PermissionMappingJournal::key(rootSource) + ".permission-origin.json");
        // Outside a restore the origin is written before the receipt, so a receipt without a
        // matching origin could not be undone later and is refused.
        if (!origin || !(origin->reference.jobID == job_.id) || origin->source != rootSource ||
            origin->destination != rootDestination)
            throw ServiceError(
                "The approved permission history is incomplete; the original has been kept");
        return receipt->permissions;
    }
    const auto history = historyPermission(witness, entry);
    const std::uint16_t copied = copy.st_mode & 07777;
    // Equal bits alone do not settle a restore. If a move turned 0600 into 0644, the item being
    // restored and its copy both show 0644 while the history says 0600, so the work has to go on.
    if (copied == original && (!history || *history == original))
        return std::nullopt;
    if ((!S_ISREG(copy.st_mode) && !S_ISDIR(copy.st_mode) && !S_ISLNK(copy.st_mode)) ||
        !witness.metadata)
        throw ServiceError("These copied permissions cannot be mapped safely: " + destination);
    // The copy is verified with the bits it has now, so that permissions are the only difference
    // put to the user or changed from the history.
    witness.verify(destination, entry, false, copied, context_.witnessProgress());
    CancelledStaging::validate(entry);
    const std::string seen = TransferSourceRemoval::signature(copy);

    std::uint16_t approved = copied;
    if (history) {
        // The copy may carry the original's bits, or already the history's when an earlier run
        // applied them but stopped before the receipt. In the second case nothing is changed and
        // only the receipt is still due.
        if (copied != original && copied != *history)
            throw ServiceError("The restored copy's permissions changed before history recovery");
        if (copied != *history)
            approved = restoreHistoryBits(destination, seen, *history);
    } else {
        const std::string intent = PermissionMappingJournal::intent(job_);
        // The exclusive or leaves the bits that differ, and 07000 picks setuid, setgid and sticky.
        // 04755 against 0755 gives 04000, which is special; 0644 against 0600 gives 0044, which is
        // not. A special difference is never covered by the saved policy and is asked for each
        // item.
        const bool special = ((copied ^ original) & 07000) != 0;
        const bool covered =
            !special && journal.read<std::string>(PermissionMappingJournal::policyName) == intent;
        if (!covered) {
            // No question is put while the job is rolling back. The root source is noted as kept
            // and the item is refused.
            if (job_.rollbackRequested == true) {
                keptPermissionSources_.insert(rootSource);
                throw ServiceError(notApproved);
            }
            // The pair is listed before the question, so the job already names both copies while
            // the answer is pending.
            retainPermissionCopy(rootSource, rootDestination);
            PermissionDifference difference{original, copied, S_ISLNK(copy.st_mode)};
            const ConflictReply reply =
                context_.resolveConflict(Conflict{entry.path, destination, "", difference});
            if (reply.action != "useDestinationPermissions")
                throw ServiceError(notApproved);
            // The answer may take any length of time, so the copy's version, the original and the
            // witness are all proved again before the approval is used.
            if (versionAt(destination) != seen)
                throw ServiceError("The copied item changed while permission approval was "
                                   "pending; both copies have been kept");
            CancelledStaging::validate(entry);
            witness.verify(destination, entry, false, copied, context_.witnessProgress());
            if (!special && reply.applyToAll)
                journal.write(intent, PermissionMappingJournal::policyName);
        }
    }
    // Verified once more with the final bits, because the history step may have changed them, or
    // have returned other bits than the recorded ones when the volume could not hold those.
    witness.verify(destination, entry, false, approved, context_.witnessProgress());
    CancelledStaging::validate(entry);
    // The status read at the start is stale after a mode change. The receipt needs the signature
    // as it is now, or the next run would take the copy for a changed one.
    struct stat now {};
    if (::lstat(destination.c_str(), &now) != 0 || (now.st_mode & 07777) != approved)
        throw ServiceError("The copied permissions changed before their receipt");
    if (!history)
        journal.saveOrigin(job_.id, rootSource, rootDestination);
    // Written last: a run that stops before this point leaves no receipt, and the next one goes
    // through the decision again.
    journal.write(PermissionMappingJournal::Receipt{entry.path, destination, entry.signature,
                                                    TransferSourceRemoval::signature(now),
                                                    PermissionMappingJournal::proof(witness),
                                                    approved},
                  PermissionMappingJournal::key(entry.path) + ".permission.json");
    return approved;
}

// The bits an item had before the permission-mapped move that a restore undoes (or, run the
// same way again, the bits that move approved), once the item is proved to be what that move
// copied and to carry what it left. Read from the earlier move's own checkpoint folder.
std::optional<std::uint16_t> CopyRunner::historyPermission(const CopiedDataWitness& witness,
                                                           const Entry& entry) {
    if (!permissionHistory_)
        return std::nullopt;
    const auto& [reference, restoreSource, restoreDestination] = *permissionHistory_;
    // The earlier move's folder lies beside this job's own and is named by that move's id.
    const std::string earlierFolder =
        Checkpoint::parentPath(checkpointRoot_) + "/" + reference.jobID.text();
    const PermissionMappingJournal earlier(earlierFolder, [this](const std::string& path) {
        context_.synchronizer().synchronize(path);
    });
    const auto recorded = earlier.origin(reference);
    const bool reverse =
        restoreSource == recorded.destination && restoreDestination == recorded.source;
    const bool sameWay =
        restoreSource == recorded.source && restoreDestination == recorded.destination;
    const char* mismatch = "The original permission history does not match this restore";
    if (!reverse && !sameWay)
        throw ServiceError(mismatch);
    // This also makes the path arithmetic below valid, since the entry's path is then known to
    // begin with the restore's source.
    if (entry.path != restoreSource && !Checkpoint::inside(entry.path, restoreSource))
        throw ServiceError(mismatch);
    // Loaded once for each earlier move and reused, as this runs for one entry after another.
    if (!permissionHistoryProofs_ || !(permissionHistoryProofs_->first == reference.jobID))
        permissionHistoryProofs_.emplace(reference.jobID,
                                         PermissionMappingJournal::witnesses(earlierFolder));
    // Maps the entry back to the path it was moved from: with a recorded source /a/d and a restore
    // source /b/d, /b/d/x becomes /a/d/x. For the root item the remainder is empty.
    const std::string movedPath = recorded.source + entry.path.substr(restoreSource.size());
    const auto& proofs = permissionHistoryProofs_->second;
    const auto found = proofs.find(movedPath);
    const auto changed = [&] {
        return ServiceError("The item changed since its permission-mapped move; restore kept it "
                            "untouched: " +
                            entry.path);
    };
    if (found == proofs.end() || !found->second.metadata)
        throw changed();
    const CopiedDataWitness& moved = found->second;
    // Comparing presence first keeps the second half from reading data that the current witness
    // does not have.
    const bool sameData = moved.data.has_value() == witness.data.has_value() &&
                          (!moved.data || *moved.data == *witness.data);
    // The check runs one way: each attribute the move recorded must still be there with the same
    // value, while attributes added since are accepted.
    const bool sameAttributes =
        std::all_of(moved.attributes.begin(), moved.attributes.end(), [&](const auto& attribute) {
            const auto now = witness.attributes.find(attribute.first);
            return now != witness.attributes.end() && now->second == attribute.second;
        });
    if (!sameData || moved.link != witness.link || !witness.metadata ||
        !(*moved.metadata == *witness.metadata) || !sameAttributes)
        throw changed();

    // The file type is left in these two values, because the check below compares it as well as
    // the bits.
    const std::uint16_t before = PermissionMappingJournal::mode(moved.signature);
    const std::uint16_t now = PermissionMappingJournal::mode(entry.signature);
    std::uint16_t approved = before & 07777;
    // Without a receipt the move left the bits as they were, so the approved bits equal the
    // earlier ones.
    if (const auto receipt = earlier.receipt(movedPath)) {
        if (receipt->source != movedPath ||
            receipt->destination !=
                recorded.destination + movedPath.substr(recorded.source.size()) ||
            receipt->original != moved.signature ||
            receipt->proof != PermissionMappingJournal::proof(moved))
            throw ServiceError("The saved permission mapping does not match the original move");
        approved = receipt->permissions;
    }
    // With 0600 before the move and 0644 approved, an undo expects the item at 0644 and returns
    // 0600; the same move run again expects 0600 and returns 0644.
    if ((now & S_IFMT) != (before & S_IFMT) ||
        (now & 07777) != (reverse ? approved : before & 07777))
        throw ServiceError("Permissions changed since the original move; restore kept the "
                           "item: " +
                           entry.path);
    return reverse ? std::uint16_t(before & 07777) : approved;
}

// Puts the recorded bits back on the restored copy through a descriptor proved to be the copy
// that was checked. A volume that cannot hold them (it refuses the change or maps the bits) keeps
// what it holds, and the item is named in a warning: the undo finishes, and nobody is left
// believing the bits came back. Returns the bits the copy carries.
std::uint16_t CopyRunner::restoreHistoryBits(const std::string& copy, const std::string& version,
                                             std::uint16_t bits) {
    struct stat status {};
    if (::lstat(copy.c_str(), &status) != 0)
        throw ServiceError(context_.posix(copy, "opening the restored copy for permissions"));
    // A symbolic link has no mode of its own here.
    if (S_ISLNK(status.st_mode))
        return status.st_mode & 07777;
    // O_NOFOLLOW refuses a link put in the copy's place since the check above, and O_NONBLOCK
    // keeps the open from waiting on a pipe. The signature read through the descriptor then ties
    // it to the checked copy, so the mode change cannot land on another file.
    platform::UniqueFd fd(::open(copy.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        throw ServiceError(context_.posix(copy, "opening the restored copy for permissions"));
    if (::fstat(fd.get(), &status) != 0 || TransferSourceRemoval::signature(status) != version)
        throw ServiceError("The restored copy changed before applying original permissions");
    // The status is captured by reference, so the result is the mode last read: from before the
    // attempt when the change is refused, from after it when the bits were mapped.
    const auto unkept = [&] {
        context_.addWarning(
            "This volume cannot keep the original permissions. The restored item keeps "
            "other permissions: " +
            copy);
        return std::uint16_t(status.st_mode & 07777);
    };
    if (::fchmod(fd.get(), bits) != 0) {
        if (errno == EPERM || errno == EOPNOTSUPP)
            return unkept();
        throw ServiceError(context_.posix(copy, "restoring original file permissions"));
    }
    context_.synchronizer().synchronize(copy);
    if (::fstat(fd.get(), &status) != 0)
        throw ServiceError(context_.posix(copy, "restoring original file permissions"));
    // Success from fchmod does not prove the bits took: Linux, for one, silently drops setgid when
    // an unprivileged caller is not in the file's group. Hence the mode is read back and compared.
    if ((status.st_mode & 07777) != bits)
        return unkept();
    return bits;
}

void CopyRunner::retainPermissionCopy(const std::string& source, const std::string& destination) {
    if (!job_.retainedCopies)
        job_.retainedCopies.emplace();
    auto& pairs = *job_.retainedCopies;
    const FilePair pair(source, destination);
    if (std::find(pairs.begin(), pairs.end(), pair) == pairs.end()) {
        // A job without a count starts from the pairs it lists: two listed pairs and a new one
        // give 3.
        job_.retainedCopyCount = job_.retainedCopyCount.value_or(std::int64_t(pairs.size())) + 1;
        // The list stops at 100 pairs while the count goes on, so the count can exceed the list.
        if (pairs.size() <= 99)
            pairs.push_back(pair);
    }
    context_.progress(true);
}

// Takes back what retainPermissionCopy listed. A pair that is not listed leaves the count
// untouched, and unlike its counterpart this reports no progress itself.
void CopyRunner::clearRetainedPermissionCopy(const std::string& source,
                                             const std::string& destination) {
    if (!job_.retainedCopies)
        return;
    auto& pairs = *job_.retainedCopies;
    const auto at = std::find(pairs.begin(), pairs.end(), FilePair(source, destination));
    if (at == pairs.end())
        return;
    pairs.erase(at);
    job_.retainedCopyCount = std::max<std::int64_t>(job_.retainedCopyCount.value_or(1) - 1, 0);
}

} // namespace ferrowin
