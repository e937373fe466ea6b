// The commands that make new names in the shown folder: New Folder, New Empty File, inline
// Rename, Duplicate and New Folder with Selection. Each ends in one job bound to the items,
// their folders and the destination the user saw; names are judged when the job runs. Before
// creating, the window proposes a name still free in the listed folder.

#include "App/AppDelegate.hpp"
#include "App/BrowserWindow.hpp"
#include "App/NameSheet.hpp"
#include "Model/ConflictNames.hpp"
#include "Model/Localization.hpp"
#include "Model/PathText.hpp"
#include "Projections/SelectionSummary.hpp"
#include "Runtime/Async.hpp"
#include "Selection/DuplicateSelection.hpp"
#include "Selection/FileSelection.hpp"
#include "Text/ProposedNames.hpp"
#include "Views/FileRenameController.hpp"
#include "Views/NativeListingPages.hpp"
#include "Views/PagedSupport.hpp"

#include <algorithm>

namespace ferrowin {
namespace {

// Turns a creation command into a queued job in steps: performCreation picks the command, a job
// builder fixes sources, destination and bindings as they stand at that moment, and
// enqueueFromCommand hands the job on. Commands that need a new item's name put
// suggestCreationName and a NameSheet before the last step, so the job travels inside callbacks
// and gets its name only on confirmation. Commands on the selection resolve storedSelection_
// through creationItems, and one path without resident details stops them. Builders report failure
// by throwing, and the command that called them shows the message.
constexpr const char* creationFolderMessage = "Choose a folder before creating a new folder.";
constexpr const char* creationFileMessage = "Choose a writable folder before creating a file.";

// A new item's name is refused in its prompt, as the inline rename refuses one.
std::optional<std::string> fileNameRefusal(const std::string& name) {
    // The refusal comes back as a message key, so it is localized here; an empty result means the
    // name is accepted.
    const auto key = ConflictNames::refusal(name);
    return key ? std::optional<std::string>(L(*key)) : std::nullopt;
}

// A set iterates in ascending order without repeats, so the job's sources come out sorted and
// unique whatever order the items were selected in.
std::vector<std::string> creationSortedPaths(const std::set<std::string>& paths) {
    return {paths.begin(), paths.end()};
}

// The selection's facts as the menus see them, from the items the window knows.
std::optional<SelectionMenuSummary>
creationSummary(const std::optional<std::vector<FileItem>>& items, const Location& shown) {
    if (!items)
        return std::nullopt;
    SelectionSummaryContext context;
    // Outside a folder the context stays without a folder, which is what makes canDuplicateItems
    // refuse there.
    if (shown.isFolder()) {
        context.folder = shown.folderPath();
        context.relativeBase = shown.folderPath();
    }
    return SelectionMenuSummary(*items, context);
}

} // namespace

// Resolves the selection all or nothing: a path with no row, or whose row has no resident item,
// gives nullopt rather than a shorter list, so no command acts on part of the selection. An empty
// selection gives an empty list, not nullopt, so callers have to test for both.
std::optional<std::vector<FileItem>> BrowserWindow::creationItems() const {
    std::vector<FileItem> items;
    for (const auto& path : storedSelection_) {
        const auto row = files_->rowForPath(path);
        auto item = row ? files_->residentItem(*row) : std::nullopt;
        if (!item)
            return std::nullopt;
        items.push_back(std::move(*item));
    }
    return items;
}

// Answers in three states: true or false settles whether the command is enabled, while nullopt
// means the action is not decided here. With rename:, no selected item gives false, one gives
// true, and two or more fall through to nullopt.
std::optional<bool> BrowserWindow::validateCreation(std::string_view action) const {
    if (action == "createFolder:")
        return location().isFolder();
    if (action == "createEmptyFile:")
        return canCreateEmptyFile();
    // One item renames in place; several through the batch rename window.
    if (action == "rename:" && storedSelection_.size() < 2)
        return storedSelection_.size() == 1;
    if (action == "duplicateItems:")
        return canDuplicateItems();
    if (action == "createFolderWithSelection:")
        return canGroupSelection();
    return std::nullopt;
}

// Returns whether the action was taken up here, not whether it succeeded: a command that shows an
// error or does nothing still counts as handled. A rename: with zero or several items returns
// false.
bool BrowserWindow::performCreation(std::string_view action) {
    if (action == "createFolder:")
        createFolder();
    else if (action == "createEmptyFile:")
        createEmptyFile();
    else if (action == "rename:" && storedSelection_.size() == 1)
        renameSelection();
    else if (action == "duplicateItems:")
        duplicateItems();
    else if (action == "createFolderWithSelection:")
        createFolderWithSelection();
    else
        return false;
    return true;
}

void BrowserWindow::enqueueFromCommand(Job job) {
    try {
        app_.enqueue(std::move(job), this);
    } catch (const std::exception& error) {
        showError(error.what());
    }
}

Job BrowserWindow::renameJob(const FileItem& item, const std::string& name) const {
    Job job = Job::make(OperationKind::rename, {item->path},
                        PathText::deletingLastComponent(item->path), name, app_.clock());
    const std::vector<FileItem> items{item};
    const std::vector<std::string> paths{item->path};
    job.sourceIdentities = FileSelection::bindings(items, paths);
    job.parentIdentities = FileSelection::sourceParentBindings(items, paths);
    job.destinationIdentity = FileSelection::destinationBinding(item->parentIdentity);
    return job;
}

void BrowserWindow::renameSelection() {
    const auto items = creationItems();
    // The file views can call this directly, without the selection count check in performCreation,
    // so an empty selection has to be caught before front() is used.
    if (!items || items->empty())
        return;
    // Several items are renamed by pattern in the batch rename window, which is not part of
    // the browser window yet.
    if (items->size() > 1)
        return;
    auto& controller = files_->renameController();
    // The whole item is left with the controller before editing starts, because editName receives
    // only the path.
    controller.pendingInlineRenameItem = items->front();
    controller.editName(items->front()->path);
}

// The job leaves here without a name; askCreationName fills it in once the user confirms.
Job BrowserWindow::newFolderJob() const {
    const Location shown = location();
    if (!shown.isFolder())
        throw ServiceError(L(creationFolderMessage));
    Job job =
        Job::make(OperationKind::createFolder, {}, shown.folderPath(), std::nullopt, app_.clock());
    job.destinationIdentity = clipboardDestinationBinding(shown.folderPath());
    return job;
}

void BrowserWindow::createFolder() {
    if (!location().isFolder())
        return;
    Job job;
    try {
        job = newFolderJob();
    } catch (const std::exception& error) {
        return showError(error.what());
    }
    askCreationName(std::move(job), L("New Folder"), true, L("New Folder"));
}

// Needs a definite true for writability, and a folder context that belongs to the folder on show:
// while the context still describes another path, the command stays off. An open search or a
// running load also turns it off.
bool BrowserWindow::canCreateEmptyFile() const {
    const Location shown = location();
    return shown.isFolder() && !searchVisible_ && !isLoading_ && folderWritable_ == true &&
           folderContext_ && folderContext_->path == shown.folderPath();
}

Job BrowserWindow::newEmptyFileJob() const {
    // The same conditions as the menu check are tested again, since the window may have changed
    // between validation and the command.
    if (!canCreateEmptyFile())
        throw ServiceError(L(creationFileMessage));
    Job job = Job::make(OperationKind::createFile, {}, location().folderPath(), std::nullopt,
                        app_.clock());
    // Records the tab that is active when the command starts, before the name prompt opens.
    job.creationOwnerTabID = activeTab().id;
    job.destinationIdentity = clipboardDestinationBinding(job.destination);
    return job;
}

void BrowserWindow::createEmptyFile() {
    Job job;
    try {
        job = newEmptyFileJob();
    } catch (const std::exception& error) {
        return showError(error.what());
    }
    askCreationName(std::move(job), L("Untitled.txt"), false, L("New Empty File"));
}

// A free name is proposed, the user confirms or changes it, and the creation is queued with it.
void BrowserWindow::askCreationName(Job job, const std::string& base, bool directory,
                                    std::string title) {
    // The callback copies the job instead of moving it, because job.destination is passed by
    // reference in the same call and a move could empty it.
    suggestCreationName(base, job.destination, directory,
                        [job, title](BrowserWindow& window, std::string name) {
                            auto alive = window.weak();
                            NameSheet::open(
                                &window, title, name, L("Create"),
                                [&window, alive, job](std::string entered) mutable {
                                    // The sheet can be answered after the window is gone, so the
                                    // weak handle is tested before the captured window reference
                                    // is used.
                                    if (alive.expired())
                                        return;
                                    job.name = std::move(entered);
                                    window.enqueueFromCommand(std::move(job));
                                },
                                fileNameRefusal);
                        });
}

// Missing item details count as a refusal here, as does a selection with any item outside the
// shown folder.
bool BrowserWindow::canGroupSelection() const {
    if (!location().isFolder() || storedSelection_.empty())
        return false;
    const auto summary = creationSummary(creationItems(), location());
    return summary && summary->allInFolder;
}

Job BrowserWindow::groupJob() const {
    const auto items = creationItems();
    if (!items)
        throw ServiceError(L("The selected file details are incomplete. Refresh the folder and "
                             "select the items again."));
    // Bindings are computed against this same list, so sources and identities describe the same
    // paths.
    const std::vector<std::string> sources = creationSortedPaths(storedSelection_);
    Job job = Job::make(OperationKind::group, sources, location().folderPath(), std::nullopt,
                        app_.clock());
    job.sourceIdentities = FileSelection::bindings(*items, sources);
    job.parentIdentities = FileSelection::sourceParentBindings(*items, sources);
    job.destinationIdentity = clipboardDestinationBinding(job.destination);
    return job;
}

void BrowserWindow::createFolderWithSelection() {
    if (!canGroupSelection() || !location().isFolder())
        return;
    Job job;
    try {
        job = groupJob();
    } catch (const std::exception& error) {
        return showError(error.what());
    }
    // The same propose, confirm and queue sequence as askCreationName, with its own title and
    // button text; the sources are already in the job, so a later selection change does not alter
    // what is moved.
    suggestCreationName(L("New Folder"), job.destination, true,
                        [job](BrowserWindow& window, std::string name) {
                            auto alive = window.weak();
                            NameSheet::open(
                                &window, L("New Folder with Selection"), name, L("Create and Move"),
                                [&window, alive, job](std::string entered) mutable {
                                    if (alive.expired())
                                        return;
                                    job.name = std::move(entered);
                                    window.enqueueFromCommand(std::move(job));
                                },
                                fileNameRefusal);
                        });
}

bool BrowserWindow::canDuplicateItems() const {
    // Only a definite false refuses here, which is looser than canCreateEmptyFile, where a
    // definite true is required.
    if (folderWritable_ == false)
        return false;
    const auto summary = creationSummary(creationItems(), location());
    // The lower bound matters because an empty selection still produces a summary, just one with
    // no items.
    return summary && summary->count >= 1 &&
           summary->count <= SelectionMenuSummary::duplicateLimit && summary->context().folder &&
           summary->allInFolder && summary->bindingsValid && summary->duplicatePathsValid;
}

Job BrowserWindow::duplicateJob() const {
    if (folderWritable_ == false)
        throw ServiceError(L("Open the containing folder and select items to duplicate."));
    const auto items = creationItems();
    if (!items)
        throw ServiceError(L("The selected file details are incomplete. Refresh the folder and "
                             "select the items again."));
    return DuplicateSelection::job(*items, creationSortedPaths(storedSelection_), location());
}

// No name is asked for, so the job is queued straight away.
void BrowserWindow::duplicateItems() {
    try {
        enqueueFromCommand(duplicateJob());
    } catch (const std::exception& error) {
        showError(error.what());
    }
}

// Delivers a proposed name to completion in one of two ways. A listing that is not paged is
// checked in memory and completion runs before this returns; a paged one asks its page source in a
// task, and completion runs later or, after cancellation, failure or a change of listing, not at
// all.
void BrowserWindow::suggestCreationName(
    const std::string& base, const std::string& folder, bool directory,
    std::function<void(BrowserWindow&, std::string)> completion) {
    if (!files_->isPaged()) {
        // The root already ends in a slash: "/" and "a" give "/a", while "/home" and "a" need the
        // added slash to give "/home/a".
        const std::string prefix = folder == "/" ? folder : folder + "/";
        const ListingIndex& index = files_->index();
        const auto listed = [&index, &prefix](const std::string& name) {
            return index.position(prefix + name).has_value();
        };
        // The base name is kept when it is not listed; ConflictNames is asked for another only
        // when it is taken.
        completion(*this, listed(base)
                              ? ConflictNames::proposed(base, directory, std::nullopt, listed)
                              : base);
        return;
    }
    // Both generations are noted before the task starts, so that an answer for a listing since
    // replaced can be recognized.
    const Uuid generation = generation_;
    const Uuid listGeneration = files_->listGeneration();
    const Uuid request = Uuid::random();
    std::shared_ptr<ListingPageSource> source = files_->pagedRows().source();
    auto alive = weak();
    // The strings and the completion are captured by value because the caller's references end
    // with this call, long before the coroutine finishes.
    selectionState().pagedActionTasks[request] =
        Task::start(main_.executor,
                    [this, alive, generation, listGeneration, request, source, base, folder,
                     directory, completion = std::move(completion)]() -> Awaitable<void> {
                        std::optional<std::string> proposal;
                        std::optional<std::string> failure;
                        try {
                            proposal =
                                co_await source->proposedCreationName(base, folder, directory);
                        } catch (...) {
                            if (isCancellation(std::current_exception()))
                                co_return;
                            // The failure is kept as text and shown only after the checks below,
                            // since the window may no longer exist at this point.
                            failure = pagedFailureText(std::current_exception());
                        }
                        // This wait comes before the liveness test, so nothing suspends between
                        // that test and the first use of the window's members.
                        const bool cancelled = co_await cancellationRequested();
                        if (alive.expired() || cancelled)
                            co_return;
                        // The task's entry is removed before the generation check, so an outdated
                        // answer does not leave its entry behind.
                        selectionState().pagedActionTasks.erase(request);
                        // If the window or its list has moved on, both the proposal and the error
                        // are dropped, and no prompt opens for a folder the user has left.
                        if (generation != generation_ || listGeneration != files_->listGeneration())
                            co_return;
                        if (proposal)
                            completion(*this, *proposal);
                        else if (failure)
                            showError(*failure);
                    });
}

} // namespace ferrowin
