// The deletion job: checks, lease, the recovery plan written once, the contents record of the
// selected folders captured, sealed and verified again, the selection re-checked, then the
// removal walk (NativeDeletionWalk.cpp) and the completion event.

#include "Deletion/NativeDeletion.hpp"

#include "Deletion/NativeDeletionRun.hpp"
#include "Model/ServiceError.hpp"
#include "Model/WorkerJobLease.hpp"
#include "Platform/Crypto/Crypto.hpp"
#include "Platform/FileSystem/ItemStrings.hpp"
#include "Platform/FileSystem/RecordFile.hpp"
#include "Platform/Trash/Trash.hpp"
#include "Platform/UserFolders/HomeFolder.hpp"
#include "Protocol/JobOutputBudget.hpp"
#include "Publication/AtomicReplacementCleanup.hpp"
#include "Publication/Checkpoint.hpp"
#include "Publication/MutationSafety.hpp"
#include "Selection/FileSelection.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ferrowin {
namespace deletion {
namespace {

// The content of deletion.json. recordsTree tells a resumed run whether a contents record belongs
// to the plan and has to be opened; readPlan refuses a version other than 2.
struct Plan {
    std::int64_t version = 2;
    std::vector<Entry> entries;
    bool recordsTree = false;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("version", &Plan::version),
                          json::field("entries", &Plan::entries),
                          json::field("recordsTree", &Plan::recordsTree)};
    }
};

// The plan as the binding hashes it: keys sorted, slashes escaped.
struct BindingEntry {
    // The Trash record's path and identity are left out here, so they have no influence on the
    // binding.
    std::string identity;
    std::string parentIdentity;
    std::string path;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("identity", &BindingEntry::identity),
                          json::field("parentIdentity", &BindingEntry::parentIdentity),
                          json::field("path", &BindingEntry::path)};
    }
};

// binding() sets the entries alone, so recordsTree and version enter the hash as the constants
// given here. Another default, field name or extra field would give a job already begun a
// different binding.
struct BindingPlan {
    std::vector<BindingEntry> entries;
    bool recordsTree = true;
    std::int64_t version = 2;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("entries", &BindingPlan::entries),
                          json::field("recordsTree", &BindingPlan::recordsTree),
                          json::field("version", &BindingPlan::version)};
    }
};

// Wall-clock seconds since the epoch for the job's updated stamp; the spacing of progress events
// uses the steady clock, which clock changes cannot move.
double now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// lstat does not follow links, so even a dangling link at the plan's path counts as a plan and is
// not written over.
bool exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// The plan names a Trash item's record with the item, so that the record goes with it, also
// when a run is cut off between the two.
void recordTrashRecord(Entry& entry) {
    const auto record = platform::trashRecordPath(
        entry.path,
        platform::homeTrash(platform::homeFolder(), platform::xdgFolder("XDG_DATA_HOME")));
    // Without a record path, without a record or with something other than a regular file there,
    // both fields stay empty and removeTrashRecord does nothing for this entry.
    ItemStatus status;
    if (!record || statusAt(AT_FDCWD, record->c_str(), status) != 0 ||
        !S_ISREG(status.info.st_mode))
        return;
    entry.trashRecord = *record;
    // With its birth time: a record made since may have the removed one's inode number.
    entry.trashRecordIdentity = status.contents();
}

} // namespace

// For example, failure("notes.txt", ENOENT) gives "notes.txt: No such file or directory".
std::string failure(const std::string& subject, int code) {
    return subject + ": " + std::strerror(code);
}

// The parameters job and root are moved from first, so checkpoint_ has to be built from the
// members. The two callbacks are kept as references and must outlive the run.
DeletionRun::DeletionRun(Job job, std::string root, const NativeDeletion::Emit& emit,
                         const NativeDeletion::Callback& afterRemoval)
    : job_(std::move(job)), root_(std::move(root)), checkpoint_(root_ + "/" + job_.id.text()),
      emit_(emit), afterRemoval_(afterRemoval) {}

// No selected item is removed before the removeEntry loop near the end, so a throw up to there
// costs recovery files at most. A throw inside the loop leaves the plan on disk, and the next run
// resumes from it.
Job DeletionRun::run() {
    JobOutputBudget::validate(job_);
    FileSelection::validateBindings(job_);
    FileSelection::validateBoundParents(job_);
    FileSelection::validateDestructiveSources(job_);
    // A local, so the lease is held until run returns or throws, and it is taken before the plan
    // is looked for: reading or writing the plan and the whole walk fall inside it.
    WorkerJobLease lease(root_, job_.id);
    MutationSafety::validate(job_.sources, root_);
    const std::string planPath = checkpoint_ + "/deletion.json";
    const std::string recordPath = checkpoint_ + "/" + DeletionTreeManifest::fileName;
    if (exists(planPath)) {
        const auto bytes = AtomicReplacementCleanup::read(planPath);
        readPlan(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        // binding() hashes entries_, so the record can be opened only after readPlan has filled
        // them.
        if (recordsTree_)
            manifest_ = std::make_unique<DeletionTreeManifest>(recordPath, binding(), false);
        std::vector<std::string> paths;
        for (const auto& entry : entries_)
            paths.push_back(entry.path);
        // The order counts too: a plan for a, b does not match a job whose sources are b, a.
        if (paths != job_.sources)
            throw ServiceError("The deletion recovery plan does not match this operation");
    } else {
        writePlan(planPath, recordPath);
    }
    // Needed for both branches: a stored plan may be long out of date, and a new one was synced to
    // disk while the items stayed open to change.
    validateSelection();

    job_.state = JobState::running;
    job_.totalItems = 0;
    job_.results.clear();
    // validateRecorded uses this set to tell a selected item from something found inside a
    // selected folder.
    for (const auto& entry : entries_)
        roots_.insert(entry.path);
    progress(true);
    // These jobs go without a contents record, because removing a folder with AT_REMOVEDIR fails
    // by itself when the folder is not empty.
    const bool emptyFolders = job_.removeEmptyFolder == true;
    if (!emptyFolders) {
        if (manifest_) {
            // Read before seal(), or a new record would look like an old one and miss its second
            // pass. A new record gets two inspections, one on each side of the seal; a record
            // sealed by an earlier run gets one.
            const bool wasSealed = manifest_->sealed();
            inspectTrees();
            manifest_->seal();
            if (!wasSealed)
                inspectTrees();
        } else {
            // Reached when the plan has no contents record. Plain files and links pass; a folder
            // still present makes inspectTrees throw.
            inspectTrees();
        }
        // Inspecting large trees takes time, so the selected names are proved once more before the
        // first removal.
        validateSelection();
    }
    for (const auto& entry : entries_)
        removeEntry(entry);

    job_.state = JobState::completed;
    job_.updated = now();
    WorkerEvent completed(EventKind::completed);
    completed.job = job_;
    emit_(completed);
    return job_;
}

void DeletionRun::readPlan(const std::string& bytes) {
    try {
        // A plan is an object with a version, while older runs stored the bare array of entries.
        // The array fails this decode with a JsonError and is decoded in the handler; bytes that
        // fit neither form throw from there.
        Plan plan = json::decode<Plan>(bytes);
        if (plan.version != 2)
            throw ServiceError(
                "The deletion recovery version is unsupported. Remaining items have been kept.");
        entries_ = std::move(plan.entries);
        recordsTree_ = plan.recordsTree;
    } catch (const json::JsonError&) {
        entries_ = json::decode<std::vector<Entry>>(bytes);
        recordsTree_ = false;
    }
}

void DeletionRun::writePlan(const std::string& planPath, const std::string& recordPath) {
    // The set drops repeated paths: a, b, a gives 2 against 3 sources and is refused. The
    // comparison is by exact text.
    const std::set<std::string> unique(job_.sources.begin(), job_.sources.end());
    if (job_.sources.empty() || unique.size() != job_.sources.size())
        throw ServiceError("Select unique items to delete");
    bool needsRecord = false;
    for (const auto& source : job_.sources)
        entries_.push_back(buildEntry(source, needsRecord));
    // The record is made before the plan is written, so a plan with recordsTree set does not reach
    // the disk ahead of its record. A run cut off between the two finds no plan and comes back
    // here, where the record can be reused.
    if (needsRecord) {
        manifest_ = DeletionTreeManifest::createOrReuse(recordPath, binding());
        recordsTree_ = true;
    }
    const Plan plan{2, entries_, recordsTree_};
    if (const int error = platform::writeRecordFile(planPath, json::encode(plan, true)))
        throw ServiceError(failure("Recovery information", error));
    // Three syncs from the inside out: the plan's bytes, the checkpoint folder that holds its
    // name, and the root that holds the checkpoint folder's name. Without the outer two a power
    // loss could take the names away.
    sync(planPath);
    sync(checkpoint_);
    sync(root_);
}

Entry DeletionRun::buildEntry(const std::string& path, bool& needsRecord) {
    FileSelection::validateBoundParent(path, job_);
    const auto folder = parent(path);
    const std::string name = Checkpoint::lastComponent(path);
    struct stat holder {
    }, item{};
    // Both statuses come through the one open descriptor, so the item's identity and the parent's
    // belong together even if the path is renamed meanwhile.
    if (::fstat(folder.get(), &holder) != 0 ||
        ::fstatat(folder.get(), name.c_str(), &item, AT_SYMLINK_NOFOLLOW) != 0)
        throw ServiceError(failure(name, errno));
    FileSelection::validateBoundInfo(item, path, job_);
    // Set but not reset, so one folder anywhere in the selection is enough to need the record.
    if (S_ISDIR(item.st_mode) && job_.removeEmptyFolder != true)
        needsRecord = true;
    const std::string parentIdentity = platform::identityString(holder);
    if (const auto recorded = FileSelection::selectedSourceParent(job_, path);
        recorded && *recorded != parentIdentity)
        throw ServiceError("A selected item's parent folder changed");
    const std::string identity = platform::identityString(item);
    Entry entry{path, identity, parentIdentity, {}, {}};
    recordTrashRecord(entry);
    // Applies to paths the job lists; a path without a recorded identity passes.
    if (job_.deletionIdentities)
        if (const auto created = job_.deletionIdentities->find(path);
            created != job_.deletionIdentities->end() && created->second != identity)
            throw ServiceError("A created item was replaced. It has been left untouched.");
    return entry;
}

std::string DeletionRun::binding() const {
    BindingPlan plan;
    for (const auto& entry : entries_)
        plan.entries.push_back({entry.identity, entry.parentIdentity, entry.path});
    // The text keeps the entries in plan order, so a reordered plan hashes differently. The job's
    // id in front keeps equal selections of two jobs apart.
    const std::string text = json::encode(plan, true);
    const auto digest =
        platform::sha256({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    return job_.id.text() + ":" + platform::lowerHex(digest);
}

void DeletionRun::validateSelection() {
    for (const auto& entry : entries_) {
        const std::string name = Checkpoint::lastComponent(entry.path);
        struct stat item {};
        if (::lstat(entry.path.c_str(), &item) != 0) {
            // A missing item is accepted because an earlier run may have removed it already;
            // removeEntry then deals with what is left of its Trash record.
            if (errno == ENOENT)
                continue;
            throw ServiceError(failure(name, errno));
        }
        if (platform::identityString(item) != entry.identity)
            throw ServiceError("A selected item was replaced. It has been left untouched.");
        FileSelection::validateBoundInfo(item, entry.path, job_);
        if (job_.deletionIdentities)
            if (const auto created = job_.deletionIdentities->find(entry.path);
                created != job_.deletionIdentities->end() && created->second != entry.identity)
                throw ServiceError("A created item was replaced. It has been left untouched.");
        const auto folder = parent(entry.path);
        struct stat holder {};
        if (::fstat(folder.get(), &holder) != 0 ||
            platform::identityString(holder) != entry.parentIdentity)
            throw ServiceError("A selected item's parent folder changed. Deletion stopped safely.");
    }
}

void DeletionRun::inspectTrees() {
    for (const auto& entry : entries_) {
        struct stat item {};
        if (::lstat(entry.path.c_str(), &item) != 0) {
            if (errno == ENOENT)
                continue;
            throw ServiceError(failure(Checkpoint::lastComponent(entry.path), errno));
        }
        if (!S_ISDIR(item.st_mode))
            continue;
        if (!manifest_)
            throw ServiceError("This older interrupted deletion has no recorded folder contents. "
                               "Remaining items have been kept. Select them again to continue.");
        // The first callback keeps progress events coming during a long inspection, within the
        // limit set in progress().
        manifest_->inspectTree(
            entry.path, entry.identity, entry.parentIdentity, [this] { progress(false); }, [] {});
    }
}

void DeletionRun::progress(bool force) {
    const auto at = std::chrono::steady_clock::now();
    // min() marks that no event has gone out. It has to be tested before the subtraction, which
    // would overflow with it. After an event at 0 ms, an unforced call at 150 ms is dropped and
    // one at 151 ms is sent.
    if (!force && lastProgress_ != std::chrono::steady_clock::time_point::min() &&
        at - lastProgress_ <= std::chrono::milliseconds(150))
        return;
    lastProgress_ = at;
    job_.updated = now();
    emit_(WorkerEvent::progress(job_));
}

void DeletionRun::sync(const std::string& path) const {
    // A read-only descriptor is enough for fsync, and folders cannot be opened for writing, so one
    // function serves both.
    const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd || ::fsync(fd.get()) != 0)
        throw ServiceError(failure("Recovery information", errno));
}

platform::UniqueFd DeletionRun::parent(const std::string& path) const {
    // The descriptor does not prove which folder was opened; buildEntry, validateSelection and
    // removeEntry compare its identity themselves.
    platform::UniqueFd fd(
        ::open(Checkpoint::parentPath(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        throw ServiceError(failure(Checkpoint::lastComponent(path), errno));
    return fd;
}

} // namespace deletion

Job NativeDeletion::apply(Job job, const std::string& root, const Emit& emit,
                          const Callback& afterRemoval) {
    // The run object ends with this expression, so its references to the callbacks do not outlive
    // the caller's arguments.
    return deletion::DeletionRun(std::move(job), root, emit, afterRemoval).run();
}

} // namespace ferrowin
