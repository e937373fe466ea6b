// The window's commands that remove, restore or pack what the user sees: Move to Trash, Delete
// Permanently and Empty Trash (both confirmed first), Put Back, Compress through the
// create-archive sheet, Extract Here, and the lookup of a link's target that reveals it. None
// touches a file: each binds its job to the identities the user saw and hands it to the queue.

#include "App/AppDelegate.hpp"
#include "App/BrowserWindow.hpp"
#include "App/CompressionWindow.hpp"
#include "Browser/SharedControls.hpp"
#include "Deletion/TrashRestore.hpp"
#include "Model/Localization.hpp"
#include "Model/ServiceError.hpp"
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

std::string nameOfPath(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The proposed archive name of one source: its last component without its last extension,
// read as a file name even for a folder ("backup.tar.gz" gives "backup.tar").
std::string proposedArchiveName(const std::string& path) {
    const std::string name = nameOfPath(path);
    const auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

} // namespace

std::optional<bool> BrowserWindow::validateTrashAndArchive(std::string_view action) const {
    const bool selected = menuSelectionCount() > 0;
    const bool inTrash = location().kind() == Location::Kind::trash;
    if (action == "trashFiles:" || action == "deleteFiles:" || action == "compressFiles:")
        return selected;
    if (action == "emptyTrash:")
        return inTrash && files_->rowCount() > 0;
    if (action == "putBack:")
        return inTrash && selected;
    if (action == "extractHere:")
        return true;
    if (action == "showLinkTarget:") {
        const auto item = selectionMenuFacts().singleItem();
        return item && (*item)->isSymlink;
    }
    return std::nullopt;
}

bool BrowserWindow::performTrashAndArchive(std::string_view action) {
    if (action == "trashFiles:")
        trashFiles();
    else if (action == "deleteFiles:")
        deleteFiles();
    else if (action == "emptyTrash:")
        emptyTrash();
    else if (action == "putBack:")
        putBack();
    else if (action == "compressFiles:")
        compressFiles();
    else if (action == "extractHere:")
        extractHere();
    else if (action == "showLinkTarget:")
        showLinkTarget();
    else
        return false;
    return true;
}

// A paged selection is resolved on the page source first; the command then runs again with it.
void BrowserWindow::trashFiles() {
    if (deferPagedAction([](BrowserWindow& window) { window.trashFiles(); },
                         PagedActionPreparation::operation(true)))
        return;
    if (auto job = selectionJob(OperationKind::trash))
        enqueueFromCommand(std::move(*job));
}

void BrowserWindow::deleteFiles() {
    if (deferPagedAction([](BrowserWindow& window) { window.deleteFiles(); },
                         PagedActionPreparation::operation(true)))
        return;
    auto job = selectionJob(OperationKind::remove);
    if (!job)
        return;
    const std::string message =
        Localization::count("delete.items", std::int64_t(job->sources.size()),
                            Localization::bundle(), Localization::currentLocale());
    confirm(std::move(*job), message,
            L("These items will be removed permanently. This action cannot be undone."),
            L("Delete Permanently"));
}

// Every row of a paged Trash listing, whatever is selected.
PagedFileSelection BrowserWindow::wholeTrashListing() const {
    PagedFileSelection every;
    every.source = files_->pagedRows().source();
    for (std::int64_t row = 0; row < files_->rowCount(); ++row)
        every.roots.insert(every.roots.end(), row);
    return every;
}

std::optional<Job> BrowserWindow::emptyTrashJob() {
    if (const auto& prepared = preparedFileSelection(); prepared && prepared->operation)
        return selectionJob(OperationKind::remove);
    std::vector<FileItem> rows;
    std::vector<std::string> sources;
    for (std::int64_t row = 0; row < files_->rowCount(); ++row) {
        const auto item = files_->residentItem(row);
        if (!item) {
            showError(L(selectionsupport::incompleteDetails));
            return std::nullopt;
        }
        sources.push_back((*item)->path);
        rows.push_back(*item);
    }
    Job job = Job::make(OperationKind::remove, sources, "", std::nullopt, app_.clock());
    try {
        job.sourceIdentities = FileSelection::bindings(rows, sources);
        job.parentIdentities = FileSelection::sourceParentBindings(rows, sources);
    } catch (const std::exception& error) {
        showError(error.what());
        return std::nullopt;
    }
    return job;
}

void BrowserWindow::emptyTrash() {
    if (location().kind() != Location::Kind::trash || files_->rowCount() < 1)
        return;
    if (!preparedFileSelection() && files_->isPaged() &&
        deferPagedAction([](BrowserWindow& window) { window.emptyTrash(); },
                         PagedActionPreparation::operation(true), wholeTrashListing()))
        return;
    auto job = emptyTrashJob();
    if (!job)
        return;
    const std::string informative =
        Localization::count("trash.items", std::int64_t(job->sources.size()),
                            Localization::bundle(), Localization::currentLocale());
    confirm(std::move(*job), L("Empty Trash?"), informative, L("Empty Trash"));
}

// A critical sheet with "Cancel" first and as the default; only the destructive button queues
// the job, built before the sheet, and only while the window still exists.
void BrowserWindow::confirm(Job job, const std::string& message, const std::string& informative,
                            const std::string& action) {
    auto* alert = new QMessageBox(QMessageBox::Critical, qs(message), qs(message),
                                  QMessageBox::NoButton, this);
    alert->setObjectName("confirmationAlert");
    alert->setInformativeText(qs(informative));
    auto* cancel = alert->addButton(qs(L("Cancel")), QMessageBox::RejectRole);
    cancel->setObjectName("cancel");
    auto* destroy = alert->addButton(qs(action), QMessageBox::DestructiveRole);
    destroy->setObjectName("confirm");
    alert->setDefaultButton(cancel);
    alert->setEscapeButton(cancel);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    auto alive = weak();
    connect(alert, &QMessageBox::buttonClicked, this,
            [this, alive, destroy, job = std::move(job)](QAbstractButton* button) {
                if (button == destroy && !alive.expired())
                    app_.enqueue(job, this);
            });
    alert->open();
}

void BrowserWindow::putBack() {
    if (deferPagedAction([](BrowserWindow& window) { window.putBack(); },
                         PagedActionPreparation::action(ListingActionProjection::paths)))
        return;
    const auto& selected = commandPaths();
    const std::vector<std::string> paths(selected.begin(), selected.end());
    if (!app_.operations())
        return;
    try {
        app_.enqueue(TrashRestore::plan(paths, app_.operations()->jobs()), this);
    } catch (const std::exception& error) {
        showError(error.what());
    }
}

void BrowserWindow::compressFiles() {
    if (deferPagedAction([](BrowserWindow& window) { window.compressFiles(); },
                         PagedActionPreparation::operation(true)))
        return;
    if (!location().isFolder())
        return;
    const std::string folder = location().folderPath();
    std::string destinationIdentity;
    try {
        destinationIdentity = clipboardDestinationBinding(folder);
    } catch (const std::exception& error) {
        showError(error.what());
        return;
    }
    auto job = selectionJob(OperationKind::archive, true, folder);
    if (!job)
        return;
    const auto& sources = job->sources;
    const std::string name =
        sources.size() == 1 ? proposedArchiveName(sources.front()) : L("Archive");
    job->name = name;
    job->destinationIdentity = destinationIdentity;
    if (compressionWindow_) {
        compressionWindow_->end();
        compressionWindow_->deleteLater();
    }
    auto alive = weak();
    compressionWindow_ = new CompressionWindow(
        name, app_.preferences().archiveFormat.value_or(ArchiveFormat::zip),
        [this, alive, job = std::move(*job)](std::string filename, ArchiveFormat format) {
            if (alive.expired())
                return;
            app_.rememberArchiveFormat(format);
            Job chosen = job;
            chosen.name = std::move(filename);
            chosen.archiveFormat = format;
            enqueueFromCommand(std::move(chosen));
        },
        this);
    compressionWindow_->open();
    compressionWindow_->nameField()->selectAll();
    compressionWindow_->nameField()->setFocus();
}

void BrowserWindow::extractHere() {
    if (deferPagedAction([](BrowserWindow& window) { window.extractHere(); },
                         PagedActionPreparation::action(ListingActionProjection::minimumPath)))
        return;
    const auto archive = smallestSelectedItem();
    if (!archive || !location().isFolder())
        return;
    const std::string folder = location().folderPath();
    try {
        extract(*archive, folder, clipboardDestinationBinding(folder));
    } catch (const std::exception& error) {
        showError(error.what());
    }
}

void BrowserWindow::extract(const FileItem& archive, const std::string& destination,
                            std::optional<std::string> destinationIdentity) {
    const std::string stem = ArchiveNames::stem(archive->name);
    Job job = Job::make(OperationKind::extract, {archive->path}, destination, stem, app_.clock());
    // The one archive binds on its own item, prepared or resident.
    try {
        job.sourceIdentities = FileSelection::bindings({archive}, {archive->path});
        job.parentIdentities = FileSelection::sourceParentBindings({archive}, {archive->path});
    } catch (const std::exception& error) {
        showError(error.what());
        return;
    }
    job.destinationIdentity = std::move(destinationIdentity);
    // A folder other than the archive's own (Extract To) is bound beside the sources' folders.
    job.parentIdentities = withDestination(job.parentIdentities.value_or(IdentityMap{}), job);
    auto alive = weak();
    askName(L("Extract Archive"), stem, L("Extract"),
            [this, alive, job = std::move(job)](std::string name) {
                if (alive.expired())
                    return;
                Job named = job;
                named.name = std::move(name);
                enqueueFromCommand(std::move(named));
            });
}

// Link lookup and reveal.

void BrowserWindow::lookupItem(const std::string& service, const std::string& path,
                               std::function<void(FileItem)> completion,
                               std::function<void(const std::string&)> failed) {
    auto alive = weak();
    if (!failed)
        failed = [this, alive](const std::string& message) {
            if (!alive.expired())
                showError(message);
        };
    itemLookup_.start(
        app_.client(), WorkerRequest::make(service, path),
        [this, alive, generation = generation_] {
            return !alive.expired() && generation_ == generation;
        },
        std::move(completion), std::move(failed));
}

void BrowserWindow::showLinkTarget() {
    if (deferPagedAction([](BrowserWindow& window) { window.showLinkTarget(); },
                         PagedActionPreparation::action(ListingActionProjection::single)))
        return;
    const auto item = singleSelectedItem();
    if (!item || !(*item)->isSymlink)
        return;
    auto alive = weak();
    lookupItem("resolve-link", (*item)->path, [this, alive](FileItem target) {
        if (!alive.expired())
            revealItem(target);
    });
}

} // namespace ferrowin
