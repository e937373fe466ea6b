#pragma once
// The transfer engine: carries out one job inside a worker, from its first check to the updated
// job it returns, resuming from the job's checkpoint folder whatever an earlier attempt left
// (a crash, a quit, a kill). One instance serves one run; it is synchronous, and its callbacks
// (events, conflict answers, the step observer and the file system) are called on the thread
// that runs it.
//
// Served here: copy, move (on one volume by rename, to another as a copy followed by the proved
// removal of the originals), rename, the replacement of an existing destination and putting
// back. The other job kinds have runners over the engine's TransferJobContext: Trash
// (TrashRunner), new folders, files and links (CreationRunner), and compress and extract jobs,
// whose build runs inside a recorded staging folder (ArtifactRunner).

#include "Model/Job.hpp"
#include "Platform/Descriptors/UniqueFd.hpp"
#include "Protocol/Conflict.hpp"
#include "Protocol/WorkerEvent.hpp"
#include "Publication/ExclusivePublication.hpp"
#include "Publication/ReplacementPublication.hpp"
#include "Publication/StagedPublication.hpp"
#include "Publication/TransferSourceRemoval.hpp"
#include "Transfer/CopiedDataWitness.hpp"
#include "Transfer/PermissionMappingJournal.hpp"
#include "Transfer/TransferFileSystem.hpp"
#include "Transfer/TransferJobContext.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace ferrowin {

class ChainedFileDigest;
class CommitJournal;
class ReplacementRunner;
class Synchronizer;
struct ArtifactStaging;

class NativeTransfer final : private TransferJobContext {
public:
    using Emit = std::function<void(const WorkerEvent&)>;
    using Resolve = std::function<ConflictReply(const Conflict&)>;
    // Told each named step of a run once the state it names is on disk; crash tests stop the
    // process there. A publication: "recorded", "changed" or "linked", "published" (its
    // folders synchronized), "committed", "unlinked"; a move's removal of originals:
    // "originalRemoved" after each, and the hard-link cleanup's "sourceHardLink…" steps; a
    // replacement: its phases ("prepare", "backup", "publish", "cleanup", …); a Trash run
    // ("trash-planned", "trash-reserved", "trash-recorded", "trash-moved", "trash-committed"),
    // a creation ("staged", "creation-recorded"), a link ("link-staged") and a compress or
    // extract job ("artifact-staged", "artifact-recorded", "artifact-inputs", "artifact-built",
    // "artifact-output", "artifact-published"). A replacement's nested backup and restore jobs
    // name theirs "backupJob.<step>" and "restoreJob.<step>".
    using StepObserver = std::function<void(std::string_view step)>;

    // What a caller may change; the worker's transfers run with the defaults.
    struct Options {
        std::shared_ptr<TransferFileSystem> fileSystem; // default: the real calls
        StepObserver observer;
        // A nested job of a batch rename or a replacement keeps its removal records for its
        // parent.
        bool retainSourceRemovalRecords = false;
        // A move's originals are removed only as this snapshot recorded them (a nested backup
        // or restore job of a replacement passes the approved one); absent: taken at the start.
        std::optional<TransferSourceRemoval> sourceRemovalBaseline;
    };

    // Does no file-system work. The job's checkpoint folder is `checkpointRoot` followed by
    // the job's id in upper-case text.
    NativeTransfer(Job job, const std::string& checkpointRoot, Emit emit, Resolve resolve,
                   Options options);
    NativeTransfer(Job job, const std::string& checkpointRoot, Emit emit, Resolve resolve);
    ~NativeTransfer();
    NativeTransfer(const NativeTransfer&) = delete;
    NativeTransfer& operator=(const NativeTransfer&) = delete;

    // Runs the job to its end (or finishes its cancellation) and returns it; throws on failure,
    // leaving the checkpoint folder for the next run.
    Job run();

    // Writes the one output item of a compress or extract job at the path it is given. The
    // inputs' check after their capture runs beside the build's start: `awaitInputs` returns once
    // it has passed (or throws its failure), and must be called before any input is parsed.
    using BuildArtifact =
        std::function<void(const std::string& output, const std::function<void()>& awaitInputs)>;
    // Runs a compress or extract job: `build` writes into a private staging folder recorded in
    // "artifact.json" with proofs of the inputs and the output; the output is published without
    // overwriting, and the folder goes only once it is proved (or is kept for review).
    Job runArtifact(const BuildArtifact& build);

    // The pair reported for a finished item, and the fingerprint of an item's tree (`progress`
    // called after each item of it).
    FilePair resultPair(const std::string& source, const std::string& destination) override;
    std::string treeFingerprint(const std::string& path,
                                const std::function<void()>& progress = {}) const override;

    // "<st_dev>:<st_ino>:<st_size>:<mtime s>:<mtime ns>"
    static std::string signature(const struct stat& status);
    // The record key of a text: lower-case hexadecimal SHA-256 of its UTF-8 bytes.
    static std::string key(std::string_view text);

    const std::string& checkpointFolder() const noexcept override { return checkpointRoot_; }

private:
    struct CopyFrame;

    // Order of a run.
    Job runLeased();
    void openCheckpoint();
    void trimWarnings();
    void dispatch();
    Job finishCancellation();
    void recoverPublications();
    // The staged copies of a cancelled copy or move (NativeTransferCancellation).
    void discardCancelledCopies();
    void discardCancelledCopy(const std::string& source, const std::string& staging);

    // Copy, move and rename.
    void copyOrMove();
    void moveOrCopyItem(const std::string& source);
    void renameItem();
    bool moveByRename(const std::string& source, const std::string& target);
    void countFinished(const std::string& destination);
    void copyAndRemove(const std::string& source, const std::string& target);

    // The tree copy into staging. An item below the root is read by its name in its open source
    // folder; the root by its path.
    struct SourceAnchor {
        int folder = AT_FDCWD;
        std::string name; // the path when `folder` is AT_FDCWD
    };
    void copyTree(const std::string& source, const std::string& destination);
    void enter(const std::string& source, const std::string& destination, bool root,
               std::vector<CopyFrame>& stack, const SourceAnchor& anchor);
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
    std::map<std::pair<dev_t, ino_t>, StagedLink> stagedLinks_;
    bool linkStaged(const std::string& source, const std::string& staging,
                    const struct stat& status, const SourceAnchor& anchor, const StagedLink& first);
    std::string pastVerb() const; // "copied" or "moved"
    // `publishing`: the item has a staging name of its own and is published from it; otherwise
    // it is staged in place inside a folder's staging tree.
    bool copyRegular(const std::string& source, const std::string& destination,
                     const std::string& staging, const struct stat& seen, bool publishing,
                     const SourceAnchor& anchor);
    void copySymbolicLink(const std::string& source, const std::string& destination,
                          const std::string& staging, bool publishing, const SourceAnchor& anchor);
    // With the open descriptors of a regular file and its copy, every step goes through them.
    void metadata(const std::string& source, const std::string& copied, int sourceFd = -1,
                  int copiedFd = -1);
    void recordMetadataWarning(const std::string& text);
    std::string stagingName(const std::string& source, const std::string& destination,
                            std::string_view suffix) const;
    bool publish(const std::string& source, const std::string& from, const std::string& to,
                 bool allowCrossVolume) override;
    void lockPublished(const std::string& from, const std::string& to);
    // Staged copies whose immutable or append-only flags wait for their publication.
    std::map<std::string, std::uint32_t> lockedCopies_;

    // Putting back (Trash and new items run in TrashRunner and CreationRunner).
    void restoreItems();
    void putBack(const FilePair& pair);
    bool putBackCommitted(const FilePair& pair) const;
    std::vector<FilePair> finishCancelledRestore();
    bool takeBackCopy(const FilePair& pair);
    bool finishCancelledPutBack(const FilePair& pair, TransferSourceRemoval& removal);
    bool untouchedSince(const FilePair& pair) const;
    void forgetTrashRecord(const std::string& trashed);
    void removeGroupedFolder();
    void step(std::string_view name) const override;

    // Conflicts, progress, messages, guards.
    std::string conflictDestination(const std::string& source, const std::string& destination,
                                    bool directory) override;
    void progress(bool force) override;
    std::string posix(const std::string& path, std::string_view operation,
                      std::optional<int> code = std::nullopt,
                      const std::optional<std::string>& from = std::nullopt) const override;
    void validateOperationParents() const override;
    // The same check over a copy of what it reads, for another thread to run.
    std::function<void()> operationParentsCheck() const;
    void addWarning(const std::string& text) override;
    const std::map<std::string, FilePair>& committed() const override;
    CommitJournal& journal() override { return *journal_; }
    // The rest of the context the job kinds' runners share.
    Job& job() override { return job_; }
    const Job& job() const override { return job_; }
    const std::string& checkpointRoot() const noexcept override { return root_; }
    Synchronizer& synchronizer() override { return *synchronizer_; }
    TransferFileSystem& fileSystem() override { return *fileSystem_; }
    void setActiveSource(const std::string& source) override { activeSource_ = source; }
    void clearActiveSource() override { activeSource_.reset(); }
    std::shared_ptr<TransferFileSystem> sharedFileSystem() override { return fileSystem_; }
    StagedPublication& publication() override { return *publication_; }
    bool hasStepObserver() const override { return bool(observer_); }
    void copyMetadata(const std::string& source, const std::string& copied) override {
        metadata(source, copied);
    }
    std::vector<std::string>& retainedStagingWarnings() override {
        return retainedStagingWarnings_;
    }
    std::int64_t& retainedStagingCount() override { return retainedStagingCount_; }
    const std::set<std::string>& rolledBackSources() const override { return rolledBackSources_; }
    std::set<std::string>& rolledBackSources() override { return rolledBackSources_; }
    void emitEvent(const WorkerEvent& event) override { emit_(event); }

    // Moves to another volume: a copy that witnesses every original it reads, then the removal
    // of the originals, each proved against its witness and its copy first (NativeTransferMove,
    // NativeTransferWitnesses, NativeTransferPermissions).
    using Entry = TransferSourceRemoval::Entry;
    std::string sourceRemovalPath(const std::string& source) const;
    std::optional<TransferSourceRemoval>
    sourceRemoval(const std::string& source, const std::optional<std::string>& destination);
    void saveSourceRemoval(const TransferSourceRemoval& removal);
    void finishSourceRemoval(TransferSourceRemoval& removal);
    void verifyOriginal(const Entry& entry, const TransferSourceRemoval& removal,
                        const std::map<std::string, Entry>& accepted, bool local);
    // The part of an original's proof that uses the engine's state (witnesses, the permission
    // decision and journal, progress). For a file of up to 1 MiB on a local volume it gives the
    // rest, which uses none of it and may run on another thread; anything else is proved whole
    // here and the rest is empty.
    std::function<void()> beginOriginalProof(const Entry& entry,
                                             const TransferSourceRemoval& removal,
                                             const std::map<std::string, Entry>& accepted,
                                             bool local);
    void removeHardLinks(const TransferSourceRemoval& removal,
                         const std::map<std::string, Entry>& accepted, bool local);
    void synchronizePath(const std::string& path);
    void originalRemoved();
    CopiedDataWitness::Progress witnessProgress() override;
    void loadDataWitnesses();
    void saveDataWitness(const CopiedDataWitness& witness);
    std::optional<Entry> proofEntry(const std::string& path) const;
    void recordNonregularWitness(const std::string& path);
    CopiedDataWitness completeMetadataWitness(const CopiedDataWitness& witness, const Entry& entry,
                                              const std::string& destination);
    std::optional<std::uint16_t> approvedPermissionMode(const CopiedDataWitness& witness,
                                                        const Entry& entry,
                                                        const std::string& destination,
                                                        const std::string& rootSource,
                                                        const std::string& rootDestination);
    std::optional<std::uint16_t> historyPermission(const CopiedDataWitness& witness,
                                                   const Entry& entry);
    std::uint16_t restoreHistoryBits(const std::string& copy, const std::string& version,
                                     std::uint16_t bits);
    void retainPermissionCopy(const std::string& source, const std::string& destination);
    void clearRetainedPermissionCopy(const std::string& source, const std::string& destination);
    std::optional<PermissionMappingOrigin> permissionOrigin(const std::string& source,
                                                            const std::string& destination);
    PermissionMappingJournal permissionJournal();
    bool resumeSourceRemoval(const std::string& source);
    void countRecorded(const TransferSourceRemoval& removal);
    void finishCancelledMoves();
    TransferSourceRemoval::VolumeIsLocal volumeKinds() const override;

    // Witnesses taken inside a staging tree: appended as they are taken and flushed together
    // before anything is published, since nothing relies on them before the tree is committed
    // (NativeTransferWitnesses).
    void flushDataWitnesses();
    bool witnessFlushDeferred_ = false;
    std::map<std::string, CopiedDataWitness> pendingWitnesses_;
    platform::UniqueFd pendingWitnessJournal_;

    // Compress and extract jobs run in ArtifactRunner from here.
    Job runArtifactLeased(const BuildArtifact& build);

    // Stored fields, in the engine's declared order (the file manager is the system's).
    Job job_;
    std::optional<FilePair> restoringPair_;
    std::optional<std::string> activeSource_;
    Emit emit_;
    Resolve resolve_;
    std::string checkpointRoot_; // the job's own checkpoint folder
    // The committed pairs by source live in the commit journal (committed()).
    std::optional<TransferSourceRemoval> proofContext_;
    std::map<std::string, TransferSourceRemoval::Entry> proofEntries_;
    std::optional<std::string> proofCanonicalRoot_;
    std::map<std::string, CopiedDataWitness> dataWitnesses_;
    bool witnessesLoaded_ = false;
    std::int64_t witnessJournalBytes_ = 0;
    std::optional<std::string> policy_;
    std::set<std::string> rolledBackSources_;
    std::vector<std::string> retainedStagingWarnings_;
    std::int64_t retainedStagingCount_ = 0;
    std::chrono::steady_clock::time_point lastProgress_;
    std::chrono::steady_clock::time_point started_;
    std::int64_t initialBytes_ = 0;
    std::shared_ptr<TransferFileSystem> fileSystem_;
    StepObserver observer_;
    bool retainSourceRemovalRecords_ = false;
    std::optional<TransferSourceRemoval> sourceRemovalBaseline_;
    std::optional<std::tuple<PermissionMappingOrigin, std::string, std::string>> permissionHistory_;
    // The witnesses of the earlier move a restore reads its permission history from, by its id.
    std::optional<std::pair<Uuid, std::map<std::string, CopiedDataWitness>>>
        permissionHistoryProofs_;
    std::set<std::string> keptPermissionSources_;
    // Moved sources a cancellation kept beside their copy because they could not be proved.
    std::set<std::string> keptChangedSources_;

    // The run's own machinery over the checkpoint folder.
    std::string root_; // the folder of all checkpoint folders
    bool slowCopy_ = false;
    std::set<dev_t> cloneRefused_; // source devices whose clones were refused
    std::chrono::microseconds slowCopyDelay_{5000};
    std::unique_ptr<Synchronizer> synchronizer_;
    std::unique_ptr<CommitJournal> journal_;
    std::unique_ptr<StagedPublication> publication_;
    std::unique_ptr<ReplacementRunner> replacement_;
};

} // namespace ferrowin
