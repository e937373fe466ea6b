#pragma once
// Replacing an existing destination on a volume that cannot swap two names: the previous item
// is moved into a private backup container next to it, the new item is published under the
// freed name, and only then, once the backup is proved to hold exactly the previous data, is the
// backup removed item by item. One record "<key>.replacement.json" in the job's checkpoint
// folder carries every step, so a run resumes from what the record shows and a cancel undoes
// the replacement up to the start of the backup cleanup; after that it finishes.
//
// Progress of a forward run: `previous` (backed up), `publishedTree` (published), `cleanup`
// (committed: no cancel undoes it any more). Progress of a rollback: `rollbackPhase`
// "removingNew" → "restoringOld" → "done", then `stagingDisposition`.

#include "Codec/JsonCodec.hpp"
#include "FileSystem/ExclusiveRename.hpp"
#include "TransferSourceRemoval.hpp"

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace ferrowin {

class ReplacementPublication {
public:
    // The engine's rename (0, or -1 with errno); absent: the plain exclusive rename.
    using Rename =
        std::function<int(const std::string& from, const std::string& to, platform::RenameMode)>;

    struct Proof {
        std::string file; // in the checkpoint folder
        std::string hash;
        static constexpr auto jsonFields() {
            using json::field;
            return std::tuple{field("file", &Proof::file), field("hash", &Proof::hash)};
        }
        bool operator==(const Proof&) const = default;
    };

    struct Plan {
        std::string source;      // the job item
        std::string staging;     // the item published: the staged copy, or the source itself
        std::string destination; // the replaced path
        std::string container;   // the private backup folder next to the destination
        std::string backup;      // the previous destination inside the container
        // The previous destination as approved (source: destination, destination: backup).
        TransferSourceRemoval original;
        std::string originalTree; // tree fingerprint of the previous destination
        std::string stagingTree;  // tree fingerprint of the item published
        // Content proof of the previous destination: its file in the checkpoint folder and
        // the hash of its bytes.
        std::optional<std::string> oldDataFile;
        std::optional<std::string> oldDataHash;
        Proof staged; // content proof of the item published
        std::optional<std::string> containerIdentity;
        std::optional<bool> previous;
        std::optional<std::string> publishedTree;
        std::optional<bool> cleanup;
        std::optional<std::string> rollbackPhase;
        std::optional<std::string> stagingDisposition;
        std::optional<std::string> stagingWarning;

        static constexpr auto jsonFields() {
            using P = Plan;
            using json::field;
            return std::tuple{field("source", &P::source),
                              field("staging", &P::staging),
                              field("destination", &P::destination),
                              field("container", &P::container),
                              field("backup", &P::backup),
                              field("original", &P::original),
                              field("originalTree", &P::originalTree),
                              field("stagingTree", &P::stagingTree),
                              field("oldDataFile", &P::oldDataFile),
                              field("oldDataHash", &P::oldDataHash),
                              field("staged", &P::staged),
                              field("containerIdentity", &P::containerIdentity),
                              field("previous", &P::previous),
                              field("publishedTree", &P::publishedTree),
                              field("cleanup", &P::cleanup),
                              field("rollbackPhase", &P::rollbackPhase),
                              field("stagingDisposition", &P::stagingDisposition),
                              field("stagingWarning", &P::stagingWarning)};
        }
    };

    struct Callbacks {
        std::function<void(const std::string& path)> synchronize;
        std::function<std::string(const std::string& path)> fingerprint;
        std::function<void()> progress;
        // Called with each phase name once the state it names is on disk.
        std::function<void(const std::string& phase)> hook;
        Rename rename;
        // The old-data proof of the previous destination: written before the backup (its file
        // name and the hash of its bytes), checked against the backup as a whole (no entry) or
        // one member, and the removal of the backup under it.
        std::function<std::pair<std::string, std::string>(const Plan&)> prepareOldProof;
        std::function<void(const Plan&, const TransferSourceRemoval::Entry*)> verifyOldProof;
        std::function<void(const Plan&)> cleanupOldProof;
    };

    static constexpr std::string_view suffix = ".replacement.json";

    // With a plan: records it and reserves the backup container. Without: reopens the record.
    ReplacementPublication(std::string checkpointFolder, std::string path, std::optional<Plan> plan,
                           Callbacks callbacks);

    // Carries the replacement to its end from the recorded point; `publish` puts the staged
    // item at the freed destination (it resumes whatever an interrupted attempt left). The
    // record and the proofs are gone afterwards.
    void run(const std::function<void(const Plan&)>& publish);

    // Undoes the replacement; `removeNew` frees the destination of the new item, proved to be
    // this job's. True once the previous destination is back (or never left); false when the
    // replacement was already committed and must finish instead.
    bool rollback(const std::function<void(const Plan&)>& removeNew);

    // After a rollback: removes the staged copy when it is proved a duplicate of the source;
    // otherwise keeps it and returns the warning that says so.
    std::optional<std::string> cleanCancelledStaging();

    // Moves an item to a free name: the exclusive rename, or where the volume lacks it a check
    // that the name is free followed by the plain rename (a folder never lands on a non-empty
    // one; a file is linked exclusively and its old name removed).
    static void move(const std::string& from, const std::string& to, const Rename& rename = {});

    const Plan& plan() const noexcept { return plan_; }

private:
    void save();
    void hook(const std::string& phase) const;
    void synchronize(const std::string& path) const;
    void reserveContainer();
    void removeContainer();
    void backup();
    void removeBackup();
    void verifyOldProof();

    std::string checkpointFolder_;
    std::string path_;
    Plan plan_;
    Callbacks callbacks_;
};

} // namespace ferrowin
