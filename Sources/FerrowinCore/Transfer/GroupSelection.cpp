/*
 * Runs one group job as a sequence that can be taken up again: bind to the destination folder,
 * load or build the journal, make the staging folder, move the items in one by one, then give the
 * folder its final name. The journal is the state the steps share; its phase and the optional
 * fields filled so far tell a later run where to enter. Progress is put on disk before the next
 * step relies on it, so the order of steps matters. Items are recognised by recorded identity, not
 * by path alone, and a mismatch ends the run with a ServiceError.
 */
#include "Transfer/GroupSelection.hpp"

#include "Codec/Utf8.hpp"
#include "Model/ConflictNames.hpp"
#include "Model/PathText.hpp"
#include "Model/ServiceError.hpp"
#include "Model/WorkerJobLease.hpp"
#include "Platform/Descriptors/UniqueFd.hpp"
#include "Platform/FileSystem/ExclusiveRename.hpp"
#include "Platform/FileSystem/ItemStrings.hpp"
#include "Protocol/JobOutputBudget.hpp"
#include "Publication/MutationSafety.hpp"
#include "Publication/StagingName.hpp"
#include "Selection/FileSelection.hpp"
#include "Transfer/NestedProgress.hpp"
#include "Transfer/RecoveryRecords.hpp"
#include "Transfer/TransferSupport.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <set>

namespace ferrowin {
namespace {

constexpr const char* incomplete = "The grouping recovery record is incomplete";
constexpr const char* cannotSave = "Cannot save grouping recovery information";

// Keeps references to the job, root, emitter and observer, so those must outlive it. One object
// serves one run: the journal and progress start empty and are filled as run advances.
class Grouping {
public:
    Grouping(const Job& job, const std::string& root, const NativeTransfer::Emit& emit,
             const NativeTransfer::StepObserver& observer,
             std::shared_ptr<TransferFileSystem> fileSystem)
        : job_(job), root_(root), folder_(root + "/" + job.id.text()), emit_(emit),
          observer_(observer), fileSystem_(std::move(fileSystem)) {}

    Job run();

private:
    void openParent();
    void newJournal();
    void checkPlan() const;
    void createStaging();
    void moveItems();
    Job publishAndFinish();

    // Looks the name up through the open descriptor, so the answer concerns the folder openParent
    // opened even if its path has since changed. A symbolic link is identified as itself. A
    // missing name and a failed status both give nullopt.
    std::optional<std::string> itemIdentity(const std::string& name) const {
        struct stat status {};
        if (::fstatat(parent_.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            return std::nullopt;
        return platform::identityString(status);
    }
    // The open descriptor stays on the original folder even after a rename, while the nested jobs
    // work by path. This proves that the path still leads to the recorded folder, and is repeated
    // before staging is made, before each item and before publication.
    void checkParent() const {
        FileSelection::validateBoundDestination(job_);
        struct stat status {};
        if (::stat(journal_.parent.c_str(), &status) != 0 ||
            platform::identityString(status) != journal_.parentIdentity)
            throw ServiceError("The destination folder changed during grouping");
    }
    // The presence of this file is what marks an item as moved: checkPlan and moveItems both test
    // for it before they look at the source.
    std::string recordPath(const Uuid& child) const {
        return folder_ + "/" + child.text() + ".result.json";
    }
    void save() const;
    void writeResult(const FilePair& pair, const Uuid& child) const;
    FilePair readResult(const Uuid& child) const;
    NativeTransfer nestedTransfer(Job job, const std::string& root, const char* occupied) const;
    Job itemMoveJob(const GroupSelection::Entry& entry) const;
    Job publicationJob() const;
    std::string stagingPath() const {
        return PathText::appending(journal_.parent, *journal_.staging);
    }
    std::string finalPath() const { return PathText::appending(journal_.parent, journal_.name); }

    const Job& job_;
    const std::string& root_;
    std::string folder_;
    const NativeTransfer::Emit& emit_;
    const NativeTransfer::StepObserver& observer_;
    std::shared_ptr<TransferFileSystem> fileSystem_;
    platform::UniqueFd parent_;
    // Identity of the folder opened by this run. The journal holds the one from the run that
    // created it, and checkPlan requires the two to agree.
    std::string parentIdentity_;
    GroupSelection::Journal journal_;
    Job progress_;
    mutable nested::ProgressPace pace_; // the nested jobs report through const steps
};

void syncPath(const std::string& path, bool folder) {
    recovery::flush(path, folder, cannotSave, cannotSave);
}

// Flushes from the inside out: the journal's contents, the job folder that names it, then the root
// that names the job folder. Without the outer two, a power loss could drop the entry of a file
// whose data had been written.
void Grouping::save() const {
    const std::string path = folder_ + "/" + GroupSelection::journalName;
    recovery::writeAtomically(path, json::encode(journal_, false));
    syncPath(path, false);
    syncPath(folder_, true);
    syncPath(root_, true);
}

// The root needs no flush here, because run saves the journal, and with it the job folder's entry,
// before any item moves.
void Grouping::writeResult(const FilePair& pair, const Uuid& child) const {
    const std::string path = recordPath(child);
    recovery::writeAtomically(path, json::encode(pair, false));
    syncPath(path, false);
    syncPath(folder_, true);
}

FilePair Grouping::readResult(const Uuid& child) const {
    return json::decode<FilePair>(
        recovery::readLimited(recordPath(child), recovery::maximumRecordBytes,
                              "The grouping result record is invalid or too large"));
}

// A conflict throws instead of being answered, so a nested job cannot go on to pick another name,
// merge or replace. The callbacks capture this object and the raw message pointer, so the transfer
// must not outlive either.
NativeTransfer Grouping::nestedTransfer(Job job, const std::string& root,
                                        const char* occupied) const {
    NativeTransfer::Options options;
    options.fileSystem = fileSystem_;
    return NativeTransfer(
        std::move(job), root,
        [this](const WorkerEvent& event) { nested::passProgress(event, progress_, pace_, emit_); },
        [occupied](const Conflict&) -> ConflictReply { throw ServiceError(occupied); },
        std::move(options));
}

// The staging folder is recorded beside the parent: the engine's selection check requires every
// folder a job reaches to be among the recorded ones.
Job Grouping::itemMoveJob(const GroupSelection::Entry& entry) const {
    Job move;
    // The id comes from the journal, so a retry continues the same nested job instead of starting
    // an unrelated one.
    move.id = entry.childID;
    move.kind = OperationKind::move;
    move.state = JobState::queued;
    move.sources = {entry.source};
    // Needs both the staging name and its identity in the journal; run makes sure of them before
    // moveItems is called.
    move.destination = stagingPath();
    if (entry.entryIdentity)
        move.sourceIdentities = IdentityMap{{entry.source, *entry.entryIdentity}};
    move.parentIdentities =
        IdentityMap{{journal_.parent, nested::folderIdentity(journal_.parentIdentity)},
                    {stagingPath(), nested::folderIdentity(*journal_.stagingIdentity)}};
    // The staging folder is bound as the destination only when the group job came with a bound
    // destination of its own.
    if (job_.destinationIdentity)
        move.destinationIdentity = nested::folderIdentity(*journal_.stagingIdentity);
    move.created = move.updated = transfer::now();
    return move;
}

Job Grouping::publicationJob() const {
    Job rename;
    // A journal without a publication id falls back to the job's id. In that case publishAndFinish
    // renames the folder itself and uses this transfer just for fingerprints and result pairs.
    rename.id = journal_.publicationID.value_or(job_.id);
    rename.kind = OperationKind::rename;
    rename.state = JobState::queued;
    rename.sources = {stagingPath()};
    rename.destination = job_.destinationIdentity ? job_.destination : std::string();
    rename.destinationIdentity = job_.destinationIdentity;
    rename.name = journal_.name;
    if (job_.sourceIdentities || job_.destinationIdentity)
        rename.sourceIdentities =
            IdentityMap{{stagingPath(), nested::folderIdentity(*journal_.stagingIdentity)}};
    rename.created = rename.updated = transfer::now();
    return rename;
}

void Grouping::openParent() {
    parent_ =
        platform::UniqueFd(::open(job_.destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent_)
        throw ServiceError("The destination folder is unavailable");
    // The identity is read from the descriptor, not from the path again, so it belongs to the very
    // folder that later lookups and renames go through.
    struct stat status {};
    if (::fstat(parent_.get(), &status) != 0)
        throw ServiceError("Cannot read the destination folder");
    FileSelection::validateDestinationInfo(status, job_);
    parentIdentity_ = platform::identityString(status);
}

void Grouping::newJournal() {
    // A repeated path shrinks the set: three sources with one listed twice leave two distinct
    // ones, and the sizes differ.
    const std::set<std::string> distinct(job_.sources.begin(), job_.sources.end());
    // The name has two separate limits because the lengths diverge outside ASCII: 100 letters "é"
    // are 100 UTF-16 units but 200 bytes in UTF-8.
    if (!job_.name || !ConflictNames::valid(*job_.name) ||
        text::utf16Length(*job_.name) > ConflictNames::maximumNameUnits ||
        job_.name->size() > ConflictNames::maximumNameBytes || job_.sources.empty() ||
        job_.sources.size() > GroupSelection::maximumItems ||
        distinct.size() != job_.sources.size())
        throw ServiceError("Select items and enter a valid folder name");
    if (itemIdentity(*job_.name))
        throw ServiceError("An item with this folder name already exists");
    struct stat parent {};
    ::fstat(parent_.get(), &parent);
    std::vector<GroupSelection::Entry> entries;
    for (const auto& source : job_.sources) {
        // One shared parent, with repeats refused above, is what lets moveItems place each item in
        // staging under its bare last component.
        if (PathText::deletingLastComponent(source) != job_.destination)
            throw ServiceError("Choose items directly inside the current folder");
        struct stat item {};
        if (::lstat(source.c_str(), &item) != 0)
            throw ServiceError("A selected item is unavailable");
        FileSelection::validateBoundInfo(item, source, job_);
        // A different device number means that something is mounted at the item, and a mount point
        // cannot be renamed into another folder.
        if (item.st_dev != parent.st_dev)
            throw ServiceError("Mounted items cannot be moved into a new folder");
        GroupSelection::Entry entry{source, platform::identityString(item), Uuid::random(), {}, {}};
        // identity was read from the disk just now, while entryIdentity is what the job recorded
        // at selection. checkPlan later requires the short form of the second to equal the first.
        if (job_.sourceIdentities)
            if (const auto found = job_.sourceIdentities->find(source);
                found != job_.sourceIdentities->end())
                entry.entryIdentity = found->second;
        entries.push_back(std::move(entry));
    }
    // Filled only once every source has passed, so a refused selection leaves no journal behind.
    // staging stays unset, which is what makes run call createStaging.
    journal_ = {};
    journal_.phase = "moving";
    journal_.parent = job_.destination;
    journal_.parentIdentity = parentIdentity_;
    journal_.name = *job_.name;
    journal_.entries = std::move(entries);
    journal_.publicationID = Uuid::random();
}

void Grouping::checkPlan() const {
    if (journal_.parent != job_.destination || journal_.parentIdentity != parentIdentity_ ||
        job_.name != journal_.name)
        throw ServiceError("The grouping destination changed. Recovery stopped safely.");
    if (job_.sourceIdentities) {
        // The size test comes first so that indexing job_.sources stays in range. Order counts
        // too: sources A, B against entries B, A fail at i = 0.
        bool same = journal_.entries.size() == job_.sources.size();
        for (std::size_t i = 0; same && i < journal_.entries.size(); ++i) {
            const auto& entry = journal_.entries[i];
            const auto recorded = job_.sourceIdentities->find(entry.source);
            same = entry.source == job_.sources[i] && recorded != job_.sourceIdentities->end() &&
                   entry.entryIdentity == recorded->second &&
                   FileSelection::shortIdentity(recorded->second) == entry.identity;
        }
        if (!same)
            throw ServiceError("The grouping recovery plan does not match its saved file "
                               "selection. Items have been kept.");
    }
    // In later phases the originals have left their old paths, so there is nothing to compare
    // there.
    if (journal_.phase != "moving")
        return;
    for (const auto& entry : journal_.entries) {
        if (::access(recordPath(entry.childID).c_str(), F_OK) == 0)
            continue;
        struct stat item {};
        // A source that is gone without a record is accepted: the earlier run may have stopped
        // after the move and before writeResult. The nested job, resumed under its old id, has to
        // settle it.
        if (::lstat(entry.source.c_str(), &item) == 0) {
            try {
                FileSelection::validateBoundInfo(item, entry.source, job_);
            } catch (const ServiceError&) {
                throw ServiceError(
                    "A remaining selected item was replaced. It has been left untouched.");
            }
            if (platform::identityString(item) != entry.identity)
                throw ServiceError(
                    "A remaining selected item was replaced. It has been left untouched.");
        } else if (errno != ENOENT) {
            throw ServiceError("A remaining selected item is unavailable: " + entry.source);
        }
    }
}

void Grouping::createStaging() {
    checkParent();
    const std::string name = StagingName::group(job_.id.text());
    // mkdirat fails when the name exists, so a folder that is already there is not adopted as
    // staging.
    if (::mkdirat(parent_.get(), name.c_str(), 0777) != 0)
        throw ServiceError("Cannot create the new folder");
    const auto identity = itemIdentity(name);
    if (!identity)
        throw ServiceError("Cannot create the new folder");
    journal_.staging = name;
    journal_.stagingIdentity = identity;
    // The parent is flushed before the journal names the staging folder, so a saved journal does
    // not point to a folder that a power loss could erase.
    if (::fsync(parent_.get()) != 0)
        throw ServiceError("Cannot save the new folder");
    save();
}

void Grouping::moveItems() {
    // A vanished staging folder gives nullopt, which differs from the recorded identity, so
    // absence stops the run just as a replacement does.
    if (itemIdentity(*journal_.staging) != journal_.stagingIdentity)
        throw ServiceError("The staging folder changed. Recovery stopped safely.");
    // Tested before anything moves, so that a group that could not be published leaves the items
    // where they are.
    if (itemIdentity(journal_.name))
        throw ServiceError("The new folder name is occupied. Rename that item, then retry.");
    for (auto& entry : journal_.entries) {
        checkParent();
        const std::string staged =
            PathText::appending(stagingPath(), PathText::lastComponent(entry.source));
        // Built even for an item already recorded, because the branch for finished items needs its
        // treeFingerprint.
        NativeTransfer transfer =
            nestedTransfer(itemMoveJob(entry), folder_ + "/moves",
                           "A grouping destination is occupied. Items have been "
                           "left untouched.");
        std::vector<std::string> warnings;
        FilePair result;
        if (::access(recordPath(entry.childID).c_str(), F_OK) != 0) {
            struct stat item {};
            // Checked again here because the moves of earlier items may have taken long since
            // checkPlan.
            if (::lstat(entry.source.c_str(), &item) == 0 &&
                platform::identityString(item) != entry.identity)
                throw ServiceError("A selected item was replaced. It has been left untouched.");
            const Job moved = transfer.run();
            if (moved.results.empty())
                throw ServiceError(incomplete);
            result = moved.results.front();
            // From this write on, a later run takes the other branch and verifies the staged item
            // instead of moving it.
            writeResult(result, entry.childID);
            warnings = moved.warnings;
        } else {
            result = readResult(entry.childID);
            // A record counts only if it names this source and this staged path and its
            // fingerprint still fits what lies there. The signature's presence is tested before it
            // is dereferenced.
            if (result.source != entry.source || result.destination != staged ||
                !result.destinationSignature ||
                *result.destinationSignature != transfer.treeFingerprint(staged))
                throw ServiceError("A staged item changed. It has been left untouched.");
        }
        entry.result = result;
        nested::addWarnings(journal_.warnings, warnings);
        ++progress_.items;
        progress_.warnings = journal_.warnings;
        if (pace_.due())
            emit_(WorkerEvent::progress(progress_));
        if (observer_)
            observer_("group-moved");
    }
    // Set once every entry has a result. After this save a later run skips both the moves and the
    // source checks in checkPlan.
    journal_.phase = "publishing";
    save();
}

Job Grouping::publishAndFinish() {
    checkParent();
    NativeTransfer transfer =
        nestedTransfer(publicationJob(), folder_ + "/publication",
                       "The new folder name is occupied. Items have been left "
                       "untouched.");
    // An earlier run published the folder and saved that fact, so nothing is renamed again: the
    // folder and each item in it are proved unchanged, then the job is reported as finished.
    if (journal_.finalResults && journal_.finalIdentity) {
        if (itemIdentity(journal_.name) != journal_.finalIdentity)
            throw ServiceError(
                "The grouped folder changed or disappeared. Recovery stopped safely.");
        for (const auto& pair : *journal_.finalResults)
            if (!pair.destinationSignature ||
                *pair.destinationSignature != transfer.treeFingerprint(pair.destination))
                throw ServiceError("A grouped item changed. It has been left untouched.");
    } else {
        if (!journal_.publicationID) {
            // Identities show how far an earlier run came. With a staging identity of 5:42,
            // finding 5:42 under the staging name means the rename is still due; finding it under
            // the final name means it is done; neither stops the run.
            if (itemIdentity(*journal_.staging) == journal_.stagingIdentity) {
                if (itemIdentity(journal_.name))
                    throw ServiceError(
                        "The new folder name is occupied. Rename that item, then retry.");
                // The name was free a moment ago but can be taken in between, so the rename itself
                // must also refuse to replace.
                if (platform::renameExclusive(parent_.get(), journal_.staging->c_str(),
                                              parent_.get(), journal_.name.c_str(),
                                              platform::RenameMode::noReplace) != 0)
                    throw ServiceError(
                        "Cannot publish the new folder. Retry after resolving the conflict.");
                if (::fsync(parent_.get()) != 0)
                    throw ServiceError("Cannot save the new folder");
            } else if (itemIdentity(journal_.name) != journal_.stagingIdentity) {
                throw ServiceError(
                    "The grouped folder changed or disappeared. Recovery stopped safely.");
            }
        } else {
            // An absent staging folder is no error here: an earlier run may have renamed it and
            // stopped before saving, and the nested rename then continues under the same
            // publication id.
            const auto staging = itemIdentity(*journal_.staging);
            if (staging && staging != journal_.stagingIdentity)
                throw ServiceError("The staging folder changed. Recovery stopped safely.");
            // The engine refuses a taken name on its own; while the staging folder still waits,
            // that is the new name's conflict.
            if (staging && itemIdentity(journal_.name))
                throw ServiceError(
                    "The new folder name is occupied. Items have been left untouched.");
            const Job published = transfer.run();
            nested::addWarnings(journal_.warnings, published.warnings);
        }
        const auto identity = itemIdentity(journal_.name);
        if (!identity)
            throw ServiceError(incomplete);
        journal_.finalIdentity = identity;
        std::vector<FilePair> results;
        for (const auto& entry : journal_.entries) {
            // Pairs lead from the original path to the final one, leaving staging out:
            // /home/u/a.txt grouped into Trip ends as /home/u/Trip/a.txt.
            FilePair pair = transfer.resultPair(
                entry.source,
                PathText::appending(finalPath(), PathText::lastComponent(entry.source)));
            pair.sourceParentIdentity = nested::folderIdentity(journal_.parentIdentity);
            pair.destinationParentIdentity = nested::folderIdentity(*identity);
            results.push_back(std::move(pair));
        }
        journal_.finalResults = std::move(results);
        // Saved before the completed event goes out, so a run that stops in between is followed by
        // one that verifies the results and reports them.
        journal_.phase = "completed";
        save();
        if (observer_)
            observer_("group-published");
    }
    Job finished = progress_;
    // Set from the entries because a run that resumed after the moves still has zero items in
    // progress_.
    finished.items = std::int64_t(journal_.entries.size());
    finished.groupedFolder = finalPath();
    finished.groupedFolderIdentity = journal_.finalIdentity;
    if (!journal_.finalResults)
        throw ServiceError(incomplete);
    finished.results = *journal_.finalResults;
    finished.warnings = journal_.warnings;
    finished.state = JobState::completed;
    WorkerEvent completed(EventKind::completed);
    completed.job = finished;
    emit_(completed);
    return finished;
}

Job Grouping::run() {
    FileSelection::validateBindings(job_);
    FileSelection::validateBoundParents(job_);
    FileSelection::validateBoundDestination(job_);
    JobOutputBudget::validate(job_);
    // Stays in scope until run returns, so it covers the reading and writing of the journal as
    // well as the nested jobs.
    WorkerJobLease lease(root_, job_.id);
    MutationSafety::validate(job_.sources, root_);
    openParent();
    const std::string journalPath = folder_ + "/" + GroupSelection::journalName;
    if (recovery::existsFollowing(journalPath))
        journal_ = json::decode<GroupSelection::Journal>(recovery::readWhole(journalPath));
    else
        newJournal();
    checkPlan();
    // The child and publication ids are on disk before the staging folder exists, so a retry after
    // any later stop reuses them.
    save();
    if (!journal_.staging)
        createStaging();
    // A journal that names a staging folder without its identity cannot prove which folder that
    // was, and later steps dereference both.
    if (!journal_.stagingIdentity)
        throw ServiceError(incomplete);
    progress_ = job_;
    progress_.state = JobState::running;
    progress_.items = 0;
    progress_.totalItems = std::int64_t(journal_.entries.size());
    progress_.results.clear();
    progress_.warnings = journal_.warnings;
    if (journal_.phase == "moving")
        moveItems();
    return publishAndFinish();
}

} // namespace

Job GroupSelection::apply(const Job& job, const std::string& root, const NativeTransfer::Emit& emit,
                          const NativeTransfer::Options& options) {
    // The observer goes in twice: Grouping reports its own steps to it, and the wrapped file
    // system reports the renames, since the nested transfers are given no observer.
    return Grouping(job, root, emit, options.observer,
                    TransferFileSystem::reportingRenames(options.fileSystem, options.observer))
        .run();
}

} // namespace ferrowin
