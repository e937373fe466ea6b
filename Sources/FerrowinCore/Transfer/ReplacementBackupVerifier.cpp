#include "ReplacementBackupVerifier.hpp"

#include "Codec/Uuid.hpp"
#include "Crypto/Crypto.hpp"
#include "FileSystem/RecordFile.hpp"
#include "Model/ConflictNames.hpp"
#include "Model/ServiceError.hpp"
#include "Publication/AtomicReplacementCleanup.hpp"
#include "Publication/Checkpoint.hpp"
#include "Text/Unicode.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace ferrowin {
namespace {

std::optional<std::string> proofFileSignature(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return TransferSourceRemoval::signature(status);
}

std::string proofBytesHash(std::span<const std::uint8_t> bytes) {
    return platform::lowerHex(platform::sha256(bytes));
}

// The member's path below `root` ("" for the root itself), or nothing outside it.
std::optional<std::string> memberBelow(const std::string& path, const std::string& root) {
    if (path == root)
        return std::string();
    if (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/')
        return path.substr(root.size());
    return std::nullopt;
}

} // namespace

std::pair<std::string, std::string> ReplacementBackupVerifier::capture(const Plan& plan,
                                                                       const std::string& root,
                                                                       const PathStep& synchronize,
                                                                       const Progress& progress) {
    plan.original.validateUnchanged();
    const ArtifactOutput proof =
        ArtifactOutput::capture(plan.destination, true, std::nullopt, progress);
    const std::string name =
        Checkpoint::recordKey(plan.source) + "-" + Uuid::random().text() + std::string(proofSuffix);
    const std::string path = root + "/" + name;
    const std::string text = json::encode(proof, false);
    if (const int error = platform::writeRecordFile(path, text))
        throw ServiceError(std::string("The previous destination proof could not be saved: ") +
                           std::strerror(error) + "\nItem: " + path);
    if (synchronize) {
        synchronize(path);
        synchronize(root);
    }
    return {name,
            proofBytesHash({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()})};
}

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
    bool same = proof.manifest.entries.size() == approved.size();
    for (const auto& entry : proof.manifest.entries) {
        const auto found = approved.find(entry.path);
        same = same && found != approved.end() && *found->second == entry;
    }
    if (!same)
        throw ServiceError("The replacement old-data proof does not match the approved original");
    return proof;
}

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
    const auto after = proofFileSignature(path);
    if (after != before)
        throw ServiceError("The old-data proof changed during loading");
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

void ReplacementBackupVerifier::verify(const Plan& plan, const TransferSourceRemoval::Entry* entry,
                                       const Progress& progress) {
    loadProof(plan);
    if (entry) {
        const auto& recorded = member(plan, *entry);
        recorded.second.verify(entry->path, recorded.first, true, std::nullopt, progress);
        return;
    }
    const bool restoring = plan.rollbackPhase == "restoringOld";
    struct stat status {};
    const bool missing = ::lstat(plan.backup.c_str(), &status) != 0 && errno == ENOENT;
    // Once a restore has moved the backup back, the old data is at the destination.
    const std::string tree = restoring && missing ? plan.destination : plan.backup;
    const auto captured = TransferSourceRemoval::capture(tree, plan.destination, true, progress);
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
    captured.validateUnchanged(progress);
}

void ReplacementBackupVerifier::remove(const Plan& plan, const PathStep& synchronize,
                                       const Progress& progress,
                                       const std::function<void()>& validatePublished,
                                       const Progress& afterRemoval) {
    loadProof(plan);
    struct stat status {};
    if (::lstat(plan.backup.c_str(), &status) != 0 && errno == ENOENT) {
        validatePublished();
        return;
    }
    // What is left of the backup; an interrupted removal leaves fewer members, never others.
    const auto cleanup =
        TransferSourceRemoval::capture(plan.backup, plan.destination, true, progress);
    for (const auto& entry : cleanup.entries) {
        const auto& recorded = member(plan, entry);
        if (recorded.first.directory != entry.directory || recorded.first.depth != entry.depth)
            throw ServiceError("A backup cleanup member has no original data proof");
    }
    const auto check = [&](const TransferSourceRemoval::Entry& entry) {
        validatePublished();
        verify(plan, &entry, progress);
    };
    // The preflight pass proves every remaining member before the first removal.
    cleanup.remove(synchronize, check, check, afterRemoval);
}

} // namespace ferrowin
