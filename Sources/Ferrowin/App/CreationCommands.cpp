// The commands that make new names in the shown folder: New Folder, New Empty File, inline
// Rename, Duplicate and New Folder with Selection. Each ends in one job bound to the items,
// their folders and the destination the user saw; names are judged when the job runs. Before
// creating, the window proposes a name still free in the listed folder.

#include "App/CreationCommands.hpp"
#include "App/AppDelegate.hpp"
#include "App/BatchRenameCommands.hpp"
#include "App/BatchRenameWindow.hpp"
#include "App/BrowserAutomaticRefresh.hpp"
#include "App/BrowserListingController.hpp"
#include "App/BrowserObservation.hpp"
#include "App/BrowserWindow.hpp"
#include "App/ClipboardCommands.hpp"
#include "App/DropCommands.hpp"
#include "App/ExternalCommands.hpp"
#include "App/FolderPane.hpp"
#include "App/NameSheet.hpp"
#include "App/OpeningCommands.hpp"
#include "App/PropertiesCommands.hpp"
#include "App/SelectionCommands.hpp"
#include "App/TabSet.hpp"
#include "App/TransferCommands.hpp"
#include "App/TrashCommands.hpp"
#include "App/WindowCommands.hpp"
#include "Model/ConflictNames.hpp"
#include "Model/Localization.hpp"
#include "Model/PathText.hpp"
#include "Projections/SelectionSummary.hpp"
#include "Protocol/JobOutputBudget.hpp"
#include "Runtime/Async.hpp"
#include "Selection/DuplicateSelection.hpp"
#include "Selection/FileSelection.hpp"
#include "Selection/SelectionSupport.hpp"
#include "Text/ProposedNames.hpp"
#include "Views/FileRenameController.hpp"
#include "Views/NativeListingPages.hpp"
#include "Views/PagedSupport.hpp"

#include <algorithm>

namespace ferrowin {
namespace {

// A new item's name is refused in its prompt, as the inline rename refuses one.
std::optional<std::string> fileNameRefusal(const std::string& name) {
    // The refusal comes as a message key and is localized here; no value means that the name is
    // accepted.
    const auto key = ConflictNames::refusal(name);
    return key ? std::optional<std::string>(L(*key)) : std::nullopt;
}

// The name prompt of a creation; the job is queued with the name the user confirms.
void askNewName(BrowserWindow& window, const std::string& title, const std::string& name,
                const std::string& action, Job job) {
    // The sheet can answer after the window has gone, so the token is tested before the captured
    // window reference is used. The callback holds its own copy of the job and is mutable so that
    // it can set the name and move the job on.
    auto alive = window.weak();
    NameSheet::open(
        &window, title, name, action,
        [&window, alive, job](std::string entered) mutable {
            if (alive.expired())
                return;
            job.name = std::move(entered);
            window.commands().creation().enqueueFromCommand(std::move(job));
        },
        fileNameRefusal);
}

// Both texts are keys that pass through L() where they are thrown.
constexpr const char* creationFolderMessage = "Choose a folder before creating a new folder.";
constexpr const char* creationFileMessage = "Choose a writable folder before creating a file.";

// A set iterates in ascending order, so the sources of a job come out sorted and without
// duplicates.
std::vector<std::string> creationSortedPaths(const std::set<std::string>& paths) {
    return {paths.begin(), paths.end()};
}

// The selection's facts as the menus see them, from the resident items the window knows.
std::optional<SelectionMenuSummary>
residentSummary(const std::optional<std::vector<FileItem>>& items, const Location& shown) {
    // Without the full items there is no summary, and the checks built on it then answer false.
    if (!items)
        return std::nullopt;
    // The folder is filled in only when the window shows one; canDuplicateItems() later requires
    // it through the summary's context.
    SelectionSummaryContext context;
    if (shown.isFolder()) {
        context.folder = shown.folderPath();
        context.relativeBase = shown.folderPath();
    }
    return SelectionMenuSummary(*items, context);
}

} // namespace

// All or nothing: one selected path without a row or without a resident item gives no value, so a
// job is not built from part of the selection. An empty selection is different and gives an empty
// list, which callers have to test separately.
std::optional<std::vector<FileItem>> CreationCommands::creationItems() const {
    std::vector<FileItem> items;
    for (const auto& path : context_.pane().selection()) {
        const auto row = context_.pane().files()->rowForPath(path);
        auto item = row ? context_.pane().files()->residentItem(*row) : std::nullopt;
        if (!item)
            return std::nullopt;
        items.push_back(std::move(*item));
    }
    return items;
}

// A paged selection's facts come from its page source (or its prepared selection).
std::optional<SelectionMenuSummary> CreationCommands::creationSummary() const {
    auto& selection = context_.commands().selection();
    if (!selection.preparedFileSelection() && !context_.pane().files()->isPaged())
        return residentSummary(creationItems(), context_.tabSet().location());
    const auto facts = selection.selectionMenuFacts();
    // Incomplete facts count as none, so an action stays disabled until the whole selection is
    // known.
    return facts.complete ? facts.summary : std::nullopt;
}

// The prepared operation while a deferred command runs again.
const ListingOperationSelection* CreationCommands::preparedOperation() const {
    // The pointer leads into the prepared selection that the selection commands own, so it is used
    // at once and not stored. It is null when nothing is prepared or when the preparation was not
    // for an operation.
    const auto& prepared = context_.commands().selection().preparedFileSelection();
    return prepared && prepared->operation ? &*prepared->operation : nullptr;
}

// No value means that the action is not decided here; false means that it is, and that it cannot
// run now. Rename shows all three answers: with no item selected it is false, with one it is true,
// and with two or more it falls through to no value.
std::optional<bool> CreationCommands::validate(Action action) const {
    if (action == Action::createFolder)
        return context_.tabSet().location().isFolder();
    if (action == Action::createEmptyFile)
        return canCreateEmptyFile();
    // One item renames in place; several through the batch rename window.
    if (action == Action::rename && context_.pane().selection().size() < 2)
        return context_.pane().selection().size() == 1;
    if (action == Action::duplicateItems)
        return canDuplicateItems();
    if (action == Action::createFolderWithSelection)
        return canGroupSelection();
    return std::nullopt;
}

// True says that the action was taken up here, not that a job was queued: the command may still
// ask for a name, wait for a preparation or show an error. Rename with no item or with several
// returns false.
bool CreationCommands::perform(Action action) {
    if (action == Action::createFolder)
        createFolder();
    else if (action == Action::createEmptyFile)
        createEmptyFile();
    else if (action == Action::rename && context_.pane().selection().size() == 1)
        renameSelection();
    else if (action == Action::duplicateItems)
        duplicateItems();
    else if (action == Action::createFolderWithSelection)
        createFolderWithSelection();
    else
        return false;
    return true;
}

// Also reached from the name sheet's callback, long after the command returned, so an exception
// from the queue is shown as an error here instead of leaving that callback.
void CreationCommands::enqueueFromCommand(Job job) {
    try {
        context_.enqueue(std::move(job));
    } catch (const std::exception& error) {
        context_.showError(error.what());
    }
}

// The destination is the folder that already holds the item, so only the name changes: "/a/b.txt"
// gives the destination "/a" and the new name. Its binding therefore comes from the parent
// identity recorded with the item, not from the folder on show.
Job CreationCommands::renameJob(const FileItem& item, const std::string& name) const {
    Job job = Job::make(OperationKind::rename, {item->path},
                        PathText::deletingLastComponent(item->path), name, context_.app().clock());
    const std::vector<FileItem> items{item};
    const std::vector<std::string> paths{item->path};
    job.sourceIdentities = FileSelection::bindings(items, paths);
    job.parentIdentities = FileSelection::sourceParentBindings(items, paths);
    job.destinationIdentity = FileSelection::destinationBinding(item->parentIdentity);
    return job;
}

// One item is renamed in place, several through the batch rename window; a paged listing
// prepares the items and their bindings on its page source first.
void CreationCommands::renameSelection() {
    auto& selection = context_.commands().selection();
    // True ends this run. The lambda starts the command again on the window it is given, and that
    // run finds the prepared selection in place and goes on below.
    if (selection.deferPagedAction(
            [](BrowserWindow& window) { window.commands().creation().renameSelection(); },
            PagedActionPreparation::rename()))
        return;
    auto& batch = context_.commands().batchRename();
    if (const auto& ready = selection.preparedFileSelection(); ready && ready->rename) {
        const auto& rename = *ready->rename;
        // Several prepared items go to the batch window together with their prepared bindings,
        // since their rows may not be resident. A single one falls through to the inline edit.
        if (rename.items.size() > 1)
            return batch.present(new BatchRenameWindow(rename.items, rename.sourceIdentities,
                                                       rename.parentIdentities, context_.app(),
                                                       context_.window()));
    }
    const auto& prepared = selection.preparedFileSelection();
    if (!prepared && context_.pane().selection().size() > 1)
        return batch.showBatchRename();
    // The one item a paged listing prepared may not be resident.
    const auto items = prepared ? std::optional(prepared->items) : creationItems();
    // Covers both outcomes of creationItems(): no value for an item that is not resident, an empty
    // list for an empty selection.
    if (!items || items->empty())
        return;
    auto& controller = context_.pane().files()->renameController();
    controller.editName(items->front());
}

// The job is complete except for its name, which the prompt adds later. Both a location that is
// not a folder and a missing binding end in an exception, which createFolder() shows.
Job CreationCommands::newFolderJob() const {
    const Location shown = context_.tabSet().location();
    if (!shown.isFolder())
        throw ServiceError(L(creationFolderMessage));
    Job job = Job::make(OperationKind::createFolder, {}, shown.folderPath(), std::nullopt,
                        context_.app().clock());
    // The identity is taken before the name is asked, so the job stays bound to the folder of the
    // moment the command ran, whatever is shown when the name is confirmed.
    job.destinationIdentity =
        context_.commands().clipboard().clipboardDestinationBinding(shown.folderPath());
    return job;
}

void CreationCommands::createFolder() {
    // Outside a folder the command returns without a message, whereas createEmptyFile() shows its
    // refusal as an error.
    if (!context_.tabSet().location().isFolder())
        return;
    Job job;
    try {
        job = newFolderJob();
    } catch (const std::exception& error) {
        return context_.showError(error.what());
    }
    askCreationName(std::move(job), L("New Folder"), true, L("New Folder"));
}

bool CreationCommands::canCreateEmptyFile() const {
    const Location shown = context_.tabSet().location();
    // folderWritable() has three states, and an unknown answer refuses here, while the duplicate
    // checks refuse only a known false. The folder context must also name the shown path, so that
    // facts about another folder are not applied to this one.
    return shown.isFolder() && !context_.pane().searchBar().visible() &&
           !context_.pane().isLoading() && context_.pane().folderWritable() == true &&
           context_.pane().folderContext() &&
           context_.pane().folderContext()->path == shown.folderPath();
}

Job CreationCommands::newEmptyFileJob() const {
    if (!canCreateEmptyFile())
        throw ServiceError(L(creationFileMessage));
    Job job = Job::make(OperationKind::createFile, {}, context_.tabSet().location().folderPath(),
                        std::nullopt, context_.app().clock());
    // Records the tab that is active now, before the prompt, so a later change of tab does not
    // alter the job. The folder and group jobs built here set no such tab.
    job.creationOwnerTabID = context_.tabSet().activeTab().id;
    job.destinationIdentity =
        context_.commands().clipboard().clipboardDestinationBinding(job.destination);
    return job;
}

void CreationCommands::createEmptyFile() {
    Job job;
    try {
        job = newEmptyFileJob();
    } catch (const std::exception& error) {
        return context_.showError(error.what());
    }
    askCreationName(std::move(job), L("Untitled.txt"), false, L("New Empty File"));
}

// A free name is proposed, the user confirms or changes it, and the creation is queued with it.
void CreationCommands::askCreationName(Job job, const std::string& base, bool directory,
                                       std::string title) {
    // The lambda copies the job instead of moving it, because job.destination is passed by
    // reference in the same call. The window comes in as an argument, since the proposal may
    // arrive after this function has returned.
    suggestCreationName(base, job.destination, directory,
                        [job, title](BrowserWindow& window, std::string name) {
                            askNewName(window, title, name, L("Create"), job);
                        });
}

bool CreationCommands::canGroupSelection() const {
    if (!context_.tabSet().location().isFolder() ||
        context_.commands().selection().menuSelectionCount() < 1)
        return false;
    // Selected items whose details are missing give no summary, and that counts as a refusal.
    const auto summary = creationSummary();
    return summary && summary->allInFolder;
}

Job CreationCommands::groupJob() const {
    const std::string folder = context_.tabSet().location().folderPath();
    Job job;
    // On the run after a preparation, the sources and both sets of bindings are taken over
    // together. Otherwise they are rebuilt from the resident items, and one missing item makes the
    // job throw.
    if (const auto* operation = preparedOperation()) {
        job = Job::make(OperationKind::group, operation->sources, folder, std::nullopt,
                        context_.app().clock());
        job.sourceIdentities = operation->sourceIdentities;
        job.parentIdentities = operation->parentIdentities;
    } else {
        const auto items = creationItems();
        if (!items)
            throw ServiceError(L(selectionsupport::incompleteDetails));
        // Both sets of bindings below are computed for this same list, so sources and identities
        // match.
        const std::vector<std::string> sources = creationSortedPaths(context_.pane().selection());
        job =
            Job::make(OperationKind::group, sources, folder, std::nullopt, context_.app().clock());
        job.sourceIdentities = FileSelection::bindings(*items, sources);
        job.parentIdentities = FileSelection::sourceParentBindings(*items, sources);
    }
    job.destinationIdentity =
        context_.commands().clipboard().clipboardDestinationBinding(job.destination);
    return job;
}

void CreationCommands::createFolderWithSelection() {
    if (context_.commands().selection().deferPagedAction(
            [](BrowserWindow& window) { window.commands().creation().createFolderWithSelection(); },
            PagedActionPreparation::operation(false)))
        return;
    // This is checked after the preparation as well, when the selection or the location may no
    // longer qualify.
    if (!canGroupSelection() || !context_.tabSet().location().isFolder())
        return;
    Job job;
    try {
        job = groupJob();
        // Refused before its name is asked when its final report could not fit one frame.
        JobOutputBudget::validate(job);
    } catch (const std::exception& error) {
        return context_.showError(error.what());
    }
    // Asks directly rather than through askCreationName(), whose button always reads "Create".
    suggestCreationName(
        L("New Folder"), job.destination, true, [job](BrowserWindow& window, std::string name) {
            askNewName(window, L("New Folder with Selection"), name, L("Create and Move"), job);
        });
}

bool CreationCommands::canDuplicateItems() const {
    // Only a known false refuses; while the answer is still unknown, the summary decides.
    if (context_.pane().folderWritable() == false)
        return false;
    const auto summary = creationSummary();
    // The limit is inclusive: a selection of exactly duplicateLimit items still passes, one more
    // does not.
    return summary && summary->count >= 1 &&
           summary->count <= SelectionMenuSummary::duplicateLimit && summary->context().folder &&
           summary->allInFolder && summary->bindingsValid && summary->duplicatePathsValid;
}

Job CreationCommands::duplicateJob() const {
    if (context_.pane().folderWritable() == false)
        throw ServiceError(L("Open the containing folder and select items to duplicate."));
    // The prepared operation is tried first because a paged selection can include items that are
    // not resident, for which creationItems() would give nothing.
    if (const auto* operation = preparedOperation())
        return DuplicateSelection::job(operation->sources, context_.tabSet().location(),
                                       operation->sourceIdentities, operation->parentIdentities);
    const auto items = creationItems();
    if (!items)
        throw ServiceError(L(selectionsupport::incompleteDetails));
    return DuplicateSelection::job(*items, creationSortedPaths(context_.pane().selection()),
                                   context_.tabSet().location());
}

void CreationCommands::duplicateItems() {
    if (context_.commands().selection().deferPagedAction(
            [](BrowserWindow& window) { window.commands().creation().duplicateItems(); },
            PagedActionPreparation::operation(false)))
        return;
    try {
        Job job = duplicateJob();
        JobOutputBudget::validate(job);
        // Duplicating asks for no name, so the job is queued at once. enqueueFromCommand() shows
        // the queue's errors itself, which leaves the catch below to those of building the job and
        // of the budget check.
        enqueueFromCommand(std::move(job));
    } catch (const std::exception& error) {
        context_.showError(error.what());
    }
}

void CreationCommands::suggestCreationName(
    const std::string& base, const std::string& folder, bool directory,
    std::function<void(BrowserWindow&, std::string)> completion) {
    // A listing held in full is answered from its index, and the completion runs before this
    // function returns. A paged one is answered by its page source, and the completion runs later
    // or not at all.
    if (!context_.pane().files()->isPaged()) {
        // The root already ends in a slash: "/" with "a" gives "/a", and "/Docs" with "a" gives
        // "/Docs/a". Without the special case the root would give "//a", which is not how the
        // item's path is written.
        const std::string prefix = folder == "/" ? folder : folder + "/";
        const ListingIndex& index = context_.pane().files()->resident().index();
        const auto listed = [&index, &prefix](const std::string& name) {
            return index.position(prefix + name).has_value();
        };
        // For the base "New Folder" in "/Docs", the index is asked for "/Docs/New Folder". If that
        // is not listed, the base is proposed unchanged; if it is, ConflictNames gets the same
        // test for judging other names.
        completion(context_.window(),
                   listed(base) ? ConflictNames::proposed(base, directory, std::nullopt, listed)
                                : base);
        return;
    }
    // Remembers where the command was given, to be compared with what the window shows once the
    // proposal arrives.
    const auto pressedOn = context_.commands().selection().place();
    const Uuid request = Uuid::random();
    // The shared pointer keeps the page source alive while the request runs, even if the window
    // replaces its listing meanwhile.
    std::shared_ptr<ListingPageSource> source = context_.pane().files()->pagedRows().source();
    auto alive = context_.weak();
    // The task is kept under its request id, so that it can remove its own entry when it finishes.
    // The base and the folder are captured by value, because the references passed in may be gone
    // by the time the coroutine resumes.
    context_.commands().selection().selectionState().pagedActionTasks[request] =
        Task::start(context_.mainThread().executor,
                    [this, alive, pressedOn, request, source, base, folder, directory,
                     completion = std::move(completion)]() -> Awaitable<void> {
                        std::optional<std::string> proposal;
                        std::optional<std::string> failure;
                        // A handler cannot contain co_await, so a failure is only turned into text
                        // here and shown after the checks below. A cancellation ends the task
                        // without a message.
                        try {
                            proposal =
                                co_await source->proposedCreationName(base, folder, directory);
                        } catch (...) {
                            if (isCancellation(std::current_exception()))
                                co_return;
                            failure = pagedFailureText(std::current_exception());
                        }
                        // This query can suspend too, so the token is tested after it, and nothing
                        // of this object is touched before that test.
                        const bool cancelled = co_await cancellationRequested();
                        if (alive.expired() || cancelled)
                            co_return;
                        auto& selection = context_.commands().selection();
                        selection.selectionState().pagedActionTasks.erase(request);
                        // The change of place is tested first: a prompt for a folder no longer on
                        // show would mislead, so the user is told that the command did not run,
                        // even when the request itself failed.
                        if (!selection.shows(pressedOn))
                            selection.tellNotRun();
                        else if (proposal)
                            completion(context_.window(), *proposal);
                        else if (failure)
                            context_.showError(*failure);
                    });
}

} // namespace ferrowin
