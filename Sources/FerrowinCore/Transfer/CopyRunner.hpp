#pragma once
// The copy of an item or tree into staging and what a copy proves or leaves behind: the staged
// tree with its metadata, the copied-data witnesses of "copied-data.jsonl" that a move proves its
// originals by, the permission decisions a move or restore takes on a copy, and the staged
// copies a cancelled copy or move left. One runner serves a whole run of the engine: the
// witnesses are loaded once, and every publication hands it the copies just published.

#include "Model/Job.hpp"
#include "Platform/Descriptors/UniqueFd.hpp"
#include "Publication/TransferSourceRemoval.hpp"
#include "Transfer/CopiedDataWitness.hpp"
#include "Transfer/PermissionMappingJournal.hpp"
#include "Transfer/TransferJobContext.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace ferrowin {

namespace platform {
struct ItemStatus;
}

class CopyRunner {
public:
    explicit CopyRunner(TransferJobContext& context);
    CopyRunner(const CopyRunner&) = delete;
    CopyRunner& operator=(const CopyRunner&) = delete;

    using Entry = TransferSourceRemoval::Entry;

    // The tree copy into staging, published once whole (CopyRunner.cpp). `proved`: the caller
    // has just proved the job's bound folders and the source's binding and read the source's
    // status, with nothing done since; the walk's root takes them as its own instead of reading
    // them again.
    void copyTree(const std::string& source, const std::string& destination,
                  const struct stat* proved = nullptr);
    std::string stagingName(const std::string& source, const std::string& destination,
                            std::string_view suffix) const;
    // The item's destination and its staged name both fit in a path.
    bool fitsPathLimit(const std::string& source, const std::string& destination) const;
    // With the open descriptors of a regular file and its copy, every step goes through them;
    // `sourceStatus` is the source's status as read through its descriptor a moment ago. The
    // warnings name the copy by `shown`, where the user finds it once published, when given.
    void metadata(const std::string& source, const std::string& copied,
                  const std::string& shown = {}, int sourceFd = -1, int copiedFd = -1,
                  const platform::ItemStatus* sourceStatus = nullptr);
    // While `into` is set, a loose file or link is staged with its marker and data left to the
    // first flush of a batch publication, and handed out there instead of published.
    void deferPublications(std::vector<StagedPublication::Item>* into) { deferred_ = into; }
    // The published copy of a further selected name of the same file, made by an earlier item of
    // the job: while offered, that name at the same version is staged as a link to the copy
    // instead of copied again, as cp -a keeps names it is given together.
    struct EarlierCopy {
        std::string destination;
        std::string destinationSignature;
        std::string sourceSignature;
    };
    void offerEarlierCopy(std::optional<EarlierCopy> copy) { earlierCopy_ = std::move(copy); }
    // The immutable and append-only flags of copies published just now, set as their last step.
    void lockPublished(const std::string& from, const std::string& to);
    // The test switch that slows the copy slows the removal of originals as well, so that a test
    // can stop a worker in the middle of it.
    void pace() const;

    // The witnesses (CopyRunnerWitnesses.cpp). While original proofs are on (a move item is
    // copied), every original read gets its witness against its entry of `removal`.
    void loadDataWitnesses();
    void saveDataWitness(const CopiedDataWitness& witness);
    void flushDataWitnesses();
    const std::map<std::string, CopiedDataWitness>& dataWitnesses() const { return dataWitnesses_; }
    CopiedDataWitness completeMetadataWitness(const CopiedDataWitness& witness, const Entry& entry,
                                              const std::string& destination);
    void beginOriginalProofs(const TransferSourceRemoval& removal,
                             const std::optional<std::string>& canonicalRoot);
    void endOriginalProofs();

    // Permission decisions (CopyRunnerPermissions.cpp).
    std::optional<std::uint16_t> approvedPermissionMode(const CopiedDataWitness& witness,
                                                        const Entry& entry,
                                                        const std::string& destination,
                                                        const std::string& rootSource,
                                                        const std::string& rootDestination);
    void retainPermissionCopy(const std::string& source, const std::string& destination);
    void clearRetainedPermissionCopy(const std::string& source, const std::string& destination);
    std::optional<PermissionMappingOrigin> permissionOrigin(const std::string& source,
                                                            const std::string& destination);
    // The earlier move a restore of one pair undoes: its record, the restore's source and
    // destination.
    using PermissionHistory = std::tuple<PermissionMappingOrigin, std::string, std::string>;
    std::optional<PermissionHistory>& permissionHistory() { return permissionHistory_; }
    // Moved sources kept because their permission decision was due while cancelling.
    const std::set<std::string>& keptPermissionSources() const { return keptPermissionSources_; }

    // The staged copies of a cancelled copy or move (CopyRunnerCancellation.cpp).
    void discardCancelledCopies();
    void discardCancelledCopy(const std::string& source, const std::string& staging);

private:
    struct CopyFrame;

    // An item below the root is reached by its name in its open folder (of the source, or of
    // the staging tree); the root by its path.
    struct Anchor {
        int folder = AT_FDCWD;
        std::string name; // the path when `folder` is AT_FDCWD
    };
    // `stagingFolder`: the open staging folder that receives an item below the root; `proved`:
    // the root's status as copyTree was handed it.
    void enter(const std::string& source, const std::string& destination, bool root,
               std::vector<CopyFrame>& stack, const Anchor& anchor, int stagingFolder = AT_FDCWD,
               const struct stat* proved = nullptr);
    void finishFrame(CopyFrame& frame);
    void leaveOut(const std::string& text);
    // `item`: the path the refusal names, when the user knows the item by another one.
    void refuseLongPath(const std::string& path, const std::string& item = {}) const;
    // The staged copy of each multiply linked file of the tree being copied, by its identity,
    // and the name it was copied from.
    struct StagedLink {
        std::string copy;
        std::string source;
    };
    bool linkStaged(const std::string& source, const std::string& staging,
                    const struct stat& status, const Anchor& anchor, const StagedLink& first);
    // Stages `staging` as a link to the offered earlier copy; false when none fits.
    bool linkEarlierCopy(const std::string& staging, const std::string& version,
                         const std::string& marker);
    std::string pastVerb() const; // "copied" or "moved"
    // `publishing`: the item has a staging name of its own and is published from it; otherwise
    // it is staged in place inside a folder's staging tree. `target` anchors `staging`.
    // `proved`: `seen` was read right after the bound folders were proved, so the opened file,
    // proved to be that one, needs no second proof of its folders.
    bool copyRegular(const std::string& source, const std::string& destination,
                     const std::string& staging, const struct stat& seen, bool publishing,
                     const Anchor& anchor, const Anchor& target, bool proved = false);
    void copySymbolicLink(const std::string& source, const std::string& destination,
                          const std::string& staging, bool publishing, const Anchor& anchor);
    // A loose item staged under its own name: published now, or handed to the batch.
    void publish(const std::string& source, const std::string& staging,
                 const std::string& destination);
    void recordMetadataWarning(const std::string& text);
    // The owner's access to a folder an earlier run staged with a mode that shuts them out
    // (`held` names the folder), and to every such folder of a staged tree.
    static void openUpStagedFolder(int held);
    static void openUpStagedTree(const std::string& staging);

    std::optional<Entry> proofEntry(const std::string& path) const;
    std::vector<StagedPublication::Item>* deferred_ = nullptr;
    void recordNonregularWitness(const std::string& path);

    std::optional<std::uint16_t> historyPermission(const CopiedDataWitness& witness,
                                                   const Entry& entry);
    std::uint16_t restoreHistoryBits(const std::string& copy, const std::string& version,
                                     std::uint16_t bits);
    PermissionMappingJournal permissionJournal();

    TransferJobContext& context_;
    Job& job_;
    const std::string& checkpointRoot_; // the job's own checkpoint folder
    // Shared with the engine's cancellation, which reports every staging location kept.
    std::vector<std::string>& retainedStagingWarnings_;
    std::int64_t& retainedStagingCount_;

    std::map<std::pair<dev_t, ino_t>, StagedLink> stagedLinks_;
    std::optional<EarlierCopy> earlierCopy_;
    // Staged copies whose immutable or append-only flags wait for their publication.
    std::map<std::string, std::uint32_t> lockedCopies_;
    bool slowCopy_ = false;
    std::chrono::microseconds slowCopyDelay_{5000};
    std::set<dev_t> cloneRefused_; // source devices whose clones were refused

    std::optional<TransferSourceRemoval> proofContext_;
    std::map<std::string, TransferSourceRemoval::Entry> proofEntries_;
    std::optional<std::string> proofCanonicalRoot_;
    std::map<std::string, CopiedDataWitness> dataWitnesses_;
    bool witnessesLoaded_ = false;
    std::int64_t witnessJournalBytes_ = 0;
    // Witnesses taken inside a staging tree: appended as they are taken and flushed together
    // before anything is published, since nothing relies on them before the tree is committed.
    bool witnessFlushDeferred_ = false;
    std::map<std::string, CopiedDataWitness> pendingWitnesses_;
    // The pending witnesses the walk under way added, dropped if it fails.
    std::vector<std::string> walkWitnesses_;
    platform::UniqueFd pendingWitnessJournal_;

    std::optional<PermissionHistory> permissionHistory_;
    // The witnesses of the earlier move a restore reads its permission history from, by its id.
    std::optional<std::pair<Uuid, std::map<std::string, CopiedDataWitness>>>
        permissionHistoryProofs_;
    std::set<std::string> keptPermissionSources_;
};

} // namespace ferrowin
