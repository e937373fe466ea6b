/*
 * Ties the backup of a replaced destination to a proof file of its original data, and removes the
 * backup under that proof. capture() makes the proof and load() reads it back and holds it against
 * the plan. verify() and remove() first go through loadProof(), which keeps the proof last loaded
 * in originals_, keyed by path below the root, so that members can be matched wherever the tree
 * now stands. remove() does no unlinking itself: it checks the cleanup plan, bundles the checks as
 * callbacks and hands them to AtomicReplacementCleanup.
 */
#include "Transfer/ReplacementBackupVerifier.hpp"

#include "Codec/Utf8.hpp"
#include "Model/ConflictNames.hpp"
#include "Model/ServiceError.hpp"
#include "Platform/Crypto/Crypto.hpp"
#include "Platform/FileSystem/ItemStrings.hpp"
#include "Publication/AtomicReplacementCleanup.hpp"
#include "Publication/Checkpoint.hpp"
#include "Publication/PublicationParents.hpp"
#include "Transfer/OldDestinationProof.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace ferrowin {
namespace {

// Yields nothing for a link or a folder as well as for a missing file, since lstat() does not
// follow the final link.
std::optional<std::string> proofFileSignature(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return TransferSourceRemoval::signature(status);
}

std::string proofBytesHash(std::span<const std::uint8_t> bytes) {
    return platform::lowerHex(platform::sha256(bytes));
}

std::string proofBytesHash(std::string_view text) {
    return proofBytesHash({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// The member's path below `root` ("" for the root itself), or nothing outside it.
std::optional<std::string> memberBelow(const std::string& path, const std::string& root) {
    if (path == root)
        return std::string();
    // The slash test keeps siblings out: with root /a/old, /a/old2 is not below it, while /a/old/x
    // gives "/x" with its slash kept.
    if (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/')
        return path.substr(root.size());
    return std::nullopt;
}

} // namespace

// The original must still be unchanged, or the proof would record data that the plan never
// approved.
std::pair<std::string, std::string> ReplacementBackupVerifier::capture(const Plan& plan,
                                                                       const std::string& root,
                                                                       const PathStep& synchronize,
                                                                       const Progress& progress) {
    plan.original.validateUnchanged();
    return AtomicReplacementCleanup::capture(plan.destination, root, plan.source, synchronize,
                                             progress);
}

// The name must be a valid filename with the source's key in front and the proof suffix at its
// end, which ties the file to this plan before it is opened. The hash is taken over the raw bytes
// and compared before they are decoded, so altered content does not reach the decoder.
ArtifactOutput ReplacementBackupVerifier::load(const Plan& plan, const std::string& root) {
    const std::string prefix = Checkpoint::recordKey(plan.source) + "-";
    if (!plan.oldDataFile || !plan.oldDataHash || !ConflictNames::valid(*plan.oldDataFile) ||
        text::utf16Length(*plan.oldDataFile) > 255 || !plan.oldDataFile->starts_with(prefix) ||
        !plan.oldDataFile->ends_with(proofSuffix))
        throw ServiceError("The replacement has no original old-data proof. Existing backup and "
                           "new data have been kept for review.");
    const auto bytes = AtomicReplacementCleanup::read(root + "/" + *plan.oldDataFile);
    if (proofBytesHash(bytes) != *plan.oldDataHash)
        throw ServiceError("The replacement old-data proof changed");
    auto proof = json::decode<ArtifactOutput>(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    proof.validateRecord(plan.destination);
    std::map<std::string, const TransferSourceRemoval::Entry*> approved;
    for (const auto& entry : plan.original.entries)
        approved.emplace(entry.path, &entry);
    // Equal counts together with a match for each entry rule out missing and extra members; a
    // single differing field in an entry also fails.
    bool same = proof.manifest.entries.size() == approved.size();
    for (const auto& entry : proof.manifest.entries) {
        const auto found = approved.find(entry.path);
        same = same && found != approved.end() && *found->second == entry;
    }
    if (!same)
        throw ServiceError("The replacement old-data proof does not match the approved original");
    return proof;
}

// Keeps one proof, known by its file name and hash. Asked for the same one again, it compares the
// file's signature and skips the reading and hashing, which matters as verify() comes here for
// each single member. A changed signature throws instead of loading anew.
void ReplacementBackupVerifier::loadProof(const Plan& plan) {
    if (!plan.oldDataFile || !plan.oldDataHash)
        throw ServiceError("The old backup has no original data proof");
    const std::string key = *plan.oldDataFile + ":" + *plan.oldDataHash;
    const std::string path = root_ + "/" + *plan.oldDataFile;
    const auto before = proofFileSignature(path);
    if (!before)
        throw ServiceError("The old-data proof is unavailable");
    if (key_ == key) {
        if (signature_ != before)
            throw ServiceError("The old-data proof changed");
        return;
    }
    ArtifactOutput proof = load(plan, root_);
    // Equal signatures before and after show that the file stayed the same while load() read it.
    const auto after = proofFileSignature(path);
    if (after != before)
        throw ServiceError("The old-data proof changed during loading");
    // The index is taken before the proof is moved away, and the key is set after loading, so a
    // failed load is not taken for a cached one.
    originals_ = proof.index();
    proof_ = std::move(proof);
    key_ = key;
    signature_ = after;
}

const ArtifactOutput::Recorded&
ReplacementBackupVerifier::member(const Plan& plan,
                                  const TransferSourceRemoval::Entry& entry) const {
    const auto relative = memberBelow(entry.path, plan.backup);
    const auto found = relative ? originals_.find(*relative) : originals_.end();
    if (found == originals_.end())
        throw ServiceError("A backup member has no original data proof");
    return found->second;
}

// With an entry, checks that one member and nothing about the rest of the tree. Without one,
// captures the whole tree, compares its members with the proof, and then verifies each against its
// recorded data.
void ReplacementBackupVerifier::verify(const Plan& plan, const TransferSourceRemoval::Entry* entry,
                                       const Progress& progress) {
    loadProof(plan);
    if (entry) {
        const auto& recorded = member(plan, *entry);
        recorded.second.verify(entry->path, recorded.first, true, std::nullopt, progress);
        return;
    }
    const bool restoring = plan.rollbackPhase == RollbackPhase::restoringOld;
    struct stat status {};
    const bool missing = ::lstat(plan.backup.c_str(), &status) != 0 && errno == ENOENT;
    // Once a restore has moved the backup back, the old data is at the destination.
    const std::string tree = restoring && missing ? plan.destination : plan.backup;
    const auto captured = TransferSourceRemoval::capture(tree, plan.destination, true, progress);
    // A restore that still finds the backup may find it partly emptied, so fewer members are
    // accepted: of five originals, three pass and six do not. Otherwise the count must be equal.
    // The loop below refuses unknown members in both cases.
    bool members = restoring && !missing ? captured.entries.size() <= originals_.size()
                                         : captured.entries.size() == originals_.size();
    for (const auto& found : captured.entries) {
        const auto relative = memberBelow(found.path, tree);
        members = members && relative && originals_.contains(*relative);
    }
    if (!members)
        throw ServiceError("The replacement backup has missing or extra original members");
    for (const auto& found : captured.entries) {
        if (progress)
            progress();
        const auto recorded = originals_.find(*memberBelow(found.path, tree));
        if (recorded == originals_.end())
            throw ServiceError("The backup member has no old-data proof");
        recorded->second.second.verify(found.path, recorded->second.first, true, std::nullopt,
                                       progress);
    }
    // Reading the members takes time, so the captured state is checked once more at the end.
    captured.validateUnchanged(progress);
}

// Nothing is removed until the cleanup plan agrees with the proof in member count, paths, kind and
// depth. The checks handed on refer to locals of this call and to its arguments, so they must not
// be used after it returns.
void ReplacementBackupVerifier::remove(const Plan& plan, const PathStep& synchronize,
                                       const Progress& progress,
                                       const std::function<void()>& validatePublished,
                                       const Progress& afterRemoval, const PathStep& transition) {
    loadProof(plan);
    if (!plan.cleanup || plan.cleanup->entries.empty() || !plan.oldDataHash || !plan.oldDataFile)
        throw ServiceError("The replacement backup has no accepted cleanup plan");
    const TransferSourceRemoval& cleanup = *plan.cleanup;
    cleanup.validateRecord(plan.backup, plan.destination);
    struct stat status {};
    // A backup that is already gone leaves nothing to remove, but the published item is still
    // checked.
    if (::lstat(plan.backup.c_str(), &status) != 0 && errno == ENOENT) {
        validatePublished();
        return;
    }
    if (cleanup.entries.size() != originals_.size())
        throw ServiceError(
            "The backup cleanup plan does not match its complete original data proof");
    AtomicReplacementCleanup::ProvedRemoval proved;
    for (const auto& entry : cleanup.entries) {
        const auto relative = memberBelow(entry.path, plan.backup);
        const auto found = relative ? originals_.find(*relative) : originals_.end();
        if (found == originals_.end() || found->second.first.directory != entry.directory ||
            found->second.first.depth != entry.depth)
            throw ServiceError("A backup cleanup member has no original data proof");
        proved.originals.emplace(*relative, found->second);
    }
    // The first cleanup entry stands for the backup root: its parent identity is used here and its
    // own identity in rootCheck.
    const std::string& backupParent = cleanup.entries.front().parentIdentity;
    if (plan.backupContainerIdentity && *plan.backupContainerIdentity != backupParent)
        throw ServiceError(
            "The accepted backup cleanup parent does not match its original container");
    const PublicationParents parents(
        plan.backup, plan.destination, plan.backupContainerIdentity.value_or(backupParent),
        plan.original.entries.empty()
            ? std::nullopt
            : std::optional(plan.original.entries.front().parentIdentity));
    // The journal is bound to this proof and to this very cleanup snapshot.
    proved.proofHash = *plan.oldDataHash + ":" + proofBytesHash(json::encode(cleanup, false));
    proved.journal = root_ + "/" + *plan.oldDataFile + ".backup-links.json";
    // Parents and published item are checked before the member's data, so old data is given up
    // only while the new item still holds.
    proved.memberCheck = [&](const TransferSourceRemoval::Entry& entry) {
        parents.validate();
        validatePublished();
        verify(plan, &entry, progress);
    };
    proved.rootCheck = [&] {
        parents.validate();
        validatePublished();
        struct stat root {};
        if (::lstat(plan.backup.c_str(), &root) != 0 ||
            platform::identityString(root) != cleanup.entries.front().identity)
            throw ServiceError(
                "The backup cleanup root changed. Remaining old items have been kept.");
    };
    std::map<std::string, const TransferSourceRemoval::Entry*> byPath;
    for (const auto& entry : cleanup.entries)
        byPath.emplace(entry.path, &entry);
    // Hard links are given by path alone; the map finds the accepted entry, so that they pass the
    // same check as other members.
    proved.linkCheck = [&](const std::string& path) {
        const auto found = byPath.find(path);
        if (found == byPath.end())
            throw ServiceError("The backup hard link has no accepted cleanup entry");
        proved.memberCheck(*found->second);
    };
    proved.synchronize = synchronize;
    proved.progress = progress;
    proved.transition = transition;
    proved.afterRemoval = afterRemoval;
    AtomicReplacementCleanup::removeUnderProof(cleanup, proved);
}

} // namespace ferrowin
