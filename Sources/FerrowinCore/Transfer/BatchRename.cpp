// Apply of a batch rename: the guards, a new plan or the journal of an earlier run, the checks
// every run makes, and the hand-over to the staged steps (or, for a journal without steps, the
// two phases through temporary names carried out here).

#include "Transfer/BatchRename.hpp"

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
#include "Selection/FileSelection.hpp"
#include "Text/Unicode.hpp"
#include "Transfer/BatchRenameTransfer.hpp"
#include "Transfer/NestedProgress.hpp"
#include "Transfer/RecoveryRecords.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

namespace ferrowin {
namespace {

// What a later run needs to resume: which items go where, which folders they live in and how far
// the work got. Without steps, the phase runs from "staging" through "publishing" to "completed",
// and withoutSteps uses it to decide whether the first loop is still due.
struct Journal {
    std::string phase;
    std::vector<RenameEntry> entries;
    std::map<std::string, std::string> parentIdentities; // folder → "<device>:<inode>"
    // Absent and empty mean different things: absent sends the job to withoutSteps, while plan
    // always sets a value, so a freshly planned job takes the staged route. When filled by plan it
    // holds one step per entry, matched by index, so neither list may be reordered alone.
    std::optional<std::vector<BatchRenameTransfer::Step>> steps;

    // These strings are the keys in the saved journal; changing one breaks the match with journals
    // already on disk.
    static constexpr auto jsonFields() {
        using J = Journal;
        return std::tuple{json::field("phase", &J::phase), json::field("entries", &J::entries),
                          json::field("parentIdentities", &J::parentIdentities),
                          json::field("steps", &J::steps)};
    }
};

// The first two ":"-separated parts of a recorded identity.
std::string twoParts(const std::string& identity) {
    return FileSelection::shortIdentity(identity);
}

// Carries one rename job from its journal to its result. The order of calls matters: load, or plan
// if load finds nothing, then checkRecorded, then save, and only then may items be moved. It keeps
// references to the job, the root and the emitter, so all three must outlive it.
class Apply {
public:
    Apply(const Job& job, const std::string& root, const NativeTransfer::Emit& emit)
        : job_(job), root_(root), folder_(root + "/" + job.id.text()), emit_(emit) {}

    Journal& journal() { return journal_; }
    const std::string& folder() const { return folder_; }

    // False means only that no journal exists and a plan has to be made. A journal that is found
    // replaces planning altogether, because an interrupted run may already have moved items, and
    // plan insists on finding each one under its old name.
    bool load() {
        const std::string path = folder_ + "/" + BatchRename::journalName;
        if (!recovery::existsFollowing(path))
            return false;
        journal_ = json::decode<Journal>(recovery::readWhole(path));
        return true;
    }
    void plan();
    void checkRecorded() const;
    // The flushes go outwards: the file's content, then the folder that holds its name, then the
    // root that holds the folder's name. Leaving one out could let a power loss take the journal
    // away after items have already been renamed.
    void save() const {
        recovery::writeAtomically(folder_ + "/" + BatchRename::journalName,
                                  json::encode(journal_, false));
        synchronize(folder_ + "/" + BatchRename::journalName, false);
        synchronize(folder_, true);
        synchronize(root_, true);
    }
    Job withoutSteps();

private:
    static void synchronize(const std::string& path, bool directory) {
        recovery::flush(path, directory, "Cannot open rename recovery information",
                        "Cannot save rename recovery information");
    }
    void checkSelection(const std::vector<RenameEntry>& changed) const;
    void checkPlanShape(const std::vector<RenameEntry>& changed) const;
    void move(const std::string& from, const std::string& to, const std::string& expected) const;
    FilePair resultPair(const RenameEntry& entry) const;
    void progress(const Job& working);

    const Job& job_;
    const std::string& root_;
    std::string folder_;
    const NativeTransfer::Emit& emit_;
    Journal journal_;
    nested::ProgressPace pace_;
};

// With recorded identities, the plan must rename exactly the selected items as they were seen.
void Apply::checkSelection(const std::vector<RenameEntry>& changed) const {
    // A job without recorded identities has nothing to compare with, so it relies on the checks in
    // plan alone.
    if (!job_.sourceIdentities)
        return;
    constexpr const char* mismatch =
        "The rename preview does not match the selected items. Select them again.";
    // Comparing sets ignores order and repeats; checkPlanShape catches repeated sources
    // afterwards. Since plan passes only entries that change something, a selected item whose name
    // would stay the same counts as missing here and the plan is refused.
    std::set<std::string> sources;
    for (const auto& entry : changed)
        sources.insert(entry.source);
    if (sources != std::set<std::string>(job_.sources.begin(), job_.sources.end()))
        throw ServiceError(mismatch);
    for (const auto& entry : changed) {
        // Each entry carries the identity in two lengths and both must agree with the record. For
        // a recorded "16:420:9", entryIdentity must be that whole text and identity must be
        // "16:420".
        const auto recorded = job_.sourceIdentities->find(entry.source);
        if (recorded == job_.sourceIdentities->end() || entry.entryIdentity != recorded->second ||
            twoParts(recorded->second) != entry.identity)
            throw ServiceError(mismatch);
    }
    // Only after the whole plan agrees with the job in memory is the disk consulted. lstat
    // examines a selected symbolic link itself rather than the item it points to.
    for (const auto& entry : changed) {
        FileSelection::validateBoundParent(entry.source, job_);
        if (job_.sourceIdentities->contains(entry.source)) {
            struct stat status {};
            if (::lstat(entry.source.c_str(), &status) != 0)
                throw ServiceError(
                    "The selected item is no longer available. Select it again.\nItem: " +
                    entry.source);
            FileSelection::validateBoundInfo(status, entry.source, job_);
        }
    }
}

void Apply::checkPlanShape(const std::vector<RenameEntry>& changed) const {
    // An empty plan is refused as well, which is also where a job without any rename entries ends
    // when it has no recorded identities.
    const auto invalid = [] { return ServiceError("The rename plan is invalid"); };
    if (changed.empty() || changed.size() > BatchRename::maximumItems)
        throw invalid();
    std::set<std::string> sources, destinations;
    for (const auto& entry : changed) {
        const auto name = PathText::lastComponent(entry.destination);
        // Source and destination must share a folder because move opens a single folder and
        // renames within it. The name is measured twice since the limits differ: a hundred
        // composed "é" are 100 UTF-16 units but 200 bytes in UTF-8.
        if (entry.issue ||
            PathText::deletingLastComponent(entry.destination) !=
                PathText::deletingLastComponent(entry.source) ||
            !ConflictNames::valid(name) ||
            text::utf16Length(name) > ConflictNames::maximumNameUnits ||
            name.size() > ConflictNames::maximumNameBytes)
            throw invalid();
        // Paths are compared in composed form, so "é" as one character and "e" followed by a
        // combining accent count as the same name. Two entries differing only in that way would
        // collide on a volume that treats the spellings as equal.
        if (!sources.insert(text::nfc(entry.source)).second ||
            !destinations.insert(text::nfc(entry.destination)).second)
            throw invalid();
    }
    // Staging the folder first would leave every item inside it unreachable by its path.
    if (const auto nested = BatchRename::nestedPair(changed))
        throw ServiceError(BatchRename::nestedMessage(nested->first, nested->second));
}

// Builds the journal in memory and renames nothing; the caller saves it before the first move.
// Every entry is checked against the disk first, so a single stale item rejects the whole batch
// while all names are still untouched.
void Apply::plan() {
    std::vector<RenameEntry> changed;
    for (const auto& entry : job_.renameEntries.value_or(std::vector<RenameEntry>{}))
        if (BatchRename::changes(entry))
            changed.push_back(entry);
    checkSelection(changed);
    checkPlanShape(changed);
    std::set<std::string> sources;
    for (const auto& entry : changed)
        sources.insert(entry.source);
    // The steps are set to an empty list rather than left absent, which both selects the staged
    // route and allows the push_back at the end.
    journal_ = Journal{"staging", {}, {}, std::vector<BatchRenameTransfer::Step>{}};
    for (const auto& entry : changed) {
        if (nested::identityAt(entry.source) != entry.identity)
            throw ServiceError("A selected item changed. Preview the names again.");
        // An existing destination is accepted in two cases. It may be the source of another entry,
        // as when a and b swap names, since that item moves away too. Or it may be the same item,
        // as when "a.txt" becomes "A.txt" on a volume that ignores case.
        if (const auto there = nested::identityAt(entry.destination);
            there && !sources.contains(entry.destination) && *there != entry.identity)
            throw ServiceError("A destination is occupied. Preview the names again.");
        const std::string folder = PathText::deletingLastComponent(entry.source);
        struct stat status {};
        if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
            throw ServiceError("The folder is unavailable");
        // The journal keeps the full identity of the folder, while the entry holds the form made
        // by folderIdentity, so the value is converted before comparing. Entries in the same
        // folder share one record.
        const std::string identity = platform::identityString(status);
        if (entry.parentIdentity && *entry.parentIdentity != nested::folderIdentity(identity))
            throw ServiceError("The selected containing folder changed. Items have been kept. "
                               "Refresh the folder before renaming.\nFolder: " +
                               folder);
        journal_.parentIdentities[folder] = identity;
    }
    journal_.entries = std::move(changed);
    // The random ids are saved with the journal, so a resumed run works with the same ids instead
    // of drawing new ones.
    for (std::size_t i = 0; i < journal_.entries.size(); ++i)
        journal_.steps->push_back({Uuid::random(), Uuid::random()});
}

// Runs for new and loaded journals alike. It compares folders on disk and the journal with the
// job, but does not look for the items, since after an interruption they may be under their old,
// temporary or new names.
void Apply::checkRecorded() const {
    for (const auto& [folder, identity] : journal_.parentIdentities) {
        struct stat status {};
        if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
            platform::identityString(status) != identity)
            throw ServiceError("The folder changed during renaming. Recovery stopped safely.");
    }
    if (job_.sourceIdentities) {
        std::set<std::string> sources;
        bool same = true;
        for (const auto& entry : journal_.entries) {
            sources.insert(entry.source);
            // A source without a recorded identity passes only if its entry has none either,
            // because the missing record is compared as an empty optional.
            const auto recorded = job_.sourceIdentities->find(entry.source);
            same = same && entry.entryIdentity == (recorded == job_.sourceIdentities->end()
                                                       ? std::nullopt
                                                       : std::optional(recorded->second));
        }
        if (!same || sources != std::set<std::string>(job_.sources.begin(), job_.sources.end()))
            throw ServiceError("The rename recovery plan does not match the saved file selection. "
                               "Items have been kept.");
    }
    // Collects the folder identity the job expects for each source that changes. emplace refuses a
    // key it already has, which is how a repeated source shows up; entries without a folder
    // identity are left out and not checked below.
    std::map<std::string, std::string> folders;
    for (const auto& entry : job_.renameEntries.value_or(std::vector<RenameEntry>{}))
        if (BatchRename::changes(entry) && entry.parentIdentity &&
            !folders.emplace(entry.source, *entry.parentIdentity).second)
            throw ServiceError("The rename plan contains a repeated source");
    if (folders.empty())
        return;
    for (const auto& entry : journal_.entries) {
        const auto expected = folders.find(entry.source);
        if (expected == folders.end())
            continue;
        const auto recorded =
            journal_.parentIdentities.find(PathText::deletingLastComponent(entry.source));
        // All three places must agree: the journal's copy of the entry, the presence of a folder
        // record, and that record reduced to the form the job uses.
        if (entry.parentIdentity != expected->second ||
            recorded == journal_.parentIdentities.end() ||
            nested::folderIdentity(recorded->second) != expected->second)
            throw ServiceError("The rename recovery plan does not match the selected containing "
                               "folders. Items have been kept.");
    }
}

// One exclusive rename inside the item's folder, pinned by a descriptor and re-identified.
void Apply::move(const std::string& from, const std::string& to,
                 const std::string& expected) const {
    const std::string folder = PathText::deletingLastComponent(from);
    // The check and the rename both go through this descriptor, so replacing the folder's path in
    // the meantime cannot redirect the rename to another folder. Only the last component of the
    // target path is used, hence both names must belong to this folder.
    platform::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        throw ServiceError("The folder is unavailable");
    struct stat status {};
    const auto recorded = journal_.parentIdentities.find(folder);
    if (::fstat(fd.get(), &status) != 0 || recorded == journal_.parentIdentities.end() ||
        platform::identityString(status) != recorded->second)
        throw ServiceError("The folder changed during renaming");
    const std::string fromName(PathText::lastComponent(from)), toName(PathText::lastComponent(to));
    // A symbolic link is identified as itself, not followed, because the rename moves the link.
    if (::fstatat(fd.get(), fromName.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        platform::identityString(status) != expected)
        throw ServiceError("An item changed during renaming. It has been left untouched.");
    // A name that has been taken since planning makes the rename fail instead of overwriting the
    // item there.
    if (platform::renameExclusive(fd.get(), fromName.c_str(), fd.get(), toName.c_str(),
                                  platform::RenameMode::noReplace) != 0)
        throw ServiceError("Cannot rename to " + toName + ": " + std::strerror(errno) +
                           ". Resolve the conflict and retry this operation.");
    ::fsync(fd.get());
}

// Built from the journal alone, so an item published by an earlier run gets the same result as one
// moved now. Both parent identities are equal because a rename never leaves its folder.
FilePair Apply::resultPair(const RenameEntry& entry) const {
    FilePair pair(entry.source, entry.destination);
    pair.destinationSignature = entry.identity;
    if (const auto found =
            journal_.parentIdentities.find(PathText::deletingLastComponent(entry.source));
        found != journal_.parentIdentities.end())
        pair.sourceParentIdentity = pair.destinationParentIdentity =
            nested::folderIdentity(found->second);
    return pair;
}

// Paced; the results gathered so far arrive with the completed job.
void Apply::progress(const Job& working) {
    if (pace_.due())
        emit_(WorkerEvent::progress(working));
}

// A journal without steps: both phases by exclusive renames through the temporary names.
Job Apply::withoutSteps() {
    // Every item goes to a temporary name before any takes its final one, which is what makes a
    // swap possible: a to t0, b to t1, then t0 to b and t1 to a. Results start empty and are
    // rebuilt for all entries, so a resumed run does not report an item twice.
    Job working = job_;
    working.state = JobState::running;
    working.totalItems = std::int64_t(journal_.entries.size());
    working.items = 0;
    working.results.clear();
    working.warnings.clear();
    working.renameEntries.reset();
    const auto& entries = journal_.entries;
    if (journal_.phase == "staging") {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::string temporary = BatchRename::temporary(job_, entries[i], i);
            // An item already found under its temporary name was moved before an interruption and
            // is skipped. The index is part of the call, so entries must keep their saved order.
            if (nested::identityAt(temporary) != entries[i].identity)
                move(entries[i].source, temporary, entries[i].identity);
            progress(working);
        }
        // Saved between the loops so that a resumed run does not stage again; it would then look
        // for already published items under their old names and stop.
        journal_.phase = "publishing";
        save();
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string temporary = BatchRename::temporary(job_, entries[i], i);
        // An item is either still under its temporary name and gets moved, or already at its
        // destination from an earlier run and is only counted. Found at neither place, it ends the
        // run with an error.
        if (nested::identityAt(temporary) == entries[i].identity)
            move(temporary, entries[i].destination, entries[i].identity);
        else if (nested::identityAt(entries[i].destination) != entries[i].identity)
            throw ServiceError("A renamed item changed or disappeared. Recovery stopped safely.");
        working.items = std::int64_t(i + 1);
        working.results.push_back(resultPair(entries[i]));
        progress(working);
    }
    // Recorded before the completion is emitted. Should the process end in between, the next run
    // skips staging, finds the items at their destinations and emits the completion again.
    journal_.phase = "completed";
    save();
    working.state = JobState::completed;
    working.warnings.clear();
    WorkerEvent completed(EventKind::completed);
    completed.job = working;
    emit_(completed);
    return working;
}

} // namespace

Job BatchRename::apply(const Job& job, const std::string& root, const NativeTransfer::Emit& emit,
                       const NativeTransfer::Options& options) {
    FileSelection::validateBindings(job);
    FileSelection::validateBoundParents(job);
    JobOutputBudget::validate(job);
    // Held until this function returns, so planning, recovery and all renames happen under the
    // lease.
    WorkerJobLease lease(root, job.id);
    std::vector<std::string> changing;
    for (const auto& entry : job.renameEntries.value_or(std::vector<RenameEntry>{}))
        changing.push_back(entry.source);
    // Both lists are checked because they are only compared with each other when the job has
    // recorded identities. Repeated paths are expected here.
    changing.insert(changing.end(), job.sources.begin(), job.sources.end());
    MutationSafety::validate(changing, root);

    Apply run(job, root, emit);
    if (!run.load())
        run.plan();
    // Checking comes before saving so that a loaded journal that no longer fits is not rewritten,
    // and saving comes before the first rename so that an interruption always leaves a journal to
    // resume from.
    run.checkRecorded();
    run.save();
    Journal& journal = run.journal();
    if (!journal.steps)
        return run.withoutSteps();
    // The entries, folders and steps passed here live in run, which stays alive for the whole
    // call. Each phase change comes back through the callback and is flushed to disk before the
    // callback returns.
    return BatchRenameTransfer::apply(
        job, journal.entries, journal.parentIdentities, *journal.steps, journal.phase, run.folder(),
        [&](const std::string& phase) {
            journal.phase = phase;
            run.save();
        },
        emit, TransferFileSystem::reportingRenames(options.fileSystem, options.observer));
}

} // namespace ferrowin
