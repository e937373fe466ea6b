// The clipboard commands: files copied and cut onto the system clipboard in the desktop's
// formats, pasted as copies, moves or links through the operation queue with the bindings
// recorded when they were copied, and the copied names (the copied paths are the selection's).

#include "App/AppDelegate.hpp"
#include "App/BrowserWindow.hpp"
#include "Browser/FilePasteboardIntake.hpp"
#include "Browser/SharedControls.hpp"
#include "Model/Localization.hpp"
#include "Model/PathHelpers.hpp"
#include "Model/ServiceError.hpp"
#include "Selection/FileSelection.hpp"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QUrl>

#include <algorithm>

namespace ferrowin {
namespace {

QClipboard& systemClipboard() {
    return *QGuiApplication::clipboard();
}

// Whether the clipboard offers at least one file URL.
bool clipboardHasFiles() {
    const QMimeData* data = systemClipboard().mimeData();
    // The clipboard may have no data to give; that counts as having no files.
    if (!data)
        return false;
    const auto items = FilePasteboardIntake::offeredItems(*data);
    return std::any_of(items.begin(), items.end(), [](const std::string& item) {
        return QUrl(QString::fromStdString(item)).isLocalFile();
    });
}

// The clipboard's gnome list names "cut".
bool offeredCut() {
    const QMimeData* data = systemClipboard().mimeData();
    bool cut = false;
    // The flag is filled in through the second argument and stays false when there is no data.
    if (data)
        FilePasteboardIntake::offeredItems(*data, &cut);
    return cut;
}

// Files on the clipboard as GNOME Files, Dolphin and terminals read them.
QMimeData* fileClipboardData(const std::vector<std::string>& paths, bool cut) {
    // Builds three forms of the same list. For a cut of two paths with URIs U1 and U2, the URI
    // list is U1 and U2, each ended by CR LF; the gnome list is "cut", U1 and U2 separated by
    // single newlines with none at the end; the plain text is the bare paths, one per line.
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
    // Has no parent here; the clipboard takes ownership when the caller passes it to setMimeData.
    auto* data = new QMimeData;
    data->setData("text/uri-list", uris);
    data->setData("x-special/gnome-copied-files", gnome);
    data->setText(plain.join('\n'));
    return data;
}

} // namespace

// Works on its own copy of the map. If the destination is also the folder the items came from, its
// entry is overwritten with the destination's identity; a job without one gets the map back
// unchanged.
IdentityMap withDestination(IdentityMap parents, const Job& job) {
    if (job.destinationIdentity)
        parents[FileSelection::normalForm(job.destination)] = *job.destinationIdentity;
    return parents;
}

// An empty result means that the action is not one of these, which differs from false, a known
// action that is not allowed now.
std::optional<bool> BrowserWindow::validateClipboard(std::string_view action) const {
    const bool selected = menuSelectionCount() > 0;
    const bool folder = location().isFolder();
    if (action == "copy:" || action == "cut:" || action == "copyFiles:" || action == "cutFiles:")
        return selected;
    if (action == "paste:" || action == "pasteFiles:")
        return folder && clipboardHasFiles();
    if (action == "pasteIntoFolder:") {
        // The target is the single selected item and not the folder on show, so this can be
        // allowed where a plain paste is not, such as outside a folder.
        const auto single = selectionMenuFacts().singleItem();
        return single && single->isNavigable() && clipboardHasFiles();
    }
    if (action == "pasteLinks:")
        return canPasteLinks();
    if (action == "createLinks:")
        return folder && selected;
    if (action == "copyFilenames:" || action == "copyFilenameStems:") {
        // The selection's facts may still be incomplete; the name commands stay disabled until
        // they are complete.
        const auto facts = selectionMenuFacts();
        return facts.complete && facts.count > 0;
    }
    return std::nullopt;
}

// Returns false for an action it doesn't know, so the caller can tell it was not handled. It
// doesn't call validateClipboard: the methods it runs check their own conditions and do nothing
// when these fail.
bool BrowserWindow::performClipboard(std::string_view action) {
    if (action == "copy:" || action == "copyFiles:")
        clipboard(false);
    else if (action == "cut:" || action == "cutFiles:")
        clipboard(true);
    else if (action == "paste:" || action == "pasteFiles:")
        pasteFiles();
    else if (action == "pasteIntoFolder:")
        pasteIntoFolder();
    else if (action == "pasteLinks:")
        pasteLinks();
    else if (action == "createLinks:")
        createLinks();
    else if (action == "copyFilenames:")
        copyFilenames();
    else if (action == "copyFilenameStems:")
        copyFilenameStems();
    else
        return false;
    return true;
}

// Puts the selection on the clipboard and records the identities of the items and their parent
// folders, which enqueueClipboard later attaches to the job.
void BrowserWindow::clipboard(bool cut) {
    if (storedSelection_.empty())
        return;
    const auto items = selectedItems();
    const auto sources = FileSelection::topLevel(items);
    if (sources.empty())
        return;
    IdentityMap identities, parents;
    // Both sets of bindings are made before the clipboard is touched, so a failure leaves its
    // contents and the earlier record as they were.
    try {
        identities = FileSelection::bindings(items, sources);
        parents = FileSelection::sourceParentBindings(items, sources);
    } catch (const ServiceError& error) {
        showError(error.message());
        return;
    }
    systemClipboard().setMimeData(fileClipboardData(sources, cut));
    // Left empty for a copy; paste tells a cut from a copy by whether this set has entries.
    std::set<std::string> cutPaths;
    if (cut)
        cutPaths.insert(sources.begin(), sources.end());
    // Recorded after the board is written, because the record has to belong to the new contents:
    // paste trusts it only while the two change counts agree.
    app_.recordClipboard(std::move(cutPaths), std::move(identities), std::move(parents));
}

void BrowserWindow::pasteFiles() {
    if (const auto folder = location().path())
        paste(*folder);
}

void BrowserWindow::pasteIntoFolder() {
    const auto items = selectedItems();
    // Both sizes are checked because the stored selection can hold more paths than were resolved
    // to items: three stored paths with one resolved item must not pass for a single folder.
    if (items.size() == 1 && storedSelection_.size() == 1 && items.front().isNavigable())
        paste(items.front()->path);
}

namespace {

// The clipboard's file paths, or the refusal shown.
std::optional<FilePasteboardIntake::Selection> readClipboard(AppDelegate& app,
                                                             BrowserWindow& window) {
    const QMimeData* data = systemClipboard().mimeData();
    // An empty clipboard gives an empty selection, not a missing one. Callers return quietly on
    // either, but a missing one means that a message has been shown.
    if (!data)
        return FilePasteboardIntake::Selection{{}, app.clipboardChangeCount()};
    try {
        // The change count goes in both as it is now and as a function that asks for it again. The
        // count in the result is what callers compare with the recorded one.
        return FilePasteboardIntake::read(*data, FilePasteboardIntake::Limits::standard(),
                                          app.clipboardChangeCount(),
                                          [&app] { return app.clipboardChangeCount(); });
    } catch (const FilePasteboardIntake::Refused& refused) {
        window.showError(refused.text());
        return std::nullopt;
    }
}

} // namespace

// Chooses between move and copy. With this application's own contents the recorded cut paths
// decide; with another program's, the "cut" mark on the clipboard does.
void BrowserWindow::paste(const std::string& folder) {
    const auto selection = readClipboard(app_, *this);
    if (!selection || selection->paths.empty())
        return;
    // Equal counts mean the board has not changed since the record was made: recorded at 7 and
    // read at 7 is ours, read at 8 is not.
    const bool ours = selection->boardCount == app_.cutChangeCount();
    const bool cut = ours && !app_.cutPaths().empty();
    // Another file manager's cut is a move too, bound as an outside selection; once queued the
    // board is emptied as GNOME Files and Dolphin do, so that a second paste moves nothing.
    const bool outsideCut = !ours && offeredCut();
    // If the job is refused, the cut stays as it is, on the board and in the record, so that the
    // user can paste again.
    if (!enqueueClipboard(cut || outsideCut ? OperationKind::move : OperationKind::copy,
                          selection->paths, folder, selection->boardCount))
        return;
    if (cut)
        app_.forgetPastedCut();
    if (outsideCut)
        systemClipboard().clear();
}

// Builds the job for a paste or a paste of links and returns whether it was accepted. Contents
// recorded by this application use the recorded identities; others go to prepareExternal. Errors
// are shown here, so callers need only stop on false.
bool BrowserWindow::enqueueClipboard(OperationKind kind, std::vector<std::string> sources,
                                     const std::string& destination,
                                     std::optional<std::int64_t> changeCount) {
    Job job = Job::make(kind, sources, destination);
    try {
        // Bound before the source check because both routes below need the destination's identity
        // in the job.
        job.destinationIdentity = clipboardDestinationBinding(destination);
    } catch (const ServiceError& error) {
        showError(error.message());
        return false;
    }
    // Without a count from the caller, the clipboard's present one is used.
    if (changeCount.value_or(app_.clipboardChangeCount()) != app_.cutChangeCount())
        return prepareExternal(std::move(job));
    const auto& identities = app_.clipboardIdentities();
    const auto& parents = app_.clipboardParents();
    const std::set<std::string> wanted(sources.begin(), sources.end());
    // Equal sizes, no duplicate sources and every recorded path wanted together prove that both
    // sets are the same, in any order. With a and b recorded, the sources a, a fail on the
    // duplicate, and a, c fail because b is not wanted.
    bool matches = identities && parents && identities->size() == sources.size() &&
                   wanted.size() == sources.size();
    if (matches)
        for (const auto& [path, identity] : *identities)
            matches = matches && wanted.contains(path);
    if (!matches) {
        showError(L("The copied file selection changed. Copy or cut the items again."));
        return false;
    }
    // Copied, not moved, out of the record, so the same copied files can be pasted again.
    job.sourceIdentities = *identities;
    job.parentIdentities = withDestination(*parents, job);
    app_.enqueue(std::move(job), this);
    return true;
}

// Finds the identity of the folder to paste into, from the pane's folder context when it is the
// folder on show and from its row in the listing otherwise.
std::string BrowserWindow::clipboardDestinationBinding(const std::string& folder) const {
    std::optional<std::string> identity;
    if (location().isFolder() && location().folderPath() == folder) {
        // The context is used only if it describes this very folder; otherwise the identity stays
        // empty.
        if (folderContext_ && folderContext_->path == folder)
            identity = folderContext_->identity;
    } else {
        const auto items = files_->metadata({folder});
        if (!items.empty()) {
            const auto& item = items.front();
            identity = item->folderIdentity;
            // A link's entry identity names the link and not the folder behind it, so this
            // fallback is limited to real directories.
            if (!identity && item->isDirectory && !item->isSymlink)
                identity = item->entryIdentity;
        }
    }
    // An identity that was not found is passed on as empty; callers are prepared for a
    // ServiceError from this step.
    return FileSelection::destinationBinding(identity);
}

bool BrowserWindow::canPasteLinks() const {
    if (!location().isFolder())
        return false;
    // Files cut here are waiting to be moved, so links to them are not offered. A cut made by
    // another program is not checked for.
    if (app_.clipboardChangeCount() == app_.cutChangeCount() && !app_.cutPaths().empty())
        return false;
    return clipboardHasFiles();
}

void BrowserWindow::pasteLinks() {
    // Checked again because the clipboard may have changed since the menu was validated.
    if (!canPasteLinks())
        return;
    const auto selection = readClipboard(app_, *this);
    if (!selection || selection->paths.empty())
        return;
    auto sources = selection->paths;
    // Gives the job a fixed order whatever order the clipboard had. The comparison in
    // enqueueClipboard works on sets, so sorting does not upset it.
    std::sort(sources.begin(), sources.end());
    enqueueClipboard(OperationKind::link, std::move(sources), location().folderPath(),
                     selection->boardCount);
}

// Links the selected items themselves into the folder on show, without reading or changing the
// clipboard. Identities therefore come from the selection and not from the clipboard record.
void BrowserWindow::createLinks() {
    if (!location().isFolder() || storedSelection_.empty())
        return;
    const auto items = selectedItems();
    std::vector<std::string> sources(storedSelection_.begin(), storedSelection_.end());
    try {
        Job job = Job::make(OperationKind::link, sources, location().folderPath());
        job.sourceIdentities = FileSelection::bindings(items, sources);
        job.parentIdentities = FileSelection::sourceParentBindings(items, sources);
        // Has to be set before the next line, since withDestination reads it from the job. If any
        // binding throws, the job is never queued.
        job.destinationIdentity = clipboardDestinationBinding(location().folderPath());
        job.parentIdentities = withDestination(*job.parentIdentities, job);
        app_.enqueue(std::move(job), this);
    } catch (const ServiceError& error) {
        showError(error.message());
    }
}

// Joins the lines with newlines, with none after the last: a and b become "a", newline, "b". An
// empty list leaves the clipboard alone.
void BrowserWindow::writeClipboardText(const std::vector<std::string>& lines) {
    if (lines.empty())
        return;
    std::string text;
    for (const auto& line : lines)
        text += (text.empty() ? "" : "\n") + line;
    systemClipboard().setText(QString::fromStdString(text));
    // Text has replaced any files on the board, so the record of copied or cut files no longer
    // describes it.
    app_.resetClipboardRecord();
}

// A paged selection holds few of its rows: its names come from the listing, prepared in order.
void BrowserWindow::copyFilenames() {
    // A true result means that the names are still being prepared; the given function then calls
    // this method again once they are there.
    if (deferPagedAction([](BrowserWindow& window) { window.copyFilenames(); },
                         PagedActionPreparation::action(ListingActionProjection::filenames)))
        return;
    // On that second run the prepared values are written as they stand, already in listing order.
    if (const auto& prepared = preparedFileSelection(); prepared && prepared->action)
        return writeClipboardText(prepared->action->values);
    // Resident rows need no preparation: the names are read directly, in the window's sort order.
    std::vector<std::string> lines;
    for (const auto& item : sortedSelectedItems())
        lines.push_back(item->name);
    writeClipboardText(lines);
}

// Runs in the same two passes as copyFilenames, but asks for the stems projection, so a paged
// listing delivers the shortened names itself.
void BrowserWindow::copyFilenameStems() {
    if (deferPagedAction([](BrowserWindow& window) { window.copyFilenameStems(); },
                         PagedActionPreparation::action(ListingActionProjection::filenameStems)))
        return;
    if (const auto& prepared = preparedFileSelection(); prepared && prepared->action)
        return writeClipboardText(prepared->action->values);
    std::vector<std::string> lines;
    // Resident rows get their stems here, one by one, through FilenameStem.
    for (const auto& item : sortedSelectedItems())
        lines.push_back(FilenameStem::value(item));
    writeClipboardText(lines);
}

} // namespace ferrowin
