#pragma once
// Replacing an existing destination on a volume that cannot swap two names: the previous item
// is moved by the engine's backup step beside it (or into a private container there), the new
// item is published under the freed name, and only then, once the backup is proved to hold
// exactly the previous data, is the backup removed item by item. One record
// "<key>.replacement.json" in the job's checkpoint folder carries every step, so a run resumes from
// what the record shows and a cancel undoes the replacement up to the start of the backup cleanup;
// after that it finishes.
//
// Progress of a forward run: `previous` (backed up), `publishedTree` (published), `cleanup`
// (committed: no cancel undoes it any more). Progress of a rollback: `rollbackPhase`
// "removingNew" → "restoringOld" → "done", then `stagingDisposition`.

#include "Codec/JsonCodec.hpp"
#include "Codec/Uuid.hpp"
#include "Model/FilePair.hpp"
#include "Publication/CancelledStaging.hpp"
#include "Publication/TransferSourceRemoval.hpp"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace ferrowin {

// How far a cancellation has undone a replacement: the new item is being removed, the previous
// one is being put back, or both are done.
enum class RollbackPhase { removingNew, restoringOld, done };

constexpr auto jsonNames(RollbackPhase) {
    using P = std::pair<RollbackPhase, std::string_view>;
    return std::array{P{RollbackPhase::removingNew, "removingNew"},
                      P{RollbackPhase::restoringOld, "restoringOld"},
                      P{RollbackPhase::done, "done"}};
}

class ReplacementPublication {
public:
    struct Plan {
        std::string source;      // the job item
        std::string staging;     // the staged copy that is published
        std::string destination; // the replaced path
        // The previous destination's place while the new item is published: a sibling of the
        // destination, or the destination's own name inside a private container beside it.
        std::string backup;
        Uuid backupID;
        // The previous destination as approved (source: destination, destination: backup).
        TransferSourceRemoval original;
        std::string originalTree; // tree fingerprint of the previous destination
        std::string stagingTree;  // tree fingerprint of the staged copy
        // The backup step's outcome: destination → backup, with the backup's fingerprint.
        std::optional<FilePair> previous;
        std::optional<std::string> publishedTree;
        // The backup as captured once published; present means committed.
        std::optional<TransferSourceRemoval> cleanup;
        // The old-data proof of the previous destination: its file in the checkpoint folder and
        // the hash of its bytes.
        std::optional<std::string> oldDataFile;
        std::optional<std::string> oldDataHash;
        std::optional<RollbackPhase> rollbackPhase;
        std::optional<TransferSourceRemoval> rollbackRemoval;
        std::optional<Uuid> restoreID;
        std::optional<TransferSourceRemoval> restoreSource;
        std::optional<TransferSourceRemoval> stagingRemoval; // the staged copy as captured
        std::optional<CancelledStaging::Plan> cancelledStaging;
        std::optional<std::string> stagingDisposition; // "removed" or "retained"
        std::optional<std::string> stagingWarning;
        std::optional<std::string> backupContainerIdentity;

        // Whether the item a cancellation restored (by its identity) is the previous
        // destination itself, renamed into the backup and back, which must then hold its
        // approved tree.
        bool restoredItself(const std::optional<std::string>& restoredIdentity) const;

        static constexpr auto jsonFields() {
            using P = Plan;
            using json::field;
            return std::tuple{field("source", &P::source),
                              field("staging", &P::staging),
                              field("destination", &P::destination),
                              field("backup", &P::backup),
                              field("backupID", &P::backupID),
                              field("original", &P::original),
                              field("originalTree", &P::originalTree),
                              field("stagingTree", &P::stagingTree),
                              field("previous", &P::previous),
                              field("publishedTree", &P::publishedTree),
                              field("cleanup", &P::cleanup),
                              field("oldDataFile", &P::oldDataFile),
                              field("oldDataHash", &P::oldDataHash),
                              field("rollbackPhase", &P::rollbackPhase),
                              field("rollbackRemoval", &P::rollbackRemoval),
                              field("restoreID", &P::restoreID),
                              field("restoreSource", &P::restoreSource),
                              field("stagingRemoval", &P::stagingRemoval),
                              field("cancelledStaging", &P::cancelledStaging),
                              field("stagingDisposition", &P::stagingDisposition),
                              field("stagingWarning", &P::stagingWarning),
                              field("backupContainerIdentity", &P::backupContainerIdentity)};
        }
    };

    struct Callbacks {
        std::function<void(const std::string& path)> synchronize;
        std::function<std::string(const std::string& path)> fingerprint;
        std::function<void()> progress;
        // Whether the volume of an open item is local (absent: none is).
        TransferSourceRemoval::VolumeIsLocal volumeIsLocal;
        // Called with each phase name once the state it names is on disk.
        std::function<void(const std::string& phase)> hook;
        // The old-data proof of the previous destination: written before the backup (its file
        // name and the hash of its bytes), checked against the backup as a whole (no entry) or
        // one member, and the removal of the backup under it.
        std::function<std::pair<std::string, std::string>(const Plan&)> prepareOldProof;
        std::function<void(const Plan&, const TransferSourceRemoval::Entry*)> verifyOldProof;
        std::function<void(const Plan&)> cleanupOldProof;
        // Whether the backup step has begun moving the previous destination (its own journal
        // says so); a cancel then lets that step finish before it restores, since the backup
        // may be partly made even while nothing is at its path yet.
        std::function<bool(const Plan&)> backupBegun;
    };

    using Backup = std::function<FilePair(const Plan&)>;
    using Step = std::function<void(const Plan&)>;
    using EntryStep = std::function<void(const Plan&, const TransferSourceRemoval::Entry&)>;
    using RemoveNew = std::function<std::optional<TransferSourceRemoval>(const Plan&)>;
    using Generated = std::function<void(const Plan&, const TransferSourceRemoval&)>;

    static constexpr std::string_view suffix = ".replacement.json";

    // With a plan: records it (and reserves the backup container). Without: reopens the
    // record. Either way the names must be this job's own and the container the recorded one.
    ReplacementPublication(std::string checkpointFolder, std::string path, std::optional<Plan> plan,
                           Callbacks callbacks);

    // Carries the replacement to its end from the recorded point: `backup` moves the previous
    // destination to the backup path, `publish` puts the staged item at the freed destination
    // (both resume whatever an interrupted attempt left). The record is gone afterwards.
    void run(const Backup& backup, const Step& publish);

    // Undoes the replacement: the new item `removeNew` names is removed under the entry checks,
    // and `restore` moves the backup back. True once the previous destination is back (or never
    // left); false when the replacement was already committed and must finish instead.
    bool rollback(const Backup& backup, const RemoveNew& removeNew,
                  const EntryStep& beforePreflight, const EntryStep& beforeRemoval,
                  const Step& restore);

    // After a rollback: removes the staged copy when it is proved a duplicate of `original`
    // (or through `generated`); otherwise keeps it and returns the warning that says so.
    std::optional<std::string> cleanCancelledStaging(const std::optional<std::string>& original,
                                                     const Generated& generated = {});

    // The container that holds the backup, or nothing for a sibling backup.
    static std::optional<std::string> container(const Plan& plan);

    const Plan& plan() const noexcept { return plan_; }

private:
    void save();
    void hook(const std::string& phase) const;
    void synchronize(const std::string& path) const;
    void progress() const;
    void checkNameRules() const;
    void checkNames();
    void reserveContainer();
    void validateContainer() const;
    void removeContainer();
    void verifyOldProof() const;
    void runStages(const Backup& backup, const Step& publish);
    void removeBackup();
    bool prepareRollback(const Backup& backup, const RemoveNew& removeNew);

    std::string checkpointFolder_;
    std::string path_;
    Plan plan_;
    Callbacks callbacks_;
};

} // namespace ferrowin
