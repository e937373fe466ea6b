// Undo and redo of finished operations: every step is a new job through the same queue and
// helpers, which check each item against the identities and versions recorded in the job.
#include "App/OperationUndo.hpp"
#include "App/AppDelegate.hpp"
#include "App/BatchRenameCommands.hpp"
#include "App/BrowserAutomaticRefresh.hpp"
#include "App/BrowserListingController.hpp"
#include "App/BrowserObservation.hpp"
#include "App/ClipboardCommands.hpp"
#include "App/CreationCommands.hpp"
#include "App/DropCommands.hpp"
#include "App/ExternalCommands.hpp"
#include "App/FolderPane.hpp"
#include "App/OpeningCommands.hpp"
#include "App/PropertiesCommands.hpp"
#include "App/SelectionCommands.hpp"
#include "App/TabSet.hpp"
#include "App/TransferCommands.hpp"
#include "App/TrashCommands.hpp"
#include "App/WindowCommands.hpp"

#include "App/BrowserWindow.hpp"
#include "App/MainMenu.hpp"
#include "Model/Localization.hpp"
#include "Model/OperationTitles.hpp"
#include "Selection/FileSelection.hpp"

#include <algorithm>

namespace ferrowin {
namespace {

// copy, move, rename, batchRename, trash, createFolder, createFile, group, restore, link.
constexpr unsigned undoableKinds = 0x29df;

bool undoable(OperationKind kind) {
    // The kind's numeric value is the bit position: 0x29df has bit 5 clear and bit 6 set, so value
    // 5 gives false and value 6 gives true. Renumbering OperationKind therefore requires a new
    // mask.
    return (undoableKinds >> static_cast<unsigned>(kind)) & 1u;
}

bool all(const std::vector<FilePair>& pairs, auto&& test) {
    return std::all_of(pairs.begin(), pairs.end(), test);
}

std::vector<std::string> destinations(const std::vector<FilePair>& pairs) {
    std::vector<std::string> paths;
    for (const auto& pair : pairs)
        paths.push_back(pair.destination);
    return paths;
}

std::string actionName(const Job& job) {
    // The duplicate flag is tested before the kind, so a duplicating job is named for that and not
    // by the general title of its kind.
    if (job.duplicateItems.value_or(false))
        return L("Duplicate");
    switch (job.kind) {
    case OperationKind::batchRename:
        return L("Rename Items");
    case OperationKind::createFolder:
        return L("New Folder");
    case OperationKind::group:
        return L("New Folder with Selection");
    case OperationKind::link:
        return L("Create Links");
    case OperationKind::restore:
        return L("Put Back");
    default:
        return title(job.kind);
    }
}

// The device and inode of an entry identity "<device>:<inode>:<type>".
std::string identityOfEntry(const std::string& entry) {
    // Splits at the colons and joins the first two parts again: "12:345:8" gives "12:345". Empty
    // parts are skipped, and fewer than two remaining parts give an empty string.
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= entry.size()) {
        const auto colon = entry.find(':', start);
        const auto end = colon == std::string::npos ? entry.size() : colon;
        if (end > start)
            parts.push_back(entry.substr(start, end - start));
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    if (parts.size() < 2)
        return {};
    return parts[0] + ":" + parts[1];
}

} // namespace

// Chooses the first undo step for a finished job and registers nothing when the recorded results
// could not support it. An absent registerUndo counts as true. The steps made by undoJob set it to
// false, because they register their own inverse as soon as they are queued.
void OperationUndo::registerFor(const Job& job, BrowserWindow& window) {
    if (!job.registerUndo.value_or(true) || !undoable(job.kind))
        return;
    const auto& results = job.results;
    // std::all_of is true for an empty list, so emptiness needs its own test. One result without a
    // destination signature rules out undo for the whole job.
    if (results.empty() || !all(results, [](const FilePair& p) { return p.destinationSignature; }))
        return;
    if (job.kind == OperationKind::createFile &&
        !all(results, [](const FilePair& p) { return p.createdFileSignature; }))
        return;
    // Undoing these kinds moves the destinations to the trash. That would not bring back an item
    // that was overwritten, so one replaced item is enough to leave the job without undo.
    // undoToTrash also needs the identity tested here.
    if ((job.kind == OperationKind::copy || job.kind == OperationKind::restore) &&
        !all(results, [](const FilePair& p) {
            return p.destinationIdentity && !p.replacedExisting.value_or(false);
        }))
        return;

    const std::string name = actionName(job);
    // The step holds the finished job as the queue keeps it, not a copy of its results: a
    // session's undo stacks would otherwise keep every item of every operation twice.
    std::shared_ptr<const Job> held = lookUpShared(job.id);
    // A job the queue does not hold is copied, so that the step still has results to work on.
    if (!held)
        held = std::make_shared<const Job>(job);
    Handler first;
    switch (job.kind) {
    case OperationKind::copy:
    case OperationKind::restore:
        first = [held, name](OperationUndo& self, BrowserWindow& w) {
            self.undoToTrash(held->results, name, w);
        };
        break;
    case OperationKind::move:
    case OperationKind::rename:
    case OperationKind::trash:
        first = [held](OperationUndo& self, BrowserWindow& w) { self.undo(held->results, w); };
        break;
    case OperationKind::batchRename:
        first = [held](OperationUndo& self, BrowserWindow& w) { self.undoBatch(held->results, w); };
        break;
    case OperationKind::group:
        // Grouping and creation steps keep only the id. Their handlers look the job up when they
        // run, since they check its state and need more of it than the result pairs.
        first = [id = job.id](OperationUndo& self, BrowserWindow& w) { self.undoGrouping(id, w); };
        break;
    default: // createFolder, createFile, link
        first = [id = job.id](OperationUndo& self, BrowserWindow& w) { self.undoCreation(id, w); };
        break;
    }
    // registerInverse reads the name from performingName_, so it has to be set before that call.
    // It is cleared afterwards so that it does not leak into a later registration.
    performingName_ = name;
    registerInverse(window, std::move(first));
    performingName_.clear();
    MainMenu::revalidate(window);
}

// Wraps a handler so that it can outlive both this object and the window. The name is captured
// now, because performingName_ will have changed by the time the step runs.
void OperationUndo::registerInverse(BrowserWindow& window, Handler handler) {
    if (!app_.isWindow(&window))
        return;
    QPointer<BrowserWindow> weak(&window);
    AliveToken alive = alive_.token();
    const std::string name = performingName_;
    window.fileUndoManager().registerUndo(
        [this, alive, weak, name, handler = std::move(handler)] {
            // The token is tested first: once it has expired, this is dangling and app_ must not
            // be read. The window must also still exist and still belong to the application.
            if (alive.expired() || !weak || !app_.isWindow(weak.data()))
                return;
            // What this step registers carries its name into the other stack.
            const std::string outer = std::exchange(performingName_, name);
            handler(*this, *weak);
            // Puts back the name that was current before the step, so a step run inside another
            // one does not change the outer one's name.
            performingName_ = outer;
        },
        name);
}

// Binds, validates and queues one step. Callers register the opposite step only when this returns
// true, so a step that was refused leaves no inverse behind.
bool OperationUndo::enqueueUndo(Job job, BrowserWindow& window,
                                const std::vector<FilePair>& parents) {
    try {
        // Restore jobs bind the parents of their own result pairs and ignore the parents argument.
        // The other kinds bind what the caller passes, and batch renames use the same flag as
        // restores.
        std::optional<IdentityMap> bindings;
        if (job.kind == OperationKind::restore)
            bindings = FileSelection::parentBindings(job.results, false);
        else if (job.kind == OperationKind::batchRename)
            bindings = FileSelection::parentBindings(parents, false);
        else
            bindings = FileSelection::parentBindings(parents, true);
        // Without bindings the job keeps the parentIdentities it came with, which redoCreation and
        // redoGrouping fill in from the original job.
        if (bindings)
            job.parentIdentities = std::move(bindings);
        // Validation throws before anything is recorded or blocked, so a rejected step changes
        // neither pendingJobs_ nor the undo state of the windows.
        FileSelection::validateBindings(job);
    } catch (const std::exception& error) {
        window.showError(error.what());
        return false;
    }
    // The id is recorded before the job is moved into the queue. Every window is blocked, not just
    // this one, because steps in different windows could touch the same files.
    pendingJobs_.insert(job.id);
    for (auto* each : app_.windows())
        each->fileUndoManager().blocked = true;
    app_.enqueue(std::move(job), &window);
    return true;
}

// Paused and conflicting jobs still count as pending, since they can go on changing files. An id
// that is completed, failed, cancelled or no longer listed is dropped. Returns true while at least
// one step is outstanding.
bool OperationUndo::settle(const JobList& jobs) {
    std::erase_if(pendingJobs_, [&](const Uuid& id) {
        return std::none_of(jobs.begin(), jobs.end(), [&](const Job& job) {
            return job.id == id &&
                   (job.state == JobState::queued || job.state == JobState::running ||
                    job.state == JobState::paused || job.state == JobState::conflict);
        });
    });
    return !pendingJobs_.empty();
}

std::shared_ptr<const Job> OperationUndo::lookUpShared(const Uuid& id) const {
    return app_.operations() ? app_.operations()->jobs().shared(id) : nullptr;
}

// The result points into the queue's own list. Callers copy what they need later before
// enqueueUndo, since queueing a job may change that list. Null means no queue, no such id, or a
// different kind than the one asked for.
const Job* OperationUndo::lookUp(const Uuid& id, std::optional<OperationKind> kind) const {
    if (!app_.operations())
        return nullptr;
    for (const auto& job : app_.operations()->jobs())
        if (job.id == id && (!kind || job.kind == *kind))
            return &job;
    return nullptr;
}

namespace {

// The new job must not register an undo when it finishes. The method that queues it registers the
// inverse itself, and a second registration would put the same operation on the stack twice.
Job undoJob(OperationKind kind, std::vector<std::string> sources) {
    Job job = Job::make(kind, std::move(sources), "");
    job.registerUndo = false;
    return job;
}

} // namespace

// Sends the created items to the trash, with identity and signature keyed by destination path so
// that each item can be checked against the recorded one. Its inverse is redoFromTrash, which
// leads back here through undoCompletedRestore, and the action name travels along that circle.
void OperationUndo::undoToTrash(std::vector<FilePair> pairs, std::string actionName,
                                BrowserWindow& window) {
    if (!all(pairs,
             [](const FilePair& p) { return p.destinationIdentity && p.destinationSignature; }))
        return;
    Job job = undoJob(OperationKind::trash, destinations(pairs));
    IdentityMap identities, signatures;
    for (const auto& pair : pairs) {
        identities[pair.destination] = *pair.destinationIdentity;
        signatures[pair.destination] = *pair.destinationSignature;
    }
    job.deletionIdentities = std::move(identities);
    job.trashSignatures = std::move(signatures);
    // The id is taken before the move, because the inverse needs it after the job has been handed
    // over.
    const Uuid id = job.id;
    if (enqueueUndo(std::move(job), window, pairs))
        registerInverse(window, [id, actionName](OperationUndo& self, BrowserWindow& w) {
            self.redoFromTrash(id, actionName, w);
        });
}

// Puts items back after a move, rename or trash. For /a/x moved to /b/x, the job's source is /b/x
// and its results hold the original pair, unswapped. Redo goes through undoCompletedRestore, which
// calls this again with the pairs the restore recorded, so the two methods alternate.
void OperationUndo::undo(std::vector<FilePair> pairs, BrowserWindow& window) {
    Job job = undoJob(OperationKind::restore, destinations(pairs));
    job.results = std::move(pairs);
    const Uuid id = job.id;
    if (enqueueUndo(std::move(job), window, {}))
        registerInverse(window, [id](OperationUndo& self, BrowserWindow& w) {
            self.undoCompletedRestore(id, std::nullopt, w);
        });
}

// Builds a batch rename in the opposite direction: a result a.txt to b.txt becomes an entry from
// b.txt to a.txt, carrying the identities recorded for b.txt. Redo reverses the results of that
// job in the same way.
void OperationUndo::undoBatch(std::vector<FilePair> pairs, BrowserWindow& window) {
    Job job = undoJob(OperationKind::batchRename, destinations(pairs));
    std::vector<RenameEntry> entries;
    bool everyEntry = true;
    IdentityMap sources;
    for (const auto& pair : pairs) {
        RenameEntry entry;
        entry.source = pair.destination;
        entry.destination = pair.source;
        entry.identity = pair.destinationSignature.value_or("");
        entry.entryIdentity = pair.destinationEntryIdentity;
        entry.parentIdentity = pair.destinationParentIdentity;
        entries.push_back(std::move(entry));
        if (pair.destinationEntryIdentity)
            sources[pair.destination] = *pair.destinationEntryIdentity;
        else
            everyEntry = false;
    }
    job.renameEntries = std::move(entries);
    // Source identities are given for all items or for none. A single pair without an entry
    // identity leaves the field unset, so the job never carries a partial map.
    if (everyEntry)
        job.sourceIdentities = std::move(sources);
    const Uuid id = job.id;
    if (enqueueUndo(std::move(job), window, pairs))
        registerInverse(window, [id](OperationUndo& self, BrowserWindow& w) {
            self.undoCompletedBatch(id, w);
        });
}

// Takes the grouped items out of their folder with a restore job that is also told which folder to
// remove. After a redo the id is that of a freshly queued grouping, hence the test that it has
// completed.
void OperationUndo::undoGrouping(Uuid id, BrowserWindow& window) {
    const Job* group = lookUp(id);
    if (!group || group->state != JobState::completed) {
        window.showError(L("Wait for the grouping operation to finish before undoing it."));
        return;
    }
    Job job = undoJob(OperationKind::restore, destinations(group->results));
    job.results = group->results;
    job.groupedFolder = group->groupedFolder;
    job.groupedFolderIdentity = group->groupedFolderIdentity;
    job.removeEmptyFolder = true;
    // Redo needs the grouping's sources, destination and name, so the whole job is copied before
    // the queue is touched.
    Job copy = *group;
    const Uuid restore = job.id;
    if (enqueueUndo(std::move(job), window, {}))
        registerInverse(window, [copy, restore](OperationUndo& self, BrowserWindow& w) {
            self.redoGrouping(copy, restore, w);
        });
}

// Removes what a creation made, through a remove job and not the trash. It serves the first undo
// as well as the undo after redoCreation, whose job may not have completed yet. The identity test
// allows the dereferences below.
void OperationUndo::undoCreation(Uuid id, BrowserWindow& window) {
    const Job* creation = lookUp(id);
    if (!creation || creation->state != JobState::completed ||
        !all(creation->results, [](const FilePair& p) { return p.destinationIdentity; })) {
        window.showError(L("Wait for creation to finish before undoing it."));
        return;
    }
    Job job = undoJob(OperationKind::remove, destinations(creation->results));
    IdentityMap identities;
    for (const auto& pair : creation->results)
        identities[pair.destination] = *pair.destinationIdentity;
    job.deletionIdentities = std::move(identities);
    // A created file must have exactly one result with its createdFileSignature, which goes into
    // the job under the file's path. Otherwise the step ends before anything is queued.
    if (creation->kind == OperationKind::createFile) {
        if (creation->results.size() != 1 || !creation->results[0].createdFileSignature)
            return;
        job.emptyFileSignatures = IdentityMap{
            {creation->results[0].destination, *creation->results[0].createdFileSignature}};
    }
    job.removeEmptyFolder = creation->kind == OperationKind::createFolder;
    Job copy = *creation;
    const Uuid remove = job.id;
    // The parents come from the copy, which stays valid whatever happens to the queue's list, and
    // the same copy then goes to redoCreation.
    if (enqueueUndo(std::move(job), window, copy.results))
        registerInverse(window, [copy, remove](OperationUndo& self, BrowserWindow& w) {
            self.redoCreation(copy, remove, w);
        });
}

// Brings back from the trash what undoToTrash put there, using the pairs the trash job recorded.
// They exist in full only once that job has completed, so an earlier redo is refused with a
// message.
void OperationUndo::redoFromTrash(Uuid id, std::string actionName, BrowserWindow& window) {
    const Job* trash = lookUp(id);
    if (!trash || trash->state != JobState::completed) {
        window.showError(L("Wait for Undo %@ to finish before redoing it.", actionName));
        return;
    }
    Job job = undoJob(OperationKind::restore, destinations(trash->results));
    job.results = trash->results;
    const Uuid restore = job.id;
    if (enqueueUndo(std::move(job), window, {}))
        registerInverse(window, [restore, actionName](OperationUndo& self, BrowserWindow& w) {
            self.undoCompletedRestore(restore, actionName, w);
        });
}

// Reverses a restore in one of two ways. With a name in returnToTrash the items had come from a
// copy or similar and go back to the trash; without one, undo handles them as moved items.
void OperationUndo::undoCompletedRestore(Uuid id, std::optional<std::string> returnToTrash,
                                         BrowserWindow& window) {
    const Job* restore = lookUp(id, OperationKind::restore);
    if (!restore || restore->state != JobState::completed || restore->results.empty() ||
        !all(restore->results,
             [](const FilePair& p) { return p.destinationSignature && p.destinationIdentity; })) {
        window.showError(
            L("The restore has not completed. Finish or retry it before continuing Undo or Redo."));
        return;
    }
    // The results are copied because the job belongs to the queue and the copy is moved into the
    // next step.
    auto results = restore->results;
    if (returnToTrash)
        undoToTrash(std::move(results), *returnToTrash, window);
    else
        undo(std::move(results), window);
}

// Creates the item again with a new job, and so a new id, once the removal has completed. An
// absent undoneBy is handled like an unfinished removal.
void OperationUndo::redoCreation(Job creation, std::optional<Uuid> undoneBy,
                                 BrowserWindow& window) {
    const Job* undone = undoneBy ? lookUp(*undoneBy) : nullptr;
    if (!undone || undone->state != JobState::completed) {
        window.showError(L("Wait for creation Undo to finish before redoing it."));
        return;
    }
    Job job = Job::make(creation.kind, creation.sources, creation.destination, creation.name);
    job.registerUndo = false;
    job.creationOwnerTabID = creation.creationOwnerTabID;
    // The identities recorded for the first creation are carried over, so the new job is bound to
    // the same folders and sources and not merely to the same paths.
    job.sourceIdentities = creation.sourceIdentities;
    job.parentIdentities = creation.parentIdentities;
    job.destinationIdentity = creation.destinationIdentity;
    const Uuid id = job.id;
    if (enqueueUndo(std::move(job), window, {}))
        registerInverse(window,
                        [id](OperationUndo& self, BrowserWindow& w) { self.undoCreation(id, w); });
}

// Groups the items again only if the restore accounts for each original source exactly once and
// with consistent identities.
void OperationUndo::redoGrouping(Job group, Uuid restoredBy, BrowserWindow& window) {
    const Job* restore = lookUp(restoredBy, OperationKind::restore);
    bool complete = restore && restore->state == JobState::completed &&
                    restore->results.size() == group.sources.size();
    if (complete) {
        std::set<std::string> restored;
        for (const auto& pair : restore->results) {
            // The insert fails on a repeated path: sources a and b against results a and a pass
            // the size test but fail here. An entry identity "12:345:8" must also agree with a
            // destination identity "12:345".
            complete = complete && restored.insert(pair.destination).second &&
                       pair.destinationEntryIdentity && pair.destinationIdentity &&
                       identityOfEntry(*pair.destinationEntryIdentity) == *pair.destinationIdentity;
        }
        // Comparing sets ignores the order in which the items were restored.
        complete = complete &&
                   restored == std::set<std::string>(group.sources.begin(), group.sources.end());
    }
    if (!complete) {
        window.showError(
            L("Wait for grouping Undo to finish with complete file details before redoing it."));
        return;
    }
    Job job = Job::make(OperationKind::group, group.sources, group.destination, group.name);
    job.registerUndo = false;
    job.destinationIdentity = group.destinationIdentity;
    job.parentIdentities = group.parentIdentities;
    // The source identities come from the restore and not from the first grouping, because they
    // must describe the items as they are now.
    IdentityMap sources;
    for (const auto& pair : restore->results)
        sources[pair.destination] = *pair.destinationEntryIdentity;
    job.sourceIdentities = std::move(sources);
    try {
        // Checks the job with the parent identities of the original grouping, before enqueueUndo
        // may replace them with its own bindings.
        FileSelection::validateBindings(job);
    } catch (const std::exception& error) {
        window.showError(error.what());
        return;
    }
    const Uuid id = job.id;
    if (enqueueUndo(std::move(job), window, {}))
        registerInverse(window,
                        [id](OperationUndo& self, BrowserWindow& w) { self.undoGrouping(id, w); });
}

// Reverses a batch rename that was itself an undo or redo. Empty results are refused explicitly,
// and the signatures tested here become the entry identities in undoBatch.
void OperationUndo::undoCompletedBatch(Uuid id, BrowserWindow& window) {
    const Job* batch = lookUp(id, OperationKind::batchRename);
    if (!batch || batch->state != JobState::completed || batch->results.empty() ||
        !all(batch->results, [](const FilePair& p) { return p.destinationSignature; })) {
        window.showError(
            L("The rename has not completed. Finish or retry it before continuing Undo or Redo."));
        return;
    }
    undoBatch(batch->results, window);
}

} // namespace ferrowin
