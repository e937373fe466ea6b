/*
 * Carries one job from its checks to the returned job, keeping its progress in a checkpoint folder
 * so that a later run can go on from it. The public entry points check bindings and parents, take
 * the job's lease and only then open the checkpoint, which builds the synchronizer, the journal
 * and the publication and loads the journal. After that a requested rollback ends the run as a
 * cancellation; otherwise interrupted replacements are recovered first and the work goes to a
 * runner. The runners reach the job, the journal and the publication through the engine's own
 * context, so they share its state. Failures leave as exceptions; the completed or cancelled event
 * is emitted last.
 */
#include "Transfer/NativeTransfer.hpp"

#include "Codec/Utf8.hpp"
#include "Model/ConflictNames.hpp"
#include "Model/ServiceError.hpp"
#include "Model/WorkerJobLease.hpp"
#include "Platform/Copy/ItemCopy.hpp"
#include "Protocol/JobOutputBudget.hpp"
#include "Publication/Checkpoint.hpp"
#include "Publication/CommitJournal.hpp"
#include "Publication/MutationSafety.hpp"
#include "Publication/StagedPublication.hpp"
#include "Publication/Synchronizer.hpp"
#include "Selection/FileSelection.hpp"
#include "Text/Unicode.hpp"
#include "Transfer/ArtifactRunner.hpp"
#include "Transfer/CopyRunner.hpp"
#include "Transfer/CreationRunner.hpp"
#include "Transfer/MoveRunner.hpp"
#include "Transfer/RenameRunner.hpp"
#include "Transfer/ReplacementRunner.hpp"
#include "Transfer/RestoreRunner.hpp"
#include "Transfer/TransferSupport.hpp"
#include "Transfer/TrashRunner.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace ferrowin {
namespace {

// Returns -1 when the open fails, which includes a link as the last component of the path; links
// in the folders above it are still followed. O_NONBLOCK keeps the open from waiting on a pipe
// without a writer, and O_CLOEXEC keeps the descriptor out of programs started later.
int openWithoutFollowing(const std::string& path) {
    return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
}

// A restore is bound to the folders its pairs recorded, whoever built the job (an undo, or a
// put-back planned from the Trash): a folder replaced since, by another or by a link, then stops
// it before anything moves.
void bindRestoreToRecordedFolders(Job& job) {
    const auto recorded = FileSelection::parentBindings(job.results, false);
    if (!recorded)
        return;
    // Bindings the job already carries are kept and extended. emplace() leaves an existing entry
    // alone, so a folder bound to one identity and recorded with another is caught here by the
    // comparison, while a folder new to the map is checked against the disk later by
    // validateBoundParents().
    IdentityMap& bound =
        job.parentIdentities ? *job.parentIdentities : job.parentIdentities.emplace();
    for (const auto& [folder, identity] : *recorded)
        if (const auto [at, added] = bound.emplace(folder, identity);
            !added && at->second != identity)
            throw ServiceError("The restore containing folders differ from the completed "
                               "operation. Items have been kept.");
}

} // namespace

// Members are initialised in the order the class declares them, so job_ already holds the job when
// its id is appended to the checkpoint folder. With a root of "/c", root_ stays "/c" and
// checkpointRoot_ becomes "/c/" plus the id. The runners are made in the body, copy_ before move_,
// because the move runner keeps a reference to the copy runner.
NativeTransfer::NativeTransfer(Job job, const std::string& checkpointRoot, Emit emit,
                               Resolve resolve, Options options)
    : job_(std::move(job)), emit_(std::move(emit)), resolve_(std::move(resolve)),
      checkpointRoot_(checkpointRoot + "/" + job_.id.text()),
      lastProgress_(std::chrono::steady_clock::time_point::min()),
      started_(std::chrono::steady_clock::now()),
      fileSystem_(options.fileSystem ? std::move(options.fileSystem) : TransferFileSystem::real()),
      observer_(std::move(options.observer)), root_(checkpointRoot) {
    TransferJobContext& context = *this;
    copy_ = std::make_unique<CopyRunner>(context);
    move_ =
        std::make_unique<MoveRunner>(context, *copy_,
                                     MoveRunner::Options{options.retainSourceRemovalRecords,
                                                         std::move(options.sourceRemovalBaseline)});
    replacement_ = std::make_unique<ReplacementRunner>(context);
}

NativeTransfer::NativeTransfer(Job job, const std::string& checkpointRoot, Emit emit,
                               Resolve resolve)
    : NativeTransfer(std::move(job), checkpointRoot, std::move(emit), std::move(resolve),
                     Options()) {}

// Defined here because the header only forward-declares the runners, and unique_ptr needs their
// complete types to delete them. Members go in reverse order of declaration, so move_ is gone
// before the copy_ it refers to.
NativeTransfer::~NativeTransfer() = default;

// Before run() nothing is committed: result pairs then come from the disk alone.
const std::map<std::string, FilePair>& NativeTransfer::committed() const {
    // Static, so that the returned reference stays valid after the call.
    static const std::map<std::string, FilePair> none;
    return journal_ ? journal_->committed() : none;
}

Job NativeTransfer::run() {
    // Comes before the checks so that validateBoundParents() also covers the folders added here.
    if (job_.kind == OperationKind::restore)
        bindRestoreToRecordedFolders(job_);
    FileSelection::validateBindings(job_);
    FileSelection::validateBoundParents(job_);
    validateOperationParents();
    FileSelection::validateDestructiveSources(job_);
    if (job_.kind == OperationKind::remove)
        throw ServiceError(transfer::unavailable);
    JobOutputBudget::validate(job_);
    // The lease is a local that lives until runLeased() has returned or thrown, so the checkpoint
    // folder is opened and changed only while it is held.
    WorkerJobLease lease(root_, job_.id);
    return runLeased();
}

Job NativeTransfer::runLeased() {
    const OperationKind kind = job_.kind;
    if (kind == OperationKind::move || kind == OperationKind::rename ||
        kind == OperationKind::trash || kind == OperationKind::restore)
        MutationSafety::validate(job_.sources, root_);
    openCheckpoint();

    // A cancellation leaves before the sources are checked against their identities, since undoing
    // must also work when a source has already moved or changed.
    if (job_.rollbackRequested == true)
        return finishCancellation();
    recoverPublications();

    if (job_.sourceIdentities)
        for (const auto& source : job_.sources) {
            // A source that is committed and gone was finished by an earlier attempt, as after a
            // move, so there is nothing left to compare. One that is committed but still there, as
            // after a copy, is checked again below.
            const bool committedSource = committed().contains(source);
            if (committedSource && !transfer::exists(source))
                continue;
            // Once a source is committed to the Trash, whatever now stands at its old path may be
            // another item, so it is not held to the recorded identity.
            if (kind == OperationKind::trash && committedSource)
                continue;
            // Moved to the Trash by a killed run under its recorded name: proved there instead.
            if (const auto bound = job_.sourceIdentities->find(source);
                kind == OperationKind::trash && bound != job_.sourceIdentities->end() &&
                TrashRunner(*this).trashedEarlier(source,
                                                  FileSelection::shortIdentity(bound->second)))
                continue;
            FileSelection::validateBoundSource(source, job_);
        }
    trimWarnings();

    job_.state = JobState::running;
    job_.bytes = job_.totalBytes = job_.items = job_.totalItems = 0;
    // A restore reads the pairs it has to put back from the results, so clearing them would leave
    // it without work. Other kinds start empty and collect their results anew.
    if (kind != OperationKind::restore)
        job_.results.clear();
    emit_(WorkerEvent::progress(job_));

    try {
        dispatch();
    } catch (const ServiceError& error) {
        // A copy that failed keeps its staged data for the next run: the user learns how much
        // and where, and that Cancel frees it.
        if (kind != OperationKind::copy && kind != OperationKind::move)
            throw;
        // Measured after the failure. With nothing staged the original exception goes on
        // unchanged; otherwise its message is kept and the note about the space follows on a new
        // line.
        const std::int64_t kept = transfer::stagedSpace(job_.destination, job_.id.text());
        if (kept <= 0)
            throw;
        throw ServiceError(error.message() + "\n" +
                           transfer::keptSpaceNote(kept, job_.destination));
    }

    job_.state = JobState::completed;
    job_.updated = transfer::now();
    WorkerEvent completed(EventKind::completed);
    completed.job = job_;
    emit_(completed);
    return job_;
}

Job NativeTransfer::runArtifact(const BuildArtifact& build) {
    FileSelection::validateBindings(job_);
    FileSelection::validateBoundParents(job_);
    validateOperationParents();
    // The name is tested for presence before it is read. Its length counts UTF-16 units, so a
    // character outside the basic plane counts twice: 127 of them make 254 and pass, 128 make 256
    // and are refused.
    if (!ArtifactRunner::serves(job_.kind) || job_.sources.empty() || !job_.name ||
        !ConflictNames::valid(*job_.name) || text::utf16Length(*job_.name) > 255)
        throw ServiceError("Choose a valid archive or extraction folder name");
    JobOutputBudget::validate(job_);
    WorkerJobLease lease(root_, job_.id);
    return runArtifactLeased(build);
}

Job NativeTransfer::runArtifactLeased(const BuildArtifact& build) {
    openCheckpoint();
    if (job_.rollbackRequested == true)
        return finishCancellation();
    recoverPublications();
    ArtifactRunner artifact(*this);
    artifact.reportRetiredArtifacts();
    trimWarnings();
    return artifact.run(build);
}

// The engine's machinery over the job's checkpoint folder, its committed journal loaded.
void NativeTransfer::openCheckpoint() {
    std::filesystem::create_directories(checkpointRoot_);

    // Flushes, renames and links all go through fileSystem_, so a file system given in the options
    // sees them too. The lambdas capture the engine itself and are held by its own members.
    synchronizer_ = std::make_unique<Synchronizer>(
        job_, root_, openWithoutFollowing,
        [this](const std::string& path, int fd) { return fileSystem_->synchronize(path, fd); });
    CommitJournal::Lookups lookups;
    lookups.replacedDestination = [this](const std::string& destination) {
        return replacement_->replacesDestination(destination);
    };
    journal_ = std::make_unique<CommitJournal>(checkpointRoot_, job_, std::move(lookups));
    StagedPublication::Operations operations;
    operations.rename = [this](int fromFolder, const char* fromName, int toFolder,
                               const char* toName, platform::RenameMode mode) {
        return fileSystem_->rename(fromFolder, fromName, toFolder, toName, mode);
    };
    operations.link = [this](int fromFolder, const char* fromName, int toFolder,
                             const char* toName) {
        return fileSystem_->link(fromFolder, fromName, toFolder, toName);
    };
    operations.stepHook = [this](std::string_view name) { step(name); };
    operations.validateOperationParents = [this] { validateOperationParents(); };
    operations.publishExclusively = [this](const std::string& source, const std::string& from,
                                           const std::string& to) {
        return replacement_->publishExclusively(source, from, to);
    };
    // Built after the synchronizer and the journal, which it is given by reference.
    publication_ = std::make_unique<StagedPublication>(job_, checkpointRoot_, *synchronizer_,
                                                       *journal_, std::move(operations),
                                                       replacement_->replacementOperations());
    // Recovery, rollback and the source checks come after this call, so they see the pairs an
    // earlier attempt committed.
    journal_->load();
}

// At most 100 warnings of at most 500 characters are carried into a run.
void NativeTransfer::trimWarnings() {
    if (job_.warnings.size() > 100)
        job_.warnings.resize(100);
    // The test counts bytes: a text of up to 500 bytes cannot exceed 500 characters and is left
    // alone. A longer one may still fit, as 300 characters of three bytes make 900 bytes; 500 * 4
    // allows for the longest UTF-8 form of a character.
    for (auto& warning : job_.warnings)
        if (warning.size() > 500)
            warning = std::string(text::prefixFitting(warning, 500, 500 * 4));
}

// The copy and move runners last as long as the engine because other runners and the cancellation
// use them too; the rest are temporaries that live for one call. Archive and extract jobs come in
// through runArtifact() and do not pass here.
void NativeTransfer::dispatch() {
    switch (job_.kind) {
    case OperationKind::copy:
    case OperationKind::move:
        return move_->copyOrMove();
    case OperationKind::rename:
        return RenameRunner(*this, *move_).renameItem();
    case OperationKind::trash:
        return TrashRunner(*this).trashSelection();
    case OperationKind::createFolder:
    case OperationKind::createFile:
        return CreationRunner(*this).createItem();
    case OperationKind::link:
        return CreationRunner(*this).linkItems();
    case OperationKind::restore:
        return RestoreRunner(*this, *copy_, *move_).restoreItems();
    case OperationKind::batchRename:
        throw ServiceError("Batch rename uses the rename service");
    case OperationKind::group:
        throw ServiceError("Grouping uses the group service");
    case OperationKind::archive:
    case OperationKind::extract:
        throw ServiceError("Archives use the archive service");
    case OperationKind::permissions:
        throw ServiceError("Permissions use the permission service");
    default:
        throw ServiceError(transfer::unavailable);
    }
}

void NativeTransfer::recoverPublications() {
    replacement_->recoverReplacements();
}

Job NativeTransfer::finishCancellation() {
    job_.retainedCopies.reset();
    job_.retainedCopyCount.reset();
    // Replacements are rolled back before recovery looks at them, and the results are built only
    // after all the undoing below, so that they describe what is left on disk.
    replacement_->rollbackReplacements();
    recoverPublications();
    ArtifactRunner(*this).finishCancelledArtifact();
    copy_->discardCancelledCopies();
    move_->finishCancelledMoves();
    std::vector<FilePair> restored = RestoreRunner(*this, *copy_, *move_).finishCancelledRestore();
    job_.state = JobState::cancelled;
    job_.updated = transfer::now();
    // A put-back's pairs are the items that stand back at their former place.
    job_.results = std::move(restored);
    for (const auto& source : job_.sources) {
        // For a restore this skips every source, leaving just the pairs its runner returned. For
        // other kinds it leaves out sources that were rolled back or kept by the copy or move
        // runner.
        if (job_.kind == OperationKind::restore || rolledBackSources_.contains(source) ||
            copy_->keptPermissionSources().contains(source) ||
            move_->keptChangedSources().contains(source))
            continue;
        const auto pair = committed().find(source);
        if (pair == committed().end())
            continue;
        // A committed item is reported only while its destination still has the signature recorded
        // at the commit; one edited or replaced since then is left out.
        if (transfer::signatureAt(pair->second.destination) == pair->second.destinationSignature)
            job_.results.push_back(resultPair(source, pair->second.destination));
    }
    if (!retainedStagingWarnings_.empty()) {
        std::vector<std::string> head = retainedStagingWarnings_;
        // With 150 kept locations, 99 of their warnings stay and the summary goes in front,
        // filling the 100 places, so the job's earlier warnings are cut off. With 40, up to 60
        // earlier warnings that are not duplicates still fit. The min() covers a list shorter than
        // the count.
        if (retainedStagingCount_ > 100) {
            head.assign(retainedStagingWarnings_.begin(),
                        retainedStagingWarnings_.begin() +
                            long(std::min<std::size_t>(99, retainedStagingWarnings_.size())));
            head.insert(head.begin(), std::to_string(retainedStagingCount_) +
                                          " cancelled staging locations were kept for review. "
                                          "Check the destination folders before removing "
                                          "temporary items.");
        }
        for (const auto& warning : job_.warnings)
            if (std::find(head.begin(), head.end(), warning) == head.end())
                head.push_back(warning);
        if (head.size() > 100)
            head.resize(100);
        job_.warnings = std::move(head);
    }
    WorkerEvent cancelled(EventKind::cancelled);
    cancelled.job = job_;
    emit_(cancelled);
    return job_;
}

bool NativeTransfer::publish(const std::string& source, const std::string& from,
                             const std::string& to, bool allowCrossVolume, bool flushed) {
    // Witnesses gathered so far are flushed before the item gets its final name. The lock step
    // follows only if the item was published, so a false result leaves `to` untouched by it.
    copy_->flushDataWitnesses();
    const bool published = publication_->publish(source, from, to, allowCrossVolume, flushed);
    if (published)
        copy_->lockPublished(from, to);
    return published;
}

std::vector<bool> NativeTransfer::publishBatch(const std::vector<StagedPublication::Item>& items,
                                               bool allowCrossVolume) {
    // One flush serves the whole batch. The results match the items by position: true, false, true
    // locks the first and third destinations only.
    copy_->flushDataWitnesses();
    auto published = publication_->publishBatch(items, allowCrossVolume);
    for (std::size_t n = 0; n < items.size(); ++n)
        if (published[n])
            copy_->lockPublished(items[n].from, items[n].to);
    return published;
}

void NativeTransfer::copyMetadata(const std::string& source, const std::string& copied) {
    copy_->metadata(source, copied);
}

CopiedDataWitness::Progress NativeTransfer::witnessProgress() {
    // The callback holds the engine's address, so it must not outlive the engine. It passes false,
    // leaving progress() free to hold back an event.
    return [this] { progress(false); };
}

TransferSourceRemoval::VolumeIsLocal NativeTransfer::volumeKinds() const {
    // Captures the shared pointer by value instead of the engine, so the callback keeps the file
    // system alive by itself.
    return [fileSystem = fileSystem_](int fd, bool& local) {
        return fileSystem->volumeIsLocalAt(fd, local);
    };
}

void NativeTransfer::step(std::string_view name) const {
    // The observer is optional, and calling an empty std::function would throw.
    if (observer_)
        observer_(name);
}

void NativeTransfer::addWarning(const std::string& text) {
    Checkpoint::addWarning(job_, text);
}

} // namespace ferrowin
