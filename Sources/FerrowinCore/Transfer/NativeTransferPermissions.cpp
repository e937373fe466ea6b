// Permission decisions of a transfer: the one difference a move may leave between an original
// and its copy is the permission bits, and only with the user's approval (asked once, or once
// for the rest of the job when the special bits agree). Every approval is re-proved and
// receipted so that a later run of the job takes it up without asking again.

#include "Transfer/NativeTransfer.hpp"

#include "Model/ServiceError.hpp"
#include "Publication/CancelledStaging.hpp"
#include "Publication/Synchronizer.hpp"

#include <sys/stat.h>

#include <algorithm>

namespace ferrowin {
namespace {

constexpr const char* notApproved = "Destination permissions differ and have not been approved. "
                                    "The original and copied item have been kept.";

// Empty when the item cannot be examined, so comparing the result with an earlier signature also
// counts a vanished copy as changed.
std::optional<std::string> versionAt(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return std::nullopt;
    return TransferSourceRemoval::signature(status);
}

} // namespace

PermissionMappingJournal NativeTransfer::permissionJournal() {
    return PermissionMappingJournal(checkpointRoot_,
                                    [this](const std::string& path) { synchronizePath(path); });
}

std::optional<PermissionMappingOrigin> NativeTransfer::permissionOrigin(const std::string& source) {
    // Origins are filed under the key of a root source, so one record serves the items moved below
    // that root.
    const auto origin = permissionJournal().read<PermissionMappingJournal::Origin>(
        PermissionMappingJournal::key(source) + ".permission-origin.json");
    if (!origin)
        return std::nullopt;
    return origin->reference;
}

// Undoing a permission-mapped move (a restore job) is not served by this engine, so no decision
// here has a history to restore.
std::optional<std::uint16_t> NativeTransfer::approvedPermissionMode(
    const CopiedDataWitness& witness, const Entry& entry, const std::string& destination,
    const std::string& rootSource, const std::string& rootDestination) {
    // lstat examines a final link itself, so its own mode is compared and not its target's.
    struct stat copy {};
    if (::lstat(destination.c_str(), &copy) != 0)
        throw ServiceError("The copied item is unavailable for permission verification");
    // The mask drops the file type and keeps the permission and special bits: 0100644 becomes
    // 0644.
    const std::uint16_t original = PermissionMappingJournal::mode(entry.signature) & 07777;
    const auto journal = permissionJournal();
    // A receipt stands in for a new question only while source, destination, both signatures and
    // the proof all still match. Any mismatch throws instead of asking again, because the approval
    // was given for exactly that copy.
    if (const auto receipt = journal.receipt(entry.path)) {
        // The witness's proof text is made only for an item that has a receipt to match.
        const std::string proof = PermissionMappingJournal::proof(witness);
        if (receipt->source != entry.path || receipt->destination != destination ||
            receipt->original != entry.signature ||
            receipt->copied != TransferSourceRemoval::signature(copy) || receipt->proof != proof)
            throw ServiceError("The approved copied item changed; the original has been kept: " +
                               destination);
        // The receipt is found by the entry's own path, the origin by the root source. The origin
        // must also name this job and both roots.
        const auto origin = journal.read<PermissionMappingJournal::Origin>(
            PermissionMappingJournal::key(rootSource) + ".permission-origin.json");
        if (!origin || !(origin->reference.jobID == job_.id) || origin->source != rootSource ||
            origin->destination != rootDestination)
            throw ServiceError(
                "The approved permission history is incomplete; the original has been kept");
        return receipt->permissions;
    }
    const std::uint16_t copied = copy.st_mode & 07777;
    // Equal bits need no approval, and the empty result tells the caller that nothing was mapped.
    if (copied == original)
        return std::nullopt;
    if ((!S_ISREG(copy.st_mode) && !S_ISDIR(copy.st_mode) && !S_ISLNK(copy.st_mode)) ||
        !witness.metadata)
        throw ServiceError("These copied permissions cannot be mapped safely: " + destination);
    // Passing the copied mode lets the check accept the differing bits. It runs before the
    // question, so an item that fails it never reaches the user.
    witness.verify(destination, entry, false, copied, witnessProgress());
    CancelledStaging::validate(entry);
    // This signature is taken before the question and compared after the answer, which may take
    // any length of time.
    const std::string seen = TransferSourceRemoval::signature(copy);

    const std::string intent = PermissionMappingJournal::intent(job_);
    // XOR leaves the differing bits. 0644 against 0664 gives 0020, not special; 0755 against 04755
    // gives 04000, special. A special difference ignores the recorded policy and is asked for each
    // item.
    const bool special = ((copied ^ original) & 07000) != 0;
    const bool covered =
        !special && journal.read<std::string>(PermissionMappingJournal::policyName) == intent;
    if (!covered) {
        // During a requested rollback nobody is asked: the root source is noted as kept and the
        // item refused.
        if (job_.rollbackRequested == true) {
            keptPermissionSources_.insert(rootSource);
            throw ServiceError(notApproved);
        }
        // The pair is listed as retained before the question, so it is already on record if the
        // answer is a refusal.
        retainPermissionCopy(rootSource, rootDestination);
        PermissionDifference difference{original, copied, S_ISLNK(copy.st_mode)};
        const ConflictReply reply = resolve_(Conflict{entry.path, destination, "", difference});
        if (reply.action != "useDestinationPermissions")
            throw ServiceError(notApproved);
        if (versionAt(destination) != seen)
            throw ServiceError("The copied item changed while permission approval was pending; "
                               "both copies have been kept");
        CancelledStaging::validate(entry);
        // The answer may have come late, so the copy is proved again before the policy is written.
        witness.verify(destination, entry, false, copied, witnessProgress());
        if (!special && reply.applyToAll)
            journal.write(intent, PermissionMappingJournal::policyName);
    }
    // An item covered by the policy skips the question but still passes this check and gets its
    // own receipt.
    witness.verify(destination, entry, false, copied, witnessProgress());
    CancelledStaging::validate(entry);
    // The receipt takes its signature from this fresh reading, since a later run compares it with
    // the item on disk.
    struct stat now {};
    if (::lstat(destination.c_str(), &now) != 0 || (now.st_mode & 07777) != copied)
        throw ServiceError("The copied permissions changed before their receipt");
    // The origin goes first because a receipt without one is rejected above. A stop between the
    // two writes leaves only an origin, and the next run simply decides anew.
    journal.saveOrigin(job_.id, rootSource, rootDestination);
    journal.write(PermissionMappingJournal::Receipt{entry.path, destination, entry.signature,
                                                    TransferSourceRemoval::signature(now),
                                                    PermissionMappingJournal::proof(witness),
                                                    copied},
                  PermissionMappingJournal::key(entry.path) + ".permission.json");
    return copied;
}

void NativeTransfer::retainPermissionCopy(const std::string& source,
                                          const std::string& destination) {
    if (!job_.retainedCopies)
        job_.retainedCopies.emplace();
    auto& pairs = *job_.retainedCopies;
    const FilePair pair(source, destination);
    if (std::find(pairs.begin(), pairs.end(), pair) == pairs.end()) {
        // The count starts from the list's size when unset and may outgrow the list. With 100
        // pairs listed, another one raises the count to 101 but is not stored.
        job_.retainedCopyCount = job_.retainedCopyCount.value_or(std::int64_t(pairs.size())) + 1;
        if (pairs.size() <= 99)
            pairs.push_back(pair);
    }
    progress(true);
}

void NativeTransfer::clearRetainedPermissionCopy(const std::string& source,
                                                 const std::string& destination) {
    if (!job_.retainedCopies)
        return;
    auto& pairs = *job_.retainedCopies;
    const auto at = std::find(pairs.begin(), pairs.end(), FilePair(source, destination));
    // A pair that is not listed leaves the count as it is.
    if (at == pairs.end())
        return;
    pairs.erase(at);
    // An unset count is read as 1, so it ends at 0, and it never goes negative.
    job_.retainedCopyCount = std::max<std::int64_t>(job_.retainedCopyCount.value_or(1) - 1, 0);
}

} // namespace ferrowin
