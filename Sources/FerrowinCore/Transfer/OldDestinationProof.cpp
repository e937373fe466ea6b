/*
 * Records a witnessed tree before a swap and later removes that tree only while it still matches
 * the record. capture() writes the proof and returns its name and digest, which remove() needs to
 * find the file again and check its bytes. remove() then loads or freezes a plan whose paths are
 * moved onto the backup, compares it with the proof, and hands both to removeUnderProof(). There,
 * hard-linked names go first and the rest follows, each member checked through the callbacks in
 * ProvedRemoval. A failed check throws, which stops the removal where it stands.
 */
#include "Transfer/OldDestinationProof.hpp"

#include "Codec/Utf8.hpp"
#include "Codec/Uuid.hpp"
#include "Model/ConflictNames.hpp"
#include "Model/ServiceError.hpp"
#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Descriptors/UniqueFd.hpp"
#include "Platform/Descriptors/WriteAll.hpp"
#include "Platform/FileSystem/ItemStrings.hpp"
#include "Publication/AtomicReplacementCleanup.hpp"
#include "Publication/CancelledStaging.hpp"
#include "Publication/Checkpoint.hpp"
#include "Transfer/RecordedHardLinkCleanup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace ferrowin::AtomicReplacementCleanup {
namespace {

std::string oldProofDigest(std::string_view bytes) {
    return platform::lowerHex(
        platform::sha256({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
}

// Records that must never replace an existing file are created exclusively and flushed.
void writeExclusively(const std::string& path, std::string_view bytes) {
    const platform::UniqueFd fd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    // errno is read only when the open failed; otherwise the result of writeAll decides, and 0
    // means success.
    int error = fd ? platform::writeAll(fd.get(), bytes) : errno;
    if (!error && ::fsync(fd.get()) != 0)
        error = errno;
    if (error)
        throw ServiceError(std::string("The previous destination record could not be saved: ") +
                           std::strerror(error) + " (errno " + std::to_string(error) +
                           ").\nItem: " + path);
}

// Compares two signatures without their last two fields, which a rename of the item may change.
// Signatures alike in fields 0 to 5 but not in 6 or 7 count as the same; one without exactly eight
// fields matches nothing.
bool sameFirstSix(const std::vector<std::string>& left, const std::vector<std::string>& right) {
    return left.size() == 8 && right.size() == 8 &&
           std::equal(left.begin(), left.begin() + 6, right.begin());
}

std::string textOf(const std::vector<std::uint8_t>& bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Returns the removal plan frozen for this proof, or builds and saves it on the first run. The
// plan is the proof's manifest with its paths moved from the old destination to the backup.
TransferSourceRemoval oldItemPlan(const OldItem& old, const TransferSourceRemoval& manifest,
                                  const PublicationParents& parents, const PathStep& synchronize) {
    const std::string path = old.root + "/" + old.name + ".cleanup.json";
    struct stat existing {};
    // A plan already on disk is taken as it stands: after an interrupted removal the root's
    // signature may have moved on, so it could not be built again. The caller still checks it
    // against the proof.
    if (::lstat(path.c_str(), &existing) == 0)
        return json::decode<TransferSourceRemoval>(textOf(read(path)));
    parents.validate();
    const std::string now = TransferSourceRemoval::signature(parents.inspectSource());
    const auto& root = manifest.entries.front();
    // The swap renamed the root, so its signature can only be compared without the last two
    // fields.
    if (!sameFirstSix(platform::signatureFields(now), platform::signatureFields(root.signature)))
        throw ServiceError("The previous destination changed after the swap");
    TransferSourceRemoval plan = manifest;
    plan.source = old.backup;
    plan.destination = old.oldDestination;
    // Keeps the part of each path below the root. With "/d/a" as old destination and "/d/.s" as
    // backup, "/d/a/x" loses its first 4 characters and becomes "/d/.s/x".
    for (auto& entry : plan.entries)
        entry.path = old.backup + entry.path.substr(old.oldDestination.size());
    // Only the root has a new parent and a new signature after the swap; the members below moved
    // along with their own parents and keep what was recorded.
    plan.entries.front().parentIdentity = parents.sourceIdentity();
    plan.entries.front().signature = now;
    const std::string text = json::encode(plan, false);
    // The reader of these records is capped, so an oversized plan is refused before anything is
    // written.
    if (text.size() > recordCap)
        throw ServiceError("The old-item cleanup plan exceeds the recovery limit");
    writeExclusively(path, text);
    // The file is synchronized before the folder that names it, and both before the plan is
    // returned, so no member is removed ahead of its plan.
    if (synchronize) {
        synchronize(path);
        synchronize(old.root);
    }
    return plan;
}

// Holds the plan, which may come from an earlier run, against the proof entry by entry. Equal
// counts come first, so a plan that lost members is refused.
void matchPlanToProof(const OldItem& old, const TransferSourceRemoval& plan,
                      const std::map<std::string, ArtifactOutput::Recorded>& index,
                      const PublicationParents& parents) {
    if (plan.entries.size() != index.size())
        throw ServiceError("The old-item cleanup plan is incomplete");
    for (std::size_t at = 0; at < plan.entries.size(); ++at) {
        const auto& entry = plan.entries[at];
        // The index is keyed by the path below the root: with "/d/.s" as backup, "/d/.s/x" is
        // looked up as "/x".
        const auto found = index.find(entry.path.substr(old.backup.size()));
        bool same = found != index.end();
        if (same) {
            const auto& recorded = found->second.first;
            // Entry 0 is the root and gets the two exceptions the swap calls for: its parent is
            // the source side of `parents`, and its signature is compared by six fields. Every
            // other entry must match its record in full.
            same = entry.identity == recorded.identity && entry.directory == recorded.directory &&
                   entry.depth == recorded.depth &&
                   entry.parentIdentity ==
                       (at == 0 ? parents.sourceIdentity() : recorded.parentIdentity) &&
                   (at == 0 ? sameFirstSix(platform::signatureFields(entry.signature),
                                           platform::signatureFields(recorded.signature))
                            : entry.signature == recorded.signature);
        }
        if (!same)
            throw ServiceError("The old-item cleanup plan no longer matches its original proof");
    }
}

} // namespace

std::pair<std::string, std::string> capture(const std::string& path, const std::string& at,
                                            const std::string& source, const PathStep& synchronize,
                                            const Progress& progress) {
    const ArtifactOutput proof = ArtifactOutput::capture(path, true, std::nullopt, progress);
    // The tree is checked once more after it was witnessed, so that a change made during the
    // reading is not saved as proof.
    proof.manifest.validateUnchanged(progress);
    const std::string text = json::encode(proof, false);
    if (text.size() > recordCap)
        throw ServiceError("The previous destination proof exceeds the recovery limit");
    // remove() insists on this key as prefix and on the suffix. The random part keeps repeated
    // captures of one source from meeting the exclusive create.
    const std::string name =
        Checkpoint::recordKey(source) + "-" + Uuid::random().text() + std::string(proofSuffix);
    const std::string file = at + "/" + name;
    writeExclusively(file, text);
    if (synchronize) {
        synchronize(file);
        synchronize(at);
    }
    // The digest covers the exact text written, so remove() can check the raw file before decoding
    // it.
    return {name, oldProofDigest(text)};
}

void remove(const OldItem& old, const PublicationParents& parents, const PathStep& synchronize,
            const Progress& progress, const PathStep& hardLinkTransition,
            const Progress& afterRemoval) {
    // The name is about to become part of a path, so its form and its tie to the source are
    // settled before any file is opened.
    if (!ConflictNames::valid(old.name) || text::utf16Length(old.name) > 255 ||
        !old.name.starts_with(Checkpoint::recordKey(old.source) + "-") ||
        !old.name.ends_with(proofSuffix))
        throw ServiceError("The previous destination proof reference is invalid");
    const std::string proofText = textOf(read(old.root + "/" + old.name));
    if (oldProofDigest(proofText) != old.hash)
        throw ServiceError("The previous destination proof changed");
    const auto proof = json::decode<ArtifactOutput>(proofText);
    proof.validateRecord(old.oldDestination);
    // The proof was taken at the old destination, so its root's parent must be the destination
    // side. The test for an empty list must come first, as front() needs an entry.
    if (proof.manifest.entries.empty() ||
        proof.manifest.entries.front().parentIdentity != parents.destinationIdentity())
        throw ServiceError("The previous destination parent proof does not match");
    const auto recorded = platform::signatureFields(proof.manifest.entries.front().signature);
    // The item signature holds fields 0, 1, 3, 4 and 5 joined by colons, leaving out field 2 and
    // the last two: a, b, c, d, e, f, g, h gives "a:b:d:e:f".
    if (recorded.size() != 8 || recorded[0] + ":" + recorded[1] + ":" + recorded[3] + ":" +
                                        recorded[4] + ":" + recorded[5] !=
                                    old.oldSignature)
        throw ServiceError("The previous destination version proof does not match");
    const TransferSourceRemoval plan = oldItemPlan(old, proof.manifest, parents, synchronize);
    plan.validateRecord(old.backup, old.oldDestination);
    ProvedRemoval proved;
    proved.journal = old.root + "/" + old.name + ".links.json";
    proved.proofHash = old.hash;
    proved.originals = proof.index();
    matchPlanToProof(old, plan, proved.originals, parents);
    // The lambda refers to locals and parameters of this call, which is enough because
    // removeUnderProof() uses it only before it returns.
    proved.memberCheck = [&](const TransferSourceRemoval::Entry& entry) {
        parents.validate();
        if (progress)
            progress();
        const auto found = proved.originals.find(entry.path.substr(old.backup.size()));
        if (found == proved.originals.end())
            throw ServiceError("The old item has no recorded data proof");
        // The witness was taken at the old destination; it speaks for the item now at the
        // staging name, whose status-change time the swap moved.
        CopiedDataWitness witness = found->second.second;
        witness.source = entry.path;
        witness.signature = entry.signature;
        witness.verify(entry.path, entry, true, std::nullopt, progress);
    };
    proved.synchronize = synchronize;
    proved.progress = progress;
    proved.transition = hardLinkTransition;
    proved.afterRemoval = afterRemoval;
    // rootCheck and linkCheck stay unset, so hard-linked names are proved by memberCheck too, and
    // that validates the parents itself.
    removeUnderProof(plan, proved);
}

void removeUnderProof(const TransferSourceRemoval& removal, const ProvedRemoval& proved) {
    // The callbacks must exist before the cleanup is built, yet beforeUnlink needs the cleanup.
    // The pointer closes that circle and is null until construction is done.
    RecordedHardLinkCleanup* self = nullptr;
    // Points into removal.entries, which must stay unchanged while the cleanup runs.
    std::map<std::string, const TransferSourceRemoval::Entry*> byPath;
    for (const auto& entry : removal.entries)
        byPath.emplace(entry.path, &entry);
    RecordedHardLinkCleanup::Callbacks callbacks;
    callbacks.validateRoots = [&] {
        if (proved.rootCheck)
            proved.rootCheck();
    };
    callbacks.beforeUnlink = [&](const std::string& path) {
        // A given linkCheck takes the place of memberCheck for hard-linked names; it is not an
        // additional check.
        if (proved.linkCheck) {
            proved.linkCheck(path);
            return;
        }
        const auto found = byPath.find(path);
        if (found == byPath.end() || !self)
            throw ServiceError("The backup hard link has no accepted cleanup entry");
        // The entry is taken through the cleanup rather than straight from the plan, because
        // unlinking one name changes the link count and status-change time of the file's other
        // names.
        proved.memberCheck(self->entry(*found->second));
    };
    callbacks.synchronize = [&](const std::string& path) {
        if (proved.synchronize)
            proved.synchronize(path);
    };
    callbacks.progress = [&] {
        if (proved.progress)
            proved.progress();
    };
    callbacks.transition = [&](const std::string& step) {
        if (proved.transition)
            proved.transition(step);
    };
    RecordedHardLinkCleanup cleanup(proved.journal, proved.proofHash, removal, proved.originals,
                                    callbacks);
    self = &cleanup;
    // A step left pending is settled first, so that the view below reflects its outcome.
    cleanup.recoverPending();
    // Proves all remaining members before run() starts, so a mismatch in the last one stops the
    // work before the first new removal.
    for (const auto& entry : CancelledStaging::remaining(cleanup.view(removal)))
        proved.memberCheck(entry);
    cleanup.run([&] {
        if (proved.afterRemoval)
            proved.afterRemoval();
    });
    const auto check = [&](const TransferSourceRemoval::Entry& entry) {
        proved.memberCheck(self->entry(entry));
    };
    // The view is asked for again because run() has removed names since the first one.
    cleanup.view(removal).remove(proved.synchronize, check, check, [&] {
        if (proved.afterRemoval)
            proved.afterRemoval();
    });
}

} // namespace ferrowin::AtomicReplacementCleanup
