#include "Transfer/BatchRenameTransfer.hpp"

#include "Model/PathText.hpp"
#include "Model/ServiceError.hpp"
#include "Platform/FileSystem/ItemStrings.hpp"
#include "Transfer/BatchRename.hpp"
#include "Transfer/NestedProgress.hpp"
#include "Transfer/RecoveryRecords.hpp"
#include "Transfer/TransferSupport.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <set>

namespace ferrowin {
namespace {

constexpr const char* invalidRecord = "The rename step record is invalid or too large";
constexpr const char* replacedRenamed = "A renamed item was replaced. It has been left untouched.";

// The last part of a recorded "<device>:<inode>:<type>".
std::optional<std::string> selectedType(const Job& job, const std::string& source) {
    if (!job.sourceIdentities)
        return std::nullopt;
    const auto found = job.sourceIdentities->find(source);
    if (found == job.sourceIdentities->end())
        return std::nullopt;
    const auto colon = found->second.rfind(':');
    return colon == std::string::npos ? found->second : found->second.substr(colon + 1);
}

// One run of apply: the working job and what every step shares.
class StepRunner {
public:
    StepRunner(const Job& job, const std::map<std::string, std::string>& parents,
               const std::string& recovery, const NativeTransfer::Emit& emit,
               const std::shared_ptr<TransferFileSystem>& fileSystem)
        : working_(job), parents_(parents), recovery_(recovery), emit_(emit),
          fileSystem_(fileSystem) {}

    Job& working() { return working_; }

    BatchRenameTransfer::Receipt runStep(const std::string& source, const std::string& destination,
                                         const std::string& expected, const Uuid& id,
                                         const std::optional<std::string>& expectedTree,
                                         const std::optional<std::string>& type);
    BatchRenameTransfer::Receipt receipt(const Uuid& id) const {
        return BatchRenameTransfer::read<BatchRenameTransfer::Receipt>(receiptPath(id));
    }
    void addWarnings(const std::vector<std::string>& warnings) {
        nested::addWarnings(working_.warnings, warnings);
    }
    // Paced; the results gathered so far arrive with the completed job.
    void progress() {
        if (pace_.due())
            emit_(WorkerEvent::progress(working_));
    }
    std::optional<std::string> parentOf(const std::string& path) const {
        const auto found = parents_.find(PathText::deletingLastComponent(path));
        return found == parents_.end() ? std::nullopt : std::optional(found->second);
    }

private:
    std::string receiptPath(const Uuid& id) const {
        return recovery_ + "/" + id.text() + ".result.json";
    }
    std::string baselinePath(const Uuid& id) const {
        return recovery_ + "/" + id.text() + ".baseline.json";
    }
    void checkParent(const std::string& path) const;
    Job stepJob(const std::string& source, const std::string& destination,
                const std::string& expected, const Uuid& id,
                const std::optional<std::string>& type) const;

    Job working_;
    const std::map<std::string, std::string>& parents_;
    const std::string& recovery_;
    const NativeTransfer::Emit& emit_;
    const std::shared_ptr<TransferFileSystem>& fileSystem_;
    nested::ProgressPace pace_;
};

void StepRunner::checkParent(const std::string& path) const {
    const auto recorded = parentOf(path);
    struct stat folder {};
    if (!recorded || ::stat(PathText::deletingLastComponent(path).c_str(), &folder) != 0 ||
        platform::identityString(folder) != *recorded)
        throw ServiceError("The folder changed during renaming. Recovery stopped safely.");
}

Job StepRunner::stepJob(const std::string& source, const std::string& destination,
                        const std::string& expected, const Uuid& id,
                        const std::optional<std::string>& type) const {
    Job step;
    step.id = id;
    step.kind = OperationKind::rename;
    step.state = JobState::queued;
    step.sources = {source};
    if (type)
        step.sourceIdentities = IdentityMap{{source, expected + ":" + *type}};
    step.destination = PathText::deletingLastComponent(destination);
    if (const auto folder = parentOf(destination))
        step.destinationIdentity = nested::folderIdentity(*folder);
    step.name = std::string(PathText::lastComponent(destination));
    step.created = step.updated = transfer::now();
    return step;
}

BatchRenameTransfer::Receipt StepRunner::runStep(const std::string& source,
                                                 const std::string& destination,
                                                 const std::string& expected, const Uuid& id,
                                                 const std::optional<std::string>& expectedTree,
                                                 const std::optional<std::string>& type) {
    checkParent(source);
    NativeTransfer::Options options;
    options.fileSystem = fileSystem_;
    options.retainSourceRemovalRecords = true;
    NativeTransfer engine(
        stepJob(source, destination, expected, id, type), recovery_ + "/steps",
        [this](const WorkerEvent& event) { nested::passProgress(event, working_, pace_, emit_); },
        [](const Conflict&) -> ConflictReply {
            throw ServiceError("A rename destination is occupied. Items have been left untouched.");
        },
        std::move(options));

    const std::string receiptFile = receiptPath(id), baselineFile = baselinePath(id);
    if (recovery::existsFollowing(receiptFile)) {
        auto done = BatchRenameTransfer::read<BatchRenameTransfer::Receipt>(receiptFile);
        if (done.result.source != source || done.result.destination != destination)
            throw ServiceError(replacedRenamed);
        if (nested::identityAt(destination) != done.result.destinationIdentity)
            throw ServiceError(replacedRenamed);
        if (done.result.destinationSignature &&
            engine.treeFingerprint(destination) != *done.result.destinationSignature)
            throw ServiceError("A renamed item changed. It has been left untouched.");
        return done;
    }

    const auto sourceIdentity = nested::identityAt(source);
    if (sourceIdentity && *sourceIdentity != expected)
        throw ServiceError("A selected or staged item was replaced. It has been left untouched.");
    BatchRenameTransfer::Baseline baseline;
    if (recovery::existsFollowing(baselineFile)) {
        baseline = BatchRenameTransfer::read<BatchRenameTransfer::Baseline>(baselineFile);
    } else {
        if (!sourceIdentity)
            throw ServiceError("A rename source is unavailable and has no recovery record");
        baseline.identity = expected;
        try {
            baseline.tree = engine.treeFingerprint(source);
        } catch (const ServiceError&) {
        }
        if (expectedTree && baseline.tree != expectedTree)
            throw ServiceError("A staged rename item changed. It has been left untouched.");
        BatchRenameTransfer::save(baseline, baselineFile);
    }
    if (baseline.identity != expected)
        throw ServiceError("The rename baseline does not match its planned identity");
    if (!sourceIdentity && baseline.tree && nested::identityAt(destination) == baseline.identity &&
        engine.treeFingerprint(destination) != *baseline.tree)
        throw ServiceError("An interrupted renamed item changed. It has been left untouched.");

    const Job finished = engine.run();
    if (finished.results.empty())
        throw ServiceError("The rename step did not return its completed item");
    BatchRenameTransfer::Receipt done{finished.results.front(), finished.warnings};
    BatchRenameTransfer::save(done, receiptFile);
    return done;
}

void checkSteps(const std::vector<BatchRenameTransfer::Step>& steps, std::size_t entries) {
    std::set<Uuid> ids;
    for (const auto& step : steps) {
        ids.insert(step.staging);
        ids.insert(step.publication);
    }
    if (steps.size() != entries || ids.size() != 2 * entries)
        throw ServiceError("The rename recovery steps are invalid");
}

} // namespace

template <class Record>
void BatchRenameTransfer::save(const Record& record, const std::string& path) {
    const std::string bytes = json::encode(record, false);
    if (std::int64_t(bytes.size()) > recovery::maximumRecordBytes)
        throw ServiceError("The rename step record is too large");
    // Durable with its folder entry when written: no further flush of either.
    recovery::writeAtomically(path, bytes);
}

template <class Record>
Record BatchRenameTransfer::read(const std::string& path) {
    return json::decode<Record>(
        recovery::readLimited(path, recovery::maximumRecordBytes, invalidRecord));
}

template void BatchRenameTransfer::save(const Receipt&, const std::string&);
template void BatchRenameTransfer::save(const Baseline&, const std::string&);
template BatchRenameTransfer::Receipt BatchRenameTransfer::read(const std::string&);
template BatchRenameTransfer::Baseline BatchRenameTransfer::read(const std::string&);

Job BatchRenameTransfer::apply(const Job& job, const std::vector<RenameEntry>& entries,
                               const std::map<std::string, std::string>& parents,
                               const std::vector<Step>& steps, const std::string& phase,
                               const std::string& recovery, const SavePhase& savePhase,
                               const NativeTransfer::Emit& emit,
                               const std::shared_ptr<TransferFileSystem>& fileSystem) {
    checkSteps(steps, entries.size());
    StepRunner runner(job, parents, recovery, emit, fileSystem);
    Job& working = runner.working();
    working.state = JobState::running;
    working.totalItems = std::int64_t(entries.size());
    working.items = 0;
    working.results.clear();
    working.warnings.clear();
    working.renameEntries.reset();

    if (phase == "staging") {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const auto& entry = entries[i];
            const auto staged =
                runner.runStep(entry.source, BatchRename::temporary(job, entry, i), entry.identity,
                               steps[i].staging, std::nullopt, selectedType(job, entry.source));
            runner.addWarnings(staged.warnings);
            runner.progress();
        }
        savePhase("publishing");
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        const auto staged = runner.receipt(steps[i].staging);
        runner.addWarnings(staged.warnings);
        if (!staged.result.destinationIdentity)
            throw ServiceError("The staged rename identity is missing");
        const auto published =
            runner.runStep(BatchRename::temporary(job, entry, i), entry.destination,
                           *staged.result.destinationIdentity, steps[i].publication,
                           staged.result.destinationSignature, selectedType(job, entry.source));
        runner.addWarnings(published.warnings);
        FilePair pair = published.result;
        pair.source = entry.source;
        const auto folder = runner.parentOf(entry.source);
        pair.sourceParentIdentity = pair.destinationParentIdentity =
            folder ? std::optional(nested::folderIdentity(*folder)) : std::nullopt;
        pair.destinationSignature = pair.destinationIdentity;
        working.results.push_back(std::move(pair));
        ++working.items;
        runner.progress();
    }
    savePhase("completed");
    working.state = JobState::completed;
    WorkerEvent completed(EventKind::completed);
    completed.job = working;
    emit(completed);
    return working;
}

} // namespace ferrowin
