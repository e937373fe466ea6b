// The window's commands that remove, restore or pack what the user sees: Move to Trash, Delete
// Permanently and Empty Trash (both confirmed first), Put Back, Compress through the
// create-archive sheet, Extract Here, and the lookup of a link's target that reveals it. None
// touches a file: each binds its job to the identities the user saw and hands it to the queue.

#include "App/TrashCommands.hpp"
#include "App/AppDelegate.hpp"
#include "App/BatchRenameCommands.hpp"
#include "App/BrowserAutomaticRefresh.hpp"
#include "App/BrowserListingController.hpp"
#include "App/BrowserObservation.hpp"
#include "App/BrowserWindow.hpp"
#include "App/ClipboardCommands.hpp"
#include "App/CompressionWindow.hpp"
#include "App/CreationCommands.hpp"
#include "App/DropCommands.hpp"
#include "App/ExternalCommands.hpp"
#include "App/FolderPane.hpp"
#include "App/OpeningCommands.hpp"
#include "App/PropertiesCommands.hpp"
#include "App/SelectionCommands.hpp"
#include "App/TabSet.hpp"
#include "App/TransferCommands.hpp"
#include "App/WindowCommands.hpp"
#include "Browser/SharedControls.hpp"
#include "Deletion/TrashRestore.hpp"
#include "Model/Localization.hpp"
#include "Model/ServiceError.hpp"
#include "Protocol/JobOutputBudget.hpp"
#include "Selection/FileSelection.hpp"
#include "Selection/SelectionSupport.hpp"
#include "Text/LanguageRules.hpp"
#include "Views/NativeListingPages.hpp"

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>

namespace ferrowin {
namespace {

// "/d/a.txt" gives "a.txt", and a path without a slash comes back whole. A path ending in a slash
// would give an empty name.
std::string nameOfPath(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The proposed archive name of one source: its last component without its last extension,
// read as a file name even for a folder ("backup.tar.gz" gives "backup.tar").
std::string proposedArchiveName(const std::string& path) {
    // A dot in first place does not start an extension: ".profile" stays ".profile", where cutting
    // at the dot would leave an empty name. A name without a dot, such as "notes", is kept as it
    // is.
    const std::string name = nameOfPath(path);
    const auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

} // namespace

// An empty optional means the action is not one of this family. The commands check their own
// conditions again, since a paged one runs a second time after its preparation, when the tab may
// show something else.
std::optional<bool> TrashCommands::validate(Action action) const {
    const bool selected = context_.commands().selection().menuSelectionCount() > 0;
    const bool inTrash = context_.tabSet().location().kind() == Location::Kind::trash;
    if (action == Action::trashFiles || action == Action::deleteFiles ||
        action == Action::compressFiles)
        return selected;
    // Emptying depends on the rows of the Trash, not on the selection.
    if (action == Action::emptyTrash)
        return inTrash && context_.pane().files()->rowCount() > 0;
    if (action == Action::putBack)
        return inTrash && selected;
    if (action == Action::extractHere) {
        // The archive extracted is the selected item with the smallest path: a folder is none.
        if (!selected || !context_.tabSet().location().isFolder())
            return false;
        // A paged selection may have no resident row: the command checks its prepared item.
        const auto& resident = context_.pane().selection();
        if (resident.empty())
            return true;
        // An item whose details are missing disables the command, just as a folder does.
        const auto item = context_.pane().fileAt(*resident.begin());
        return item && !(*item)->isDirectory;
    }
    // Needs one item that is a link; without a single item the answer is false.
    if (action == Action::showLinkTarget) {
        const auto item = context_.commands().selection().selectionMenuFacts().singleItem();
        return item && (*item)->isSymlink;
    }
    return std::nullopt;
}

// True means the action was recognised, even if the command then stopped at an error or is waiting
// for a confirmation.
bool TrashCommands::perform(Action action) {
    if (action == Action::trashFiles)
        trashFiles();
    else if (action == Action::deleteFiles)
        deleteFiles();
    else if (action == Action::emptyTrash)
        emptyTrash();
    else if (action == Action::putBack)
        putBack();
    else if (action == Action::compressFiles)
        compressFiles();
    else if (action == Action::extractHere)
        extractHere();
    else if (action == Action::showLinkTarget)
        showLinkTarget();
    else
        return false;
    return true;
}

// All or nothing: either every selected path has its item, or the error is shown and the result is
// empty. An empty selection is not an error and gives an engaged optional holding no items, so
// callers that need an item test for that separately.
std::optional<std::vector<FileItem>> TrashCommands::selectedRows() {
    std::vector<FileItem> items;
    for (const auto& path : context_.pane().selection()) {
        // The path may have no row, or its row may have no resident item; both count as missing
        // details.
        const auto row = context_.pane().files()->rowForPath(path);
        const auto item = row ? context_.pane().files()->residentItem(*row) : std::nullopt;
        // A selected row whose details are not here must not silently drop out of the job.
        if (!item) {
            context_.showError(L(selectionsupport::incompleteDetails));
            return std::nullopt;
        }
        items.push_back(*item);
    }
    return items;
}

// Binds the sources to the identities found in items. Without sources it returns nothing and says
// nothing; when a binding fails it shows the error first. Callers can therefore simply stop on an
// empty result without reporting again.
std::optional<Job> TrashCommands::boundJob(OperationKind kind, const std::vector<FileItem>& items,
                                           std::vector<std::string> sources) {
    if (sources.empty())
        return std::nullopt;
    Job job = Job::make(kind, sources, "", std::nullopt, context_.app().clock());
    try {
        job.sourceIdentities = FileSelection::bindings(items, sources);
        job.parentIdentities = FileSelection::sourceParentBindings(items, sources);
    } catch (const std::exception& error) {
        context_.showError(error.what());
        return std::nullopt;
    }
    return job;
}

// The sources of a paged selection come prepared from the page source with their bindings; a
// job its helper would refuse is refused here, before a confirmation or a sheet.
std::optional<Job> TrashCommands::selectionJob(OperationKind kind, const std::string& destination) {
    // Prepared sources win over the pane's selection, because a paged listing need not have the
    // selected rows resident. An empty result means there is nothing to do or the error has
    // already been shown.
    const auto& prepared = context_.commands().selection().preparedFileSelection();
    std::optional<Job> job;
    if (prepared && prepared->operation) {
        const auto& operation = *prepared->operation;
        if (operation.sources.empty())
            return std::nullopt;
        job = Job::make(kind, operation.sources, "", std::nullopt, context_.app().clock());
        job->sourceIdentities = operation.sourceIdentities;
        job->parentIdentities = operation.parentIdentities;
    } else if (const auto items = selectedRows()) {
        // The condition tests whether the rows could be read, not whether there are any. An empty
        // list goes on to boundJob, which returns no job for it.
        job = boundJob(kind, *items, FileSelection::topLevel(*items));
    }
    if (!job)
        return std::nullopt;
    // The destination is set before the budget check because its length counts towards the size
    // being checked.
    job->destination = destination;
    try {
        JobOutputBudget::validate(*job);
    } catch (const std::exception& error) {
        context_.showError(error.what());
        return std::nullopt;
    }
    return job;
}

// Goes to the queue without a confirmation, unlike the two commands that remove permanently.
void TrashCommands::trashFiles() {
    // When this returns true the work has been put off: the lambda calls the same command again
    // once the selection is prepared, so this run must stop here. The other commands below follow
    // the same pattern.
    if (context_.commands().selection().deferPagedAction(
            [](BrowserWindow& window) { window.commands().trash().trashFiles(); },
            PagedActionPreparation::operation(true)))
        return;
    if (auto job = selectionJob(OperationKind::trash))
        context_.enqueue(std::move(*job));
}

// Builds the job before asking, so the sheet speaks of exactly the sources that will be removed.
// For one source "/d/a.txt" the question names "a.txt"; for three it gives the count.
void TrashCommands::deleteFiles() {
    if (context_.commands().selection().deferPagedAction(
            [](BrowserWindow& window) { window.commands().trash().deleteFiles(); },
            PagedActionPreparation::operation(true)))
        return;
    auto job = selectionJob(OperationKind::remove);
    if (!job)
        return;
    // One item is named; the sentence of several counts them.
    const std::string message =
        job->sources.size() == 1
            ? L("Permanently delete “%@”?", Localization::fileArgument(job->sources.front().substr(
                                                job->sources.front().rfind('/') + 1)))
            : Localization::count("delete.items", std::int64_t(job->sources.size()),
                                  Localization::bundle(), Localization::currentLocale());
    // The job is moved away here, so the message has to be composed from its sources beforehand.
    confirm(std::move(*job), message,
            L("These items will be removed permanently. This action cannot be undone."),
            L("Delete Permanently"));
}

// Every row of a paged Trash listing, whatever is selected.
PagedFileSelection TrashCommands::wholeTrashListing() const {
    // Describes the listing by row number instead of by path, so no row has to be resident. With
    // three rows, roots receives 0, 1 and 2, each added at the end in ascending order.
    auto& files = *context_.pane().files();
    PagedFileSelection every;
    every.source = files.pagedRows().source();
    for (std::int64_t row = 0; row < files.rowCount(); ++row)
        every.roots.insert(every.roots.end(), row);
    return every;
}

// A prepared listing goes through selectionJob like any other paged selection. Otherwise the
// sources are all rows of the pane, and the selection plays no part.
std::optional<Job> TrashCommands::emptyTrashJob() {
    if (const auto& prepared = context_.commands().selection().preparedFileSelection();
        prepared && prepared->operation)
        return selectionJob(OperationKind::remove);
    auto& files = *context_.pane().files();
    std::vector<FileItem> rows;
    std::vector<std::string> sources;
    for (std::int64_t row = 0; row < files.rowCount(); ++row) {
        const auto item = files.residentItem(row);
        // One missing row stops the whole command; going on would ask about emptying the Trash
        // while leaving that item out.
        if (!item) {
            context_.showError(L(selectionsupport::incompleteDetails));
            return std::nullopt;
        }
        sources.push_back((*item)->path);
        rows.push_back(*item);
    }
    return boundJob(OperationKind::remove, rows, std::move(sources));
}

// A paged Trash is prepared whole on its page source, then the command runs again with it.
void TrashCommands::emptyTrash() {
    // The rerun after paging passes through this check too, so a tab that has left the Trash or
    // has no rows by then is not emptied.
    auto& files = *context_.pane().files();
    if (context_.tabSet().location().kind() != Location::Kind::trash || files.rowCount() < 1)
        return;
    auto& selection = context_.commands().selection();
    // The first test keeps the rerun from being put off again. The conditions are evaluated in
    // order, so the walk over all rows in wholeTrashListing happens only for a paged Trash that is
    // not prepared yet.
    if (!selection.preparedFileSelection() && files.isPaged() &&
        selection.deferPagedAction(
            [](BrowserWindow& window) { window.commands().trash().emptyTrash(); },
            PagedActionPreparation::operation(true), wholeTrashListing()))
        return;
    auto job = emptyTrashJob();
    if (!job)
        return;
    // Counts the job's sources while the job is still here; the next statement moves it into the
    // sheet.
    const std::string informative =
        Localization::count("trash.items", std::int64_t(job->sources.size()),
                            Localization::bundle(), Localization::currentLocale());
    confirm(std::move(*job), L("Empty Trash?"), informative, L("Empty Trash"));
}

// A critical sheet with "Cancel" first and as the default; only the destructive button queues
// the job, built before the sheet, and only while the window still exists.
void TrashCommands::confirm(Job job, const std::string& message, const std::string& informative,
                            const std::string& action) {
    // Created without standard buttons, so the two added below are the only ones.
    auto* alert = new QMessageBox(QMessageBox::Critical, qs(action), qs(message),
                                  QMessageBox::NoButton, &context_.widget());
    alert->setObjectName("confirmationAlert");
    alert->setInformativeText(qs(informative));
    auto* cancel = alert->addButton(qs(L("Cancel")), QMessageBox::RejectRole);
    cancel->setObjectName("cancel");
    auto* destroy = alert->addButton(qs(action), QMessageBox::DestructiveRole);
    destroy->setObjectName("confirm");
    alert->setDefaultButton(cancel);
    // Escape counts as Cancel, so dismissing the sheet with the keyboard queues nothing.
    alert->setEscapeButton(cancel);
    // The sheet outlives this function and nobody keeps a pointer to it, so it has to delete
    // itself when it closes.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    auto alive = context_.weak();
    // With the window's widget as the receiver, the connection ends when that widget is destroyed.
    // The destructive button is only compared by address, and enqueue gets a copy because the
    // captured job is const inside this lambda.
    QObject::connect(alert, &QMessageBox::buttonClicked, &context_.widget(),
                     [this, alive, destroy, job = std::move(job)](QAbstractButton* button) {
                         if (button == destroy && !alive.expired())
                             context_.enqueue(job);
                     });
    // Returns at once without waiting for the answer; what follows from the choice belongs in the
    // handler above.
    alert->open();
}

// Works from paths alone: the plan is made from them and from the jobs of the operation queue, so
// no details of the selected rows are needed and no identities are bound here.
void TrashCommands::putBack() {
    auto& selection = context_.commands().selection();
    if (selection.deferPagedAction(
            [](BrowserWindow& window) { window.commands().trash().putBack(); },
            PagedActionPreparation::action(ListingActionProjection::paths)))
        return;
    const auto& prepared = selection.preparedFileSelection();
    const auto& selected = prepared ? prepared->paths : context_.pane().selection();
    const std::vector<std::string> paths(selected.begin(), selected.end());
    // Without the operation queue there are no jobs to plan from, and the command ends quietly.
    if (!context_.app().operations())
        return;
    try {
        // Planning and queuing share one try, so a selection the plan refuses is shown as an error
        // and nothing is queued.
        context_.enqueue(TrashRestore::plan(paths, context_.app().operations()->jobs()));
    } catch (const std::exception& error) {
        context_.showError(error.what());
    }
}

// Prepares the whole job before the sheet opens: sources, folder and the folder's identity. The
// sheet then decides only the name and the format, and any refusal is shown before the user has
// typed anything.
void TrashCommands::compressFiles() {
    if (context_.commands().selection().deferPagedAction(
            [](BrowserWindow& window) { window.commands().trash().compressFiles(); },
            PagedActionPreparation::operation(true)))
        return;
    // The archive is written to the folder on screen, so a location that is not a folder offers no
    // destination.
    if (!context_.tabSet().location().isFolder())
        return;
    const std::string folder = context_.tabSet().location().folderPath();
    auto job = selectionJob(OperationKind::archive, folder);
    if (!job)
        return;
    const auto& sources = job->sources;
    // One source "/d/report.txt" proposes "report"; two or more propose the localized "Archive".
    const std::string name =
        sources.size() == 1 ? proposedArchiveName(sources.front()) : L("Archive");
    std::string destinationIdentity;
    // The identity is read now, so the job stays bound to the folder as it was when the command
    // was given, even if the sheet stays open for long.
    try {
        destinationIdentity = context_.commands().clipboard().clipboardDestinationBinding(folder);
    } catch (const std::exception& error) {
        context_.showError(error.what());
        return;
    }
    job->name = name;
    job->destinationIdentity = destinationIdentity;
    // An earlier sheet is ended before its pointer is overwritten, so the window has one such
    // sheet at a time.
    if (compressionWindow_) {
        compressionWindow_->end();
        compressionWindow_->deleteLater();
    }
    auto alive = context_.weak();
    // The sheet starts with the remembered format, or zip when none has been remembered.
    compressionWindow_ = new CompressionWindow(
        name, context_.app().preferences().archiveFormat.value_or(ArchiveFormat::zip),
        [this, alive, job = std::move(*job)](std::string filename, ArchiveFormat format) {
            if (alive.expired())
                return;
            // The format is remembered when the sheet is accepted and becomes the starting choice
            // of the next one.
            context_.app().rememberArchiveFormat(format);
            // The captured job is const in this lambda, so the final name and format go into a
            // copy. The name set earlier was only the proposal.
            Job chosen = job;
            chosen.name = std::move(filename);
            chosen.archiveFormat = format;
            context_.enqueue(std::move(chosen));
        },
        &context_.widget());
    compressionWindow_->open();
    // The proposed name is selected and focused, so typing replaces it straight away.
    compressionWindow_->nameField()->selectAll();
    compressionWindow_->nameField()->setFocus();
}

// Finds the archive and the folder on screen, then hands both to extract, which builds the job and
// asks for the name.
void TrashCommands::extractHere() {
    auto& selection = context_.commands().selection();
    // A paged listing prepares just the archive with the smallest path.
    if (selection.deferPagedAction(
            [](BrowserWindow& window) { window.commands().trash().extractHere(); },
            PagedActionPreparation::action(ListingActionProjection::minimumPath)))
        return;
    const auto& prepared = selection.preparedFileSelection();
    // The prepared items are wrapped so that both sources have one type. An empty optional comes
    // from selectedRows alone, which has already shown the error.
    const auto items = prepared ? std::optional(prepared->items) : selectedRows();
    if (!items || items->empty())
        return;
    // Only the archive with the smallest path is extracted, however many are selected.
    const FileItem archive =
        *std::min_element(items->begin(), items->end(),
                          [](const FileItem& a, const FileItem& b) { return a->path < b->path; });
    // validate lets a paged selection through without seeing its item, so the folder test is made
    // here. With the folder "/d/a" and "/d/b.zip" selected, the smallest path is the folder and
    // nothing is extracted; the command does not go on to the next item.
    if (archive->isDirectory || !context_.tabSet().location().isFolder())
        return;
    const std::string folder = context_.tabSet().location().folderPath();
    // Reading the folder's identity can throw, and then extract is never entered and no name is
    // asked for.
    try {
        extract(archive, folder,
                context_.commands().clipboard().clipboardDestinationBinding(folder));
    } catch (const std::exception& error) {
        context_.showError(error.what());
    }
}

// The common end of Extract Here and Extract To. The caller supplies the folder and its identity;
// this binds the archive, asks for a name and queues the job.
void TrashCommands::extract(const FileItem& archive, const std::string& destination,
                            std::optional<std::string> destinationIdentity) {
    const std::string stem = ArchiveNames::stem(archive->name);
    auto job = boundJob(OperationKind::extract, {archive}, {archive->path});
    if (!job)
        return;
    // The destination and its identity have to be set before withDestination below, which takes
    // them from the job.
    job->destination = destination;
    job->name = stem;
    job->destinationIdentity = std::move(destinationIdentity);
    // A folder other than the archive's own (Extract To) is bound beside the sources' folders.
    job->parentIdentities = withDestination(job->parentIdentities.value_or(IdentityMap{}), *job);
    auto alive = context_.weak();
    // The stem is only the proposed name. The answer replaces it in a copy of the job, and nothing
    // is queued before that answer arrives.
    context_.askName(L("Extract Archive"), stem, L("Extract"),
                     [this, alive, job = std::move(*job)](std::string name) {
                         if (alive.expired())
                             return;
                         Job named = job;
                         named.name = std::move(name);
                         context_.enqueue(std::move(named));
                     });
}

// Link lookup and reveal.

void TrashCommands::showLinkTarget() {
    // Asks for a single prepared item, since a link lookup has just one path to resolve.
    if (context_.commands().selection().deferPagedAction(
            [](BrowserWindow& window) { window.commands().trash().showLinkTarget(); },
            PagedActionPreparation::action(ListingActionProjection::single)))
        return;
    // Without exactly one item, or when the item is not a link, the command ends quietly.
    const auto item = context_.commands().selection().singleSelectedItem();
    if (!item || !(*item)->isSymlink)
        return;
    // The lookup may be answered after the window has closed, so the target is revealed only if
    // the window still exists.
    auto alive = context_.weak();
    context_.lookupItem(Service::resolveLink, (*item)->path, [this, alive](FileItem target) {
        if (!alive.expired())
            context_.commands().opening().revealItem(target);
    });
}

} // namespace ferrowin
