#pragma once
// The transfer engine: carries out one job inside a worker, from its first check to the updated
// job it returns, resuming from the job's checkpoint folder whatever an earlier attempt left
// (a crash, a quit, a kill). One instance serves one run; it is synchronous, and its callbacks
// (events, conflict answers, the step observer and the file system) are called on the thread
// that runs it.
//
// The engine itself holds the lease, the checkpoint folder with its journal and publication,
// their recovery and the dispatch; each job kind has a runner over the engine's
// TransferJobContext: copy and move (MoveRunner, on one volume by rename, to another as a copy
// followed by the proved removal of the originals), rename (RenameRunner), putting back
// (RestoreRunner), Trash (TrashRunner), new folders, files and links (CreationRunner), and
// compress and extract jobs, whose build runs inside a recorded staging folder (ArtifactRunner).
// The tree copy with its witnesses and permission decisions (CopyRunner) and the replacement of
// an existing destination (ReplacementRunner) serve the whole run.

#include "Model/Job.hpp"
#include "Platform/Descriptors/UniqueFd.hpp"
#include "Protocol/Conflict.hpp"
#include "Protocol/WorkerEvent.hpp"
#include "Publication/StagedPublication.hpp"
#include "Publication/TransferSourceRemoval.hpp"
#include "Transfer/CopiedDataWitness.hpp"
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
class CopyRunner;
class MoveRunner;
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
    FilePair resultPair(const std::string& source, const std::string& destination,
                        const std::optional<std::string>& fingerprint = std::nullopt) override;
    std::string treeFingerprint(const std::string& path,
                                const std::function<void()>& progress = {}) const override;
    // The same from the item's status, read by its path a moment ago.
    std::string treeFingerprint(const std::string& path, const struct stat& status,
                                const std::function<void()>& progress) const;

    // "<st_dev>:<st_ino>:<st_size>:<mtime s>:<mtime ns>"
    static std::string signature(const struct stat& status);
    // The record key of a text: lower-case hexadecimal SHA-256 of its UTF-8 bytes.
    static std::string key(std::string_view text);

    const std::string& checkpointFolder() const noexcept override { return checkpointRoot_; }

private:
    // Order of a run.
    Job runLeased();
    void openCheckpoint();
    void trimWarnings();
    void dispatch();
    Job finishCancellation();
    void recoverPublications();
    bool publish(const std::string& source, const std::string& from, const std::string& to,
                 bool allowCrossVolume, bool flushed = false) override;
    std::vector<bool> publishBatch(const std::vector<StagedPublication::Item>& items,
                                   bool allowCrossVolume) override;
    void step(std::string_view name) const override;

    // Conflicts, progress, messages, guards.
    std::string conflictDestination(const std::string& source, const std::string& destination,
                                    bool directory) override;
    void progress(bool force) override;
    void planTotals(const PlannedTotals& planned) override { planned_ = planned; }
    // The job's progress event, its totals at least the planned ones.
    WorkerEvent progressEvent() const;
    std::string posix(const std::string& path, std::string_view operation,
                      std::optional<int> code = std::nullopt,
                      const std::optional<std::string>& from = std::nullopt) const override;
    void validateOperationParents() const override;
    std::function<void()> operationParentsCheck() const override;
    void setRestoringPair(const std::optional<FilePair>& pair) override { restoringPair_ = pair; }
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
    void copyMetadata(const std::string& source, const std::string& copied) override;
    void countResumedBytes(std::int64_t bytes) override { initialBytes_ += bytes; }
    ConflictReply resolveConflict(const Conflict& conflict) override { return resolve_(conflict); }
    std::vector<std::string>& retainedStagingWarnings() override {
        return retainedStagingWarnings_;
    }
    std::int64_t& retainedStagingCount() override { return retainedStagingCount_; }
    const std::set<std::string>& rolledBackSources() const override { return rolledBackSources_; }
    std::set<std::string>& rolledBackSources() override { return rolledBackSources_; }
    void emitEvent(const WorkerEvent& event) override { emit_(event); }

    CopiedDataWitness::Progress witnessProgress() override;
    TransferSourceRemoval::VolumeIsLocal volumeKinds() const override;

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
    std::optional<std::string> policy_;
    std::set<std::string> rolledBackSources_;
    std::vector<std::string> retainedStagingWarnings_;
    std::int64_t retainedStagingCount_ = 0;
    std::chrono::steady_clock::time_point lastProgress_;
    std::chrono::steady_clock::time_point started_;
    std::int64_t initialBytes_ = 0;
    PlannedTotals planned_;
    std::shared_ptr<TransferFileSystem> fileSystem_;
    StepObserver observer_;

    // The run's own machinery over the checkpoint folder.
    std::string root_; // the folder of all checkpoint folders
    std::unique_ptr<Synchronizer> synchronizer_;
    std::unique_ptr<CommitJournal> journal_;
    std::unique_ptr<StagedPublication> publication_;
    std::unique_ptr<CopyRunner> copy_;
    std::unique_ptr<MoveRunner> move_;
    std::unique_ptr<ReplacementRunner> replacement_;
};

} // namespace ferrowin
