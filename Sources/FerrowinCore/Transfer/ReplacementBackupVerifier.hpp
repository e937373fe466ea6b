#pragma once
// The old-data proof of a replaced destination and the checks made against it: before anything
// moves, every item of the previous destination is witnessed (data, link target, "user."
// attributes, owner, group, flags, ACL, permissions) into "<key>-<uuid>.atomic-old.json" in the
// job's checkpoint folder, and the replacement record keeps the file's name and the SHA-256 of
// its bytes. The backup is then trusted only as far as it still proves equal to that record:
// as a whole before every step that relies on it, and member by member right before a member
// is removed. The loaded proof is kept, keyed by name and hash, as long as the file's own status
// is unchanged.

#include "Publication/ReplacementPublication.hpp"
#include "Publication/TransferSourceRemoval.hpp"
#include "Transfer/ArtifactRecords.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace ferrowin {

class ReplacementBackupVerifier {
public:
    using Plan = ReplacementPublication::Plan;
    using Progress = std::function<void()>;
    using PathStep = std::function<void(const std::string& path)>;

    static constexpr std::string_view proofSuffix = ".atomic-old.json";

    explicit ReplacementBackupVerifier(std::string root) : root_(std::move(root)) {}

    // Witnesses the previous destination, still as approved, into a new proof file in `root`;
    // its name and the hash of its bytes.
    static std::pair<std::string, std::string> capture(const Plan& plan, const std::string& root,
                                                       const PathStep& synchronize,
                                                       const Progress& progress);
    // The proof the plan names, read and checked against its name, its hash and the approved
    // snapshot of the previous destination; nothing is cached.
    static ArtifactOutput load(const Plan& plan, const std::string& root);

    // With an entry, proves that one backup member; without, the whole backup (while restoring,
    // what has been moved back so far).
    void verify(const Plan& plan, const TransferSourceRemoval::Entry* entry,
                const Progress& progress);
    // Removes the backup as the record's cleanup snapshot accepted it, under the proof: both
    // parents pinned, every remaining member proved before the first removal and again, with
    // the published item, right before its own; hard-linked names under the journal
    // "<proof>.backup-links.json", whose steps go to `transition`. A member the proof does not
    // know, or a difference, stops the removal with the rest kept.
    void remove(const Plan& plan, const PathStep& synchronize, const Progress& progress,
                const std::function<void()>& validatePublished, const Progress& afterRemoval,
                const PathStep& transition);

private:
    void loadProof(const Plan& plan);
    const ArtifactOutput::Recorded& member(const Plan& plan,
                                           const TransferSourceRemoval::Entry& entry) const;

    std::string root_;
    std::optional<std::string> key_;
    std::optional<std::string> signature_;
    std::optional<ArtifactOutput> proof_;
    std::map<std::string, ArtifactOutput::Recorded> originals_;
};

} // namespace ferrowin
