#pragma once
// Replacing existing destinations: the approval taken at a conflict pins the previous item (its
// version, snapshot and tree fingerprint); the publication swaps the two items where the volume
// can, and elsewhere hands over to a recorded replacement behind a backup, whose backup and
// restore moves are nested jobs of the engine journaled below the job's checkpoint folder. A
// cancel undoes what can still be undone and says so where the replacement had already been
// committed. Publishing item by item, where a volume can neither rename exclusively nor link,
// lives here too: a replacement's own publication falls back to it for folders.
//
// One runner serves a whole run of the engine, since the publication asks it about approvals
// from every job kind.

#include "Publication/ExclusivePublication.hpp"
#include "Publication/ReplacementPublication.hpp"
#include "Publication/StagedPublication.hpp"
#include "Publication/TransferSourceRemoval.hpp"
#include "Transfer/TransferJobContext.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ferrowin {

class ReplacementRunner {
public:
    explicit ReplacementRunner(TransferJobContext& context);
    ReplacementRunner(const ReplacementRunner&) = delete;
    ReplacementRunner& operator=(const ReplacementRunner&) = delete;

    // The user's approval to replace `destination` with `source`; returns the destination.
    std::string approveReplacement(const std::string& source, const std::string& destination);
    // What the staged publication asks of approved replacements.
    StagedPublication::Replacements replacementOperations();
    // Whether a replacement of this run (or a recorded one) owns the destination.
    bool replacesDestination(const std::string& destination) const {
        return replacementDestinations_.contains(destination);
    }
    bool publishExclusively(const std::string& source, const std::string& from,
                            const std::string& to);

    // Finishes the recorded replacements and item-by-item publications (around the staged
    // publication's own recovery).
    void recoverReplacements();
    // Undoes what a cancel can still undo; false when a replacement was already committed.
    bool rollbackReplacements();

private:
    bool replaceByBackup(const PublicationRecord& refused);
    std::string replacementBackup(const std::string& source, const std::string& destination) const;
    ReplacementPublication::Callbacks replacementCallbacks();
    FilePair backupReplacement(const ReplacementPublication::Plan& plan);
    bool nestedJobStarted(const std::string& folder) const;
    Job nestedReplacementJob(const Uuid& id, const std::string& source,
                             const std::string& destination, bool container) const;
    Job runNestedReplacementJob(Job job, const std::string& root, const char* occupied,
                                const TransferSourceRemoval& baseline, const char* hookPrefix);
    void publishReplacement(const ReplacementPublication::Plan& plan);
    void restoreReplacement(const ReplacementPublication::Plan& plan);
    std::optional<TransferSourceRemoval> newReplacement(const ReplacementPublication::Plan& plan);
    void verifyNewReplacement(const ReplacementPublication::Plan& plan,
                              const TransferSourceRemoval::Entry& entry);
    void runReplacement(ReplacementPublication& replacement);
    std::vector<std::string> replacementRecords() const;
    ExclusivePublication::Callbacks exclusiveCallbacks();
    void commitExclusive(const std::string& source, const std::string& destination);

    TransferJobContext& context_;
    Job& job_;
    const std::string& checkpointRoot_; // the job's own checkpoint folder
    std::set<std::string>& rolledBackSources_;
    // Shared with the engine's cancellation, which reports every staging location kept.
    std::vector<std::string>& retainedStagingWarnings_;
    std::int64_t& retainedStagingCount_;
    std::set<std::string> replacements_;
    std::set<std::string> replacementDestinations_;
    std::map<std::string, std::string> replacementTrees_;
    // Snapshots of approved previous destinations, taken at approval.
    std::map<std::string, TransferSourceRemoval> replacementBaselines_;
    std::map<std::string, std::string> replacementApprovalVersions_;
};

} // namespace ferrowin
