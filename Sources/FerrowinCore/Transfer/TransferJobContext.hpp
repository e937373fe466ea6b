#pragma once
// What the runner of one job kind shares with the engine that runs the job: the job and its
// checkpoint folder, its journal of committed items, the synchronizer and the file system, its
// steps, progress and warnings, and the publication of a staged item without overwriting. The
// engine (NativeTransfer) is the one implementation; a runner lives for one run of it.

#include "Model/Job.hpp"
#include "Protocol/Conflict.hpp"
#include "Protocol/WorkerEvent.hpp"

#include "Publication/StagedPublication.hpp"
#include "Publication/TransferSourceRemoval.hpp"
#include "Transfer/PlannedTotals.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowin {

class CommitJournal;
class Synchronizer;
class TransferFileSystem;

class TransferJobContext {
public:
    virtual Job& job() = 0;
    virtual const Job& job() const = 0;
    // The job's own checkpoint folder, and the folder of all checkpoint folders.
    virtual const std::string& checkpointFolder() const noexcept = 0;
    virtual const std::string& checkpointRoot() const noexcept = 0;
    virtual Synchronizer& synchronizer() = 0;
    virtual TransferFileSystem& fileSystem() = 0;
    // The same file system, for a nested job of the engine.
    virtual std::shared_ptr<TransferFileSystem> sharedFileSystem() = 0;
    // The file system's answer to whether the volume of an open item is local.
    virtual TransferSourceRemoval::VolumeIsLocal volumeKinds() const = 0;
    // The publication of staged items, whose recovery runs inside the replacements' own.
    virtual StagedPublication& publication() = 0;

    // The committed pairs by source.
    virtual const std::map<std::string, FilePair>& committed() const = 0;
    virtual CommitJournal& journal() = 0;
    // The item in progress, whose bound parent the checks below include.
    virtual void setActiveSource(const std::string& source) = 0;
    virtual void clearActiveSource() = 0;
    virtual void validateOperationParents() const = 0;
    // The same check over a copy of what it reads, for another thread to run.
    virtual std::function<void()> operationParentsCheck() const = 0;
    // The pair being put back, whose bound parents the checks include too.
    virtual void setRestoringPair(const std::optional<FilePair>& pair) = 0;

    // Publishes a staged item without overwriting; false when only a copy can carry it (a
    // rename across volumes that `allowCrossVolume` lets fall back). `flushed`: the caller has
    // just put `from` on stable storage.
    virtual bool publish(const std::string& source, const std::string& from, const std::string& to,
                         bool allowCrossVolume, bool flushed = false) = 0;
    // Many staged items published together (StagedPublication::publishBatch); what publish()
    // returns for each.
    virtual std::vector<bool> publishBatch(const std::vector<StagedPublication::Item>& items,
                                           bool allowCrossVolume) = 0;
    // The pair reported for a finished item; `fingerprint`, when given, is its tree's
    // fingerprint, taken by the caller since the item last changed.
    virtual FilePair resultPair(const std::string& source, const std::string& destination,
                                const std::optional<std::string>& fingerprint = std::nullopt) = 0;
    // The fingerprint of an item's tree (`progress` called after each item of it).
    virtual std::string treeFingerprint(const std::string& path,
                                        const std::function<void()>& progress = {}) const = 0;

    // A free name for an item whose destination is taken, asked of the user where the job says
    // so.
    virtual std::string conflictDestination(const std::string& source,
                                            const std::string& destination, bool directory) = 0;
    // The progress call of a proof that reads data (paced, and slowed in tests that ask for it).
    virtual std::function<void()> witnessProgress() = 0;
    // Bytes an earlier run left staged and proved: done, but not this run's speed.
    virtual void countResumedBytes(std::int64_t bytes) = 0;
    // The user's answer to a conflict the job cannot settle alone.
    virtual ConflictReply resolveConflict(const Conflict& conflict) = 0;
    // The staging locations a cancellation kept for review, reported together (at most 100 of
    // them, and their count), and the sources whose publication was rolled back.
    virtual std::vector<std::string>& retainedStagingWarnings() = 0;
    virtual std::int64_t& retainedStagingCount() = 0;
    virtual const std::set<std::string>& rolledBackSources() const = 0;
    virtual std::set<std::string>& rolledBackSources() = 0;

    virtual void emitEvent(const WorkerEvent& event) = 0;
    virtual void step(std::string_view name) const = 0;
    // Whether anyone is told the steps (a nested job then reports its own under a prefix).
    virtual bool hasStepObserver() const = 0;
    // Copies the metadata of an item onto its copy, each failure a job warning.
    virtual void copyMetadata(const std::string& source, const std::string& copied) = 0;
    virtual void progress(bool force) = 0;
    // The whole job's items and bytes counted before it starts: the totals progress reports
    // until the job's own pass them.
    virtual void planTotals(const PlannedTotals& planned) = 0;
    virtual void addWarning(const std::string& text) = 0;
    // The failure text of a system call on a path (errno unless `code` is given).
    virtual std::string posix(const std::string& path, std::string_view operation,
                              std::optional<int> code = std::nullopt,
                              const std::optional<std::string>& from = std::nullopt) const = 0;

protected:
    ~TransferJobContext() = default;
};

} // namespace ferrowin
