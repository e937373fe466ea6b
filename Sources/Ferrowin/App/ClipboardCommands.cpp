// The clipboard commands: files copied and cut onto the system clipboard in the desktop's
// formats, pasted as copies, moves or links through the operation queue with the bindings
// recorded when they were copied, and the copied names (the copied paths are the selection's).

#include "App/ClipboardCommands.hpp"
#include "App/AppDelegate.hpp"
#include "App/BatchRenameCommands.hpp"
#include "App/BrowserAutomaticRefresh.hpp"
#include "App/BrowserListingController.hpp"
#include "App/BrowserObservation.hpp"
#include "App/BrowserWindow.hpp"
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
#include "Browser/FilePasteboardIntake.hpp"
#include "Browser/SharedControls.hpp"
#include "Model/Localization.hpp"
#include "Model/PathHelpers.hpp"
#include "Model/ServiceError.hpp"
#include "Protocol/JobOutputBudget.hpp"
#include "Selection/FileSelection.hpp"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QPointer>
#include <QUrl>

#include <algorithm>
#include <optional>

namespace ferrowin {
namespace {

QClipboard& systemClipboard() {
    return *QGuiApplication::clipboard();
}

// Whether the clipboard offers at least one file URL. Every validation of the menus asks,
// several times, and reading a clipboard of thousands of files (another application's: a round
// trip to the X server for each format) takes long, so the answer is kept until the clipboard
// changes.
bool clipboardHasFiles() {
    // Both statics are shared by all windows. The QPointer becomes null if the clipboard object is
    // destroyed, so a new one is noticed even at the same address.
    static QPointer<QClipboard> watched;
    static std::optional<bool> offers;
    QClipboard& board = systemClipboard();
    // Runs once for a clipboard object: it drops the old answer and connects the signal that
    // clears it from then on. Connecting on each call would pile up handlers.
    if (watched != &board) {
        watched = &board;
        offers.reset();
        QObject::connect(&board, &QClipboard::dataChanged, &board, [] { offers.reset(); });
    }
    if (!offers) {
        const QMimeData* data = board.mimeData();
        const auto items =
            data ? FilePasteboardIntake::offeredItems(*data) : std::vector<std::string>{};
        offers = std::any_of(items.begin(), items.end(), [](const std::string& item) {
            return QUrl(QString::fromStdString(item)).isLocalFile();
        });
    }
    return *offers;
}

// The clipboard's gnome list names "cut".
bool offeredCut() {
    // The item list is discarded here; the call is made for the flag it sets. Without clipboard
    // data the answer is false.
    const QMimeData* data = systemClipboard().mimeData();
    bool cut = false;
    if (data)
        FilePasteboardIntake::offeredItems(*data, &cut);
    return cut;
}

// Files on the clipboard as GNOME Files, Dolphin and terminals read them.
QMimeData* fileClipboardData(const std::vector<std::string>& paths, bool cut) {
    // The same paths are written in three formats. The URI list ends each entry with CR LF, while
    // the gnome list opens with the verb and puts a bare newline before each URI, so it has no
    // trailing newline. The plain text holds unescaped paths, one a line.
    QByteArray uris, gnome = cut ? "cut" : "copy";
    QList<QUrl> urls;
    QStringList plain;
    for (const auto& path : paths) {
        const QByteArray uri = QByteArray::fromStdString(fileUrl(path, false));
        uris += uri + "\r\n";
        gnome += "\n" + uri;
        urls.push_back(QUrl::fromEncoded(uri));
        plain.push_back(QString::fromStdString(path));
    }
    auto* data = new QMimeData;
    data->setData("text/uri-list", uris);
    data->setData("x-special/gnome-copied-files", gnome);
    data->setText(plain.join('\n'));
    // The caller takes over the object; cutOrCopy() passes it to QClipboard::setMimeData(), which
    // owns it afterwards.
    return data;
}

} // namespace

// Adds the destination folder to the parent identities under its normal form, replacing an entry
// already there for that path. The map is taken by value, so the caller's own stays unchanged, and
// a job without a destination identity gets it back as it was.
IdentityMap withDestination(IdentityMap parents, const Job& job) {
    if (job.destinationIdentity)
        parents[FileSelection::normalForm(job.destination)] = *job.destinationIdentity;
    return parents;
}

// Nullopt means the action is not a clipboard command. The cheap checks on location and selection
// stand before clipboardHasFiles(), so the clipboard is not read when they already rule the
// command out.
std::optional<bool> ClipboardCommands::validate(Action action) const {
    const bool selected = context_.commands().selection().menuSelectionCount() > 0;
    const bool folder = context_.tabSet().location().isFolder();
    if (action == Action::copy || action == Action::cut || action == Action::copyFiles ||
        action == Action::cutFiles)
        return selected;
    if (action == Action::paste || action == Action::pasteFiles)
        return folder && clipboardHasFiles();
    // The target is the selected item and not the folder on show, so this one does not ask for a
    // folder location.
    if (action == Action::pasteIntoFolder) {
        const auto single = context_.commands().selection().selectionMenuFacts().singleItem();
        return single && single->isNavigable() && clipboardHasFiles();
    }
    if (action == Action::pasteLinks)
        return canPasteLinks();
    if (action == Action::createLinks)
        return folder && selected;
    if (action == Action::copyFilenames || action == Action::copyFilenameStems) {
        // Names can be copied only once the facts about the selection are complete; a count above
        // zero alone does not enable the command.
        const auto facts = context_.commands().selection().selectionMenuFacts();
        return facts.complete && facts.count > 0;
    }
    return std::nullopt;
}

// The plain and the "Files" variants of copy, cut and paste run the same code here. True means the
// action was recognised, even if it then did nothing.
bool ClipboardCommands::perform(Action action) {
    if (action == Action::copy || action == Action::copyFiles)
        cutOrCopy(false);
    else if (action == Action::cut || action == Action::cutFiles)
        cutOrCopy(true);
    else if (action == Action::paste || action == Action::pasteFiles)
        pasteFiles();
    else if (action == Action::pasteIntoFolder)
        pasteIntoFolder();
    else if (action == Action::pasteLinks)
        pasteLinks();
    else if (action == Action::createLinks)
        createLinks();
    else if (action == Action::copyFilenames)
        copyNames(ListingActionProjection::filenames,
                  [](const FileItem& item) { return item->name; });
    else if (action == Action::copyFilenameStems)
        copyNames(ListingActionProjection::filenameStems, FilenameStem::value);
    else
        return false;
    return true;
}

// A paged selection is resolved on the page source first, so that every selected item goes on
// the clipboard, never just the loaded rows.
void ClipboardCommands::cutOrCopy(bool cut) {
    auto& selection = context_.commands().selection();
    // True means the command has been taken over and will run again through the lambda; that
    // second pass finds preparedFileSelection() filled and gets past this point.
    if (selection.deferPagedAction(
            [cut](BrowserWindow& window) { window.commands().clipboard().cutOrCopy(cut); },
            PagedActionPreparation::operation(true)))
        return;
    const auto& prepared = selection.preparedFileSelection();
    // An empty selection returns before the clipboard is touched, so what was copied earlier stays
    // available.
    if (prepared ? prepared->paths.empty() : context_.pane().selection().empty())
        return;
    std::vector<std::string> sources;
    IdentityMap identities, parents;
    try {
        // A prepared operation brings its own sources and bindings from the page source. Otherwise
        // both are derived from the loaded items, which is enough when the selection is not paged.
        if (prepared && prepared->operation) {
            sources = prepared->operation->sources;
            auto bindings = prepared->operation->bindings(sources);
            identities = std::move(bindings.entries);
            parents = std::move(bindings.parents);
        } else {
            const auto items = selection.selectedItems();
            sources = FileSelection::topLevel(items);
            identities = FileSelection::bindings(items, sources);
            parents = FileSelection::sourceParentBindings(items, sources);
        }
    } catch (const ServiceError& error) {
        // Nothing has been written yet, so a failed binding leaves both the clipboard and the
        // recorded identities of the previous copy in place.
        context_.showError(error.message());
        return;
    }
    if (sources.empty())
        return;
    systemClipboard().setMimeData(fileClipboardData(sources, cut));
    // Left empty for a copy. paste() reads a non-empty set as "these files were cut" and moves
    // them instead of copying.
    std::set<std::string> cutPaths;
    if (cut)
        cutPaths.insert(sources.begin(), sources.end());
    // The record has to follow the write it describes: paste() takes the files for this
    // application's own when the board's change count equals cutChangeCount().
    context_.app().clipboard().record(std::move(cutPaths), std::move(identities),
                                      std::move(parents));
}

// A location without a path has nowhere to paste to, and the command does nothing.
void ClipboardCommands::pasteFiles() {
    if (const auto folder = context_.tabSet().location().path())
        paste(*folder);
}

void ClipboardCommands::pasteIntoFolder() {
    // The target is resolved first when the selection is paged, since its row may not be loaded.
    // The selection is read again afterwards, and an item that cannot be entered is ignored.
    auto& selection = context_.commands().selection();
    if (selection.deferPagedAction(
            [](BrowserWindow& window) { window.commands().clipboard().pasteIntoFolder(); },
            PagedActionPreparation::action(ListingActionProjection::single)))
        return;
    if (const auto item = selection.singleSelectedItem(); item && item->isNavigable())
        paste((*item)->path);
}

namespace {

// The clipboard's file paths, or the refusal shown.
std::optional<FilePasteboardIntake::Selection> readClipboard(AppDelegate& app,
                                                             BrowserWindow& window) {
    // No clipboard data is an empty selection and not a refusal, so paste() and pasteLinks() end
    // without a message. Nullopt stands for a refusal that has already been shown.
    const QMimeData* data = systemClipboard().mimeData();
    if (!data)
        return FilePasteboardIntake::Selection{{}, app.clipboard().changeCount()};
    try {
        // The change count is given both as a value read now and as a function that reads it anew,
        // so a clipboard that changes during the read can be told from the one the read began
        // with.
        return FilePasteboardIntake::read(*data, FilePasteboardIntake::Limits::standard(),
                                          app.clipboard().changeCount(),
                                          [&app] { return app.clipboard().changeCount(); });
    } catch (const FilePasteboardIntake::Refused& refused) {
        window.showError(refused.text());
        return std::nullopt;
    }
}

} // namespace

// Decides between copy and move, queues the job and clears a cut afterwards. A cut made here is
// known from the recorded change count, another application's from the clipboard data.
void ClipboardCommands::paste(const std::string& folder) {
    const auto selection = readClipboard(context_.app(), context_.window());
    if (!selection || selection->paths.empty())
        return;
    auto& app = context_.app();
    // If the count was 7 when the files were recorded and is still 7 now, they are ours; after
    // another application writes to the board the numbers differ and the recorded identities no
    // longer apply.
    const bool ours = selection->boardCount == app.clipboard().cutChangeCount();
    const bool cut = ours && !app.clipboard().cutPaths().empty();
    // Another file manager's cut is a move too, bound as an outside selection; once queued the
    // board is emptied as GNOME Files and Dolphin do, so that a second paste moves nothing.
    const bool outsideCut = !ours && offeredCut();
    // The count of the board that was read goes along, so ownership is judged for those paths and
    // not for a newer clipboard. A refused paste returns here and leaves the cut in place for
    // another try.
    if (!enqueueClipboard(cut || outsideCut ? OperationKind::move : OperationKind::copy,
                          selection->paths, folder, selection->boardCount))
        return;
    if (cut)
        app.clipboard().forgetPastedCut();
    if (outsideCut)
        systemClipboard().clear();
}

// Queues files from the clipboard in one of two ways. Files of another application go to
// external().prepare(), as there are no recorded identities for them; our own are queued directly
// with the identities recorded at copy time. False means that the paste did not go ahead, and the
// caller must then keep a cut.
bool ClipboardCommands::enqueueClipboard(OperationKind kind, std::vector<std::string> sources,
                                         const std::string& destination,
                                         std::optional<std::int64_t> changeCount) {
    Job job = Job::make(kind, sources, destination);
    try {
        job.destinationIdentity = clipboardDestinationBinding(destination);
    } catch (const ServiceError& error) {
        context_.showError(error.message());
        return false;
    }
    // Without a count from the caller the current one is used. A difference from cutChangeCount()
    // means the files were not put there by cutOrCopy().
    if (changeCount.value_or(context_.app().clipboard().changeCount()) !=
        context_.app().clipboard().cutChangeCount())
        return context_.commands().external().prepare(std::move(job));
    const auto& identities = context_.app().clipboard().identities();
    const auto& parents = context_.app().clipboard().parents();
    // The set exposes duplicates: sources a, a give one wanted path against two sources and fail
    // the match. With equal sizes on all sides and each recorded path wanted, the two collections
    // hold the same paths, whatever their order.
    const std::set<std::string> wanted(sources.begin(), sources.end());
    bool matches = identities && parents && identities->size() == sources.size() &&
                   wanted.size() == sources.size();
    if (matches)
        for (const auto& [path, identity] : *identities)
            matches = matches && wanted.contains(path);
    if (!matches) {
        // A partial match is refused as a whole, because a source without a recorded identity
        // could not be bound to the file that was copied.
        context_.showError(L("The copied file selection changed. Copy or cut the items again."));
        return false;
    }
    // These are the identities from the time of copying, not read again now, so the job refers to
    // the files the user saw then.
    job.sourceIdentities = *identities;
    job.parentIdentities = withDestination(*parents, job);
    context_.enqueue(std::move(job));
    return true;
}

// Finds the identity of the destination from what the pane already knows, without asking the
// worker. The folder on show takes it from the folder context, another folder from its item in the
// listing. What comes of a missing identity is left to destinationBinding(), and the callers catch
// its exception.
std::string ClipboardCommands::clipboardDestinationBinding(const std::string& folder) const {
    std::optional<std::string> identity;
    if (context_.tabSet().location().isFolder() &&
        context_.tabSet().location().folderPath() == folder) {
        // The context can still describe another folder than the location does, so its path is
        // compared before its identity is used.
        if (context_.pane().folderContext() && context_.pane().folderContext()->path == folder)
            identity = context_.pane().folderContext()->identity;
    } else {
        // A paged listing's folder may not be resident: its prepared item carries the identity.
        std::vector<FileItem> items;
        if (const auto& prepared = context_.commands().selection().preparedFileSelection())
            for (const auto& item : prepared->items)
                if (item->path == folder)
                    items.push_back(item);
        // The loaded rows are consulted only when the prepared selection does not contain the
        // folder.
        if (items.empty())
            items = context_.pane().files()->metadata({folder});
        if (!items.empty()) {
            const auto& item = items.front();
            // The entry's own identity stands in for a missing folder identity only with a real
            // directory. For a symbolic link it would name the link and not the folder it leads
            // to.
            identity = item->folderIdentity;
            if (!identity && item->isDirectory && !item->isSymlink)
                identity = item->entryIdentity;
        }
    }
    return FileSelection::destinationBinding(identity);
}

// Files cut here cannot be linked: the move still to come would take them away from the paths the
// links point to. Copied files and those of other applications pass on to the clipboard check.
bool ClipboardCommands::canPasteLinks() const {
    if (!context_.tabSet().location().isFolder())
        return false;
    if (context_.app().clipboard().changeCount() == context_.app().clipboard().cutChangeCount() &&
        !context_.app().clipboard().cutPaths().empty())
        return false;
    return clipboardHasFiles();
}

void ClipboardCommands::pasteLinks() {
    // Checked again because the clipboard or the location may have changed since the menu was
    // validated.
    if (!canPasteLinks())
        return;
    const auto selection = readClipboard(context_.app(), context_.window());
    if (!selection || selection->paths.empty())
        return;
    auto sources = selection->paths;
    // Links are queued in path order. This does not upset the comparison with the recorded
    // identities, which ignores order.
    std::sort(sources.begin(), sources.end());
    enqueueClipboard(OperationKind::link, std::move(sources),
                     context_.tabSet().location().folderPath(), selection->boardCount);
}

// Every selected item gets a link, a paged selection's from its page source.
void ClipboardCommands::createLinks() {
    auto& selection = context_.commands().selection();
    // Prepared with false, where cutOrCopy() passes true, as links are made for each selected item
    // and not for the reduced set of sources a copy uses.
    if (selection.deferPagedAction(
            [](BrowserWindow& window) { window.commands().clipboard().createLinks(); },
            PagedActionPreparation::operation(false)))
        return;
    if (!context_.tabSet().location().isFolder() || context_.pane().selection().empty())
        return;
    // The links are created in the folder on show, which is also where the command was given.
    const std::string folder = context_.tabSet().location().folderPath();
    try {
        Job job;
        if (const auto& prepared = selection.preparedFileSelection();
            prepared && prepared->operation) {
            // The prepared operation's sources and identity maps are taken over as they stand, so
            // sources and bindings belong together.
            job = Job::make(OperationKind::link, prepared->operation->sources, folder);
            job.sourceIdentities = prepared->operation->sourceIdentities;
            job.parentIdentities = prepared->operation->parentIdentities;
        } else {
            const auto items = selection.selectedItems();
            // The selected paths are used directly, without topLevel(), and the bindings are then
            // looked up for exactly these paths.
            std::vector<std::string> sources(context_.pane().selection().begin(),
                                             context_.pane().selection().end());
            job = Job::make(OperationKind::link, sources, folder);
            job.sourceIdentities = FileSelection::bindings(items, sources);
            job.parentIdentities = FileSelection::sourceParentBindings(items, sources);
        }
        // The identity must be in the job before withDestination() is called, or the folder would
        // be missing from the parent identities.
        job.destinationIdentity = clipboardDestinationBinding(folder);
        job.parentIdentities = withDestination(job.parentIdentities.value_or(IdentityMap{}), job);
        // Checked before queuing; an exception from here or from a binding above is shown and no
        // job is queued.
        JobOutputBudget::validate(job);
        context_.enqueue(std::move(job));
    } catch (const std::exception& error) {
        context_.showError(error.what());
    }
}

// Joins the lines with newlines and adds none at the end: "a" and "b" become "a", newline, "b".
// Without lines the clipboard keeps its contents.
void ClipboardCommands::writeClipboardText(const std::vector<std::string>& lines) {
    if (lines.empty())
        return;
    std::string text;
    for (const auto& line : lines)
        text += (text.empty() ? "" : "\n") + line;
    systemClipboard().setText(QString::fromStdString(text));
    // The board now holds plain text, so the file record of an earlier copy or cut is dropped with
    // the contents it described.
    context_.app().clipboard().reset();
}

// The selection's names, one a line, each as `name` gives it: a paged selection's come from the
// page source, as the projection gives them there.
void ClipboardCommands::copyNames(ListingActionProjection projection,
                                  std::string (*name)(const FileItem&)) {
    // The projection and the function pointer are captured by value, so the second pass can run
    // after this call has returned.
    if (context_.commands().selection().deferPagedAction(
            [projection, name](BrowserWindow& window) {
                window.commands().clipboard().copyNames(projection, name);
            },
            PagedActionPreparation::action(projection)))
        return;
    // These values were already projected by the page source, so `name` is not applied to them; it
    // serves the loaded items below.
    if (const auto& prepared = context_.commands().selection().preparedFileSelection();
        prepared && prepared->action)
        return writeClipboardText(prepared->action->values);
    std::vector<std::string> lines;
    // Taken in the sorted order of the selection, so the lines do not depend on the order in which
    // items were clicked.
    for (const auto& item : context_.commands().selection().sortedSelectedItems())
        lines.push_back(name(item));
    writeClipboardText(lines);
}

} // namespace ferrowin
