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
#include "Text/LanguageRules.hpp"

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>

namespace ferrowin {
namespace {

// Shared by selectedRows() and emptyTrash(), the two places that need the details of a whole set
// of rows.
constexpr const char* selectionDetailsIncomplete =
    "The selected file details are incomplete. Refresh the folder and select the items again.";

// "/home/a/notes.txt" gives "notes.txt"; a path without a slash is returned whole, and one ending
// in a slash gives an empty name.
std::string nameOfPath(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The proposed archive name of one source: its last component without its last extension,
// read as a file name even for a folder ("backup.tar.gz" gives "backup.tar").
std::string proposedArchiveName(const std::string& path) {
    const std::string name = nameOfPath(path);
    const auto dot = name.rfind('.');
    // A leading dot does not start an extension, so ".profile" stays ".profile" instead of
    // becoming an empty name.
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

} // namespace

// Works from the stored selection and loaded rows without asking the worker. As in
// validateTransfers(), nullopt passes the action on to another group.
std::optional<bool> BrowserWindow::validateTrashAndArchive(std::string_view action) const {
    const bool selected = !storedSelection_.empty();
    const bool inTrash = location().kind() == Location::Kind::trash;
    if (action == "trashFiles:" || action == "deleteFiles:" || action == "compressFiles:")
        return selected;
    // Depends on the rows listed and not on the selection, because emptying takes the whole
    // listing.
    if (action == "emptyTrash:")
        return inTrash && files_->rowCount() > 0;
    if (action == "putBack:")
        return inTrash && selected;
    if (action == "extractHere:") {
        // The archive extracted is the selected item with the smallest path: a folder is none.
        if (!selected || !location().isFolder())
            return false;
        const auto item = fileAt(*storedSelection_.begin());
        // An item whose details are not loaded disables the command, just as a folder does.
        return item && !(*item)->isDirectory;
    }
    if (action == "showLinkTarget:") {
        // The lookup follows a single link, so two selected links disable the command as well.
        if (storedSelection_.size() != 1)
            return false;
        const auto item = fileAt(*storedSelection_.begin());
        return item && (*item)->isSymlink;
    }
    return std::nullopt;
}

// True means the action belongs to this group, even when its method returned early or showed an
// error.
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

// All or nothing: one row without details shows the error and gives nullopt, with no partial list.
// An empty selection is no error and gives an empty vector, so callers have to handle both.
std::optional<std::vector<FileItem>> BrowserWindow::selectedRows() {
    std::vector<FileItem> items;
    for (const auto& path : storedSelection_) {
        const auto row = files_->rowForPath(path);
        const auto item = row ? files_->residentItem(*row) : std::nullopt;
        // A selected row whose details are not here must not silently drop out of the job.
        if (!item) {
            showError(L(selectionDetailsIncomplete));
            return std::nullopt;
        }
        items.push_back(*item);
    }
    return items;
}

// Makes a job whose sources and their parent folders are bound to the identities in `items`. No
// sources gives nullopt silently, a failed binding gives nullopt after showing its message, so
// callers simply return without reporting anything again.
std::optional<Job> BrowserWindow::boundJob(OperationKind kind, const std::vector<FileItem>& items,
                                           std::vector<std::string> sources) {
    if (sources.empty())
        return std::nullopt;
    // The destination starts empty; compressFiles() and extract() fill it in, while trashing and
    // deleting need none.
    Job job = Job::make(kind, sources, "", std::nullopt, app_.clock());
    try {
        job.sourceIdentities = FileSelection::bindings(items, sources);
        job.parentIdentities = FileSelection::sourceParentBindings(items, sources);
    } catch (const std::exception& error) {
        showError(error.what());
        return std::nullopt;
    }
    return job;
}

// Combines the two steps for commands that act on the selection itself. The sources are what
// topLevel() keeps of the rows, while the bindings are looked up in the full list.
std::optional<Job> BrowserWindow::selectionJob(OperationKind kind) {
    const auto items = selectedRows();
    if (!items)
        return std::nullopt;
    return boundJob(kind, *items, FileSelection::topLevel(*items));
}

// Queued without a question, unlike deleteFiles() and emptyTrash(), whose jobs remove permanently.
void BrowserWindow::trashFiles() {
    if (auto job = selectionJob(OperationKind::trash))
        app_.enqueue(std::move(*job), this);
}

void BrowserWindow::deleteFiles() {
    auto job = selectionJob(OperationKind::remove);
    if (!job)
        return;
    // The count comes from the job's sources and not from the selection, so the question names the
    // number the job will really act on. It is read before the job is moved into confirm().
    const std::string message =
        Localization::count("delete.items", std::int64_t(job->sources.size()),
                            Localization::bundle(), Localization::currentLocale());
    confirm(std::move(*job), message,
            L("These items will be removed permanently. This action cannot be undone."),
            L("Delete Permanently"));
}

// Binds the job to the rows listed at this moment. An item that reaches the trash while the
// confirmation is open is therefore not among its sources.
void BrowserWindow::emptyTrash() {
    if (location().kind() != Location::Kind::trash)
        return;
    const std::int64_t count = files_->rowCount();
    if (count < 1)
        return;
    std::vector<FileItem> rows;
    // Rows are read by index, and a single one without details stops the command: a job built from
    // the remainder would leave items behind after the user had confirmed emptying everything.
    for (std::int64_t row = 0; row < count; ++row) {
        const auto item = files_->residentItem(row);
        if (!item) {
            showError(L(selectionDetailsIncomplete));
            return;
        }
        rows.push_back(*item);
    }
    // Each row becomes a source of its own; topLevel() is not applied here as it is for a
    // selection.
    std::vector<std::string> sources;
    for (const auto& item : rows)
        sources.push_back(item->path);
    auto job = boundJob(OperationKind::remove, rows, std::move(sources));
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
    // The box lives on the heap because open() returns at once and the user answers later.
    // WA_DeleteOnClose disposes of it, and the window as parent does so if it goes first.
    auto* alert = new QMessageBox(QMessageBox::Critical, qs(message), qs(message),
                                  QMessageBox::NoButton, this);
    alert->setObjectName("confirmationAlert");
    alert->setInformativeText(qs(informative));
    auto* cancel = alert->addButton(qs(L("Cancel")), QMessageBox::RejectRole);
    cancel->setObjectName("cancel");
    auto* destroy = alert->addButton(qs(action), QMessageBox::DestructiveRole);
    destroy->setObjectName("confirm");
    alert->setDefaultButton(cancel);
    // Escape and closing the box count as Cancel, so neither can reach the branch that queues the
    // job.
    alert->setEscapeButton(cancel);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    auto alive = weak();
    // The job waits inside this handler until a button is clicked. With Cancel it is discarded
    // together with the box and nothing has to be undone.
    connect(alert, &QMessageBox::buttonClicked, this,
            [this, alive, destroy, job = std::move(job)](QAbstractButton* button) {
                if (button == destroy && !alive.expired())
                    app_.enqueue(job, this);
            });
    alert->open();
}

// Where the items go back to is worked out by TrashRestore::plan() from the jobs the operation
// queue knows, so without a queue there is nothing to plan from and the command ends quietly.
void BrowserWindow::putBack() {
    std::vector<std::string> paths(storedSelection_.begin(), storedSelection_.end());
    // Sorting gives the plan the same order for the same selection, whatever order the container
    // yields.
    std::sort(paths.begin(), paths.end());
    if (!app_.operations())
        return;
    try {
        app_.enqueue(TrashRestore::plan(paths, app_.operations()->jobs()), this);
    } catch (const std::exception& error) {
        showError(error.what());
    }
}

// The archive is created in the folder on show. Everything that can fail, the row details, the
// folder's binding and the sources' bindings, is settled before the sheet opens, so the user does
// not type a name for a job that cannot be built.
void BrowserWindow::compressFiles() {
    if (!location().isFolder())
        return;
    const std::string folder = location().folderPath();
    const auto items = selectedRows();
    if (!items)
        return;
    const auto sources = FileSelection::topLevel(*items);
    if (sources.empty())
        return;
    // A single "/home/a/notes.txt" proposes "notes"; two or more sources share the localized
    // "Archive".
    const std::string name =
        sources.size() == 1 ? proposedArchiveName(sources.front()) : L("Archive");
    std::string destinationIdentity;
    try {
        destinationIdentity = clipboardDestinationBinding(folder);
    } catch (const std::exception& error) {
        showError(error.what());
        return;
    }
    auto job = boundJob(OperationKind::archive, *items, sources);
    if (!job)
        return;
    job->destination = folder;
    job->name = name;
    job->destinationIdentity = destinationIdentity;
    // A sheet still held from an earlier command is ended first; its callback carries the job of
    // an older selection.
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
            // The captured job is const inside this callback, so the chosen name and format go
            // into a copy.
            Job chosen = job;
            chosen.name = std::move(filename);
            chosen.archiveFormat = format;
            app_.enqueue(std::move(chosen), this);
        },
        this);
    compressionWindow_->open();
    // With the proposed name selected and focused, typing replaces it and Return can accept it as
    // it stands.
    compressionWindow_->nameField()->selectAll();
    compressionWindow_->nameField()->setFocus();
}

void BrowserWindow::extractHere() {
    // Details of the whole selection are required even though a single archive is taken from it;
    // an empty selection ends here, which also keeps min_element() from yielding the end iterator.
    const auto items = selectedRows();
    if (!items || items->empty())
        return;
    // Only the archive with the smallest path is extracted, however many are selected.
    const FileItem archive =
        *std::min_element(items->begin(), items->end(),
                          [](const FileItem& a, const FileItem& b) { return a->path < b->path; });
    if (!location().isFolder())
        return;
    const std::string folder = location().folderPath();
    try {
        // The folder's binding is computed as an argument, so if it throws, extract() has not
        // started and no name is asked.
        extract(archive, folder, clipboardDestinationBinding(folder));
    } catch (const std::exception& error) {
        showError(error.what());
    }
}

// Common end of Extract Here and Extract To: it binds the one archive, sets the destination and
// asks for a name. The job is queued from the answer to that question, not by this call.
void BrowserWindow::extract(const FileItem& archive, const std::string& destination,
                            std::optional<std::string> destinationIdentity) {
    const std::string stem = ArchiveNames::stem(archive->name);
    // The archive is both the only item and the only source, so the bindings cover exactly this
    // file.
    auto job = boundJob(OperationKind::extract, {archive}, {archive->path});
    if (!job)
        return;
    job->destination = destination;
    job->name = stem;
    // Set before withDestination(), which adds the destination to the parent identities only when
    // the job has an identity for it; with nullopt the map stays as it was.
    job->destinationIdentity = std::move(destinationIdentity);
    // A folder other than the archive's own (Extract To) is bound beside the sources' folders.
    job->parentIdentities = withDestination(job->parentIdentities.value_or(IdentityMap{}), *job);
    auto alive = weak();
    askName(L("Extract Archive"), stem, L("Extract"),
            [this, alive, job = std::move(*job)](std::string name) {
                if (alive.expired())
                    return;
                // The stem was a proposal; the name given by the user replaces it in a copy of the
                // job.
                Job named = job;
                named.name = std::move(name);
                app_.enqueue(std::move(named), this);
            });
}

// Link lookup and reveal.

void BrowserWindow::lookupItem(const std::string& service, const std::string& path,
                               std::function<void(FileItem)> completion,
                               std::function<void(const std::string&)> failed) {
    auto alive = weak();
    // Without a handler of its own a caller gets the window's error display. The token is checked
    // there because a failure can arrive after the window has gone.
    if (!failed)
        failed = [this, alive](const std::string& message) {
            if (!alive.expired())
                showError(message);
        };
    // The middle function tells whether the answer is still wanted. It compares the window's
    // generation with the one at the start, so a result that belongs to an earlier state of the
    // window can be recognised as stale.
    itemLookup_.start(
        app_.client(), WorkerRequest::make(service, path),
        [this, alive, generation = generation_] {
            return !alive.expired() && generation_ == generation;
        },
        std::move(completion), std::move(failed));
}

// Repeats the conditions of the menu validation, since the selection may differ by the time the
// command runs. The path sent to the worker is the link's own; the item that comes back is the
// target to reveal.
void BrowserWindow::showLinkTarget() {
    if (storedSelection_.size() != 1)
        return;
    const auto item = fileAt(*storedSelection_.begin());
    if (!item || !(*item)->isSymlink)
        return;
    auto alive = weak();
    lookupItem("resolve-link", (*item)->path, [this, alive](FileItem target) {
        if (!alive.expired())
            revealItem(target);
    });
}

} // namespace ferrowin
