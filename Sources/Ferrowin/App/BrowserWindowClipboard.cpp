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
    if (!data)
        return false;
    const auto items = FilePasteboardIntake::offeredItems(*data);
    return std::any_of(items.begin(), items.end(), [](const std::string& item) {
        return QUrl(QString::fromStdString(item)).isLocalFile();
    });
}

// Files on the clipboard as GNOME Files, Dolphin and terminals read them.
QMimeData* fileClipboardData(const std::vector<std::string>& paths, bool cut) {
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
    return data;
}

} // namespace

IdentityMap withDestination(IdentityMap parents, const Job& job) {
    if (job.destinationIdentity)
        parents[FileSelection::normalForm(job.destination)] = *job.destinationIdentity;
    return parents;
}

std::optional<bool> BrowserWindow::validateClipboard(std::string_view action) const {
    const bool selected = menuSelectionCount() > 0;
    const bool folder = location().isFolder();
    if (action == "copy:" || action == "cut:" || action == "copyFiles:" || action == "cutFiles:")
        return selected;
    if (action == "paste:" || action == "pasteFiles:")
        return folder && clipboardHasFiles();
    if (action == "pasteIntoFolder:") {
        const auto single = selectionMenuFacts().singleItem();
        return single && single->isNavigable() && clipboardHasFiles();
    }
    if (action == "pasteLinks:")
        return canPasteLinks();
    if (action == "createLinks:")
        return folder && selected;
    if (action == "copyFilenames:" || action == "copyFilenameStems:") {
        const auto facts = selectionMenuFacts();
        return facts.complete && facts.count > 0;
    }
    return std::nullopt;
}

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

void BrowserWindow::clipboard(bool cut) {
    if (deferPagedAction([cut](BrowserWindow& window) { window.clipboard(cut); },
                         PagedActionPreparation::operation(true)))
        return;
    if (commandPaths().empty())
        return;
    CommandSources selected;
    try {
        selected = operationSources(true);
    } catch (const ServiceError& error) {
        showError(error.message());
        return;
    }
    if (selected.sources.empty())
        return;
    systemClipboard().setMimeData(fileClipboardData(selected.sources, cut));
    std::set<std::string> cutPaths;
    if (cut)
        cutPaths.insert(selected.sources.begin(), selected.sources.end());
    app_.recordClipboard(std::move(cutPaths), std::move(selected.entries),
                         std::move(selected.parents));
}

void BrowserWindow::pasteFiles() {
    if (const auto folder = location().path())
        paste(*folder);
}

void BrowserWindow::pasteIntoFolder() {
    if (deferPagedAction([](BrowserWindow& window) { window.pasteIntoFolder(); },
                         PagedActionPreparation::action(ListingActionProjection::single)))
        return;
    if (const auto item = singleSelectedItem(); item && item->isNavigable())
        paste((*item)->path);
}

namespace {

// The clipboard's file paths, or the refusal shown.
std::optional<FilePasteboardIntake::Selection> readClipboard(AppDelegate& app,
                                                             BrowserWindow& window) {
    const QMimeData* data = systemClipboard().mimeData();
    if (!data)
        return FilePasteboardIntake::Selection{{}, app.clipboardChangeCount()};
    try {
        return FilePasteboardIntake::read(*data, FilePasteboardIntake::Limits::standard(),
                                          app.clipboardChangeCount(),
                                          [&app] { return app.clipboardChangeCount(); });
    } catch (const FilePasteboardIntake::Refused& refused) {
        window.showError(refused.text());
        return std::nullopt;
    }
}

} // namespace

void BrowserWindow::paste(const std::string& folder) {
    const auto selection = readClipboard(app_, *this);
    if (!selection || selection->paths.empty())
        return;
    const bool cut = selection->boardCount == app_.cutChangeCount() && !app_.cutPaths().empty();
    if (enqueueClipboard(cut ? OperationKind::move : OperationKind::copy, selection->paths, folder,
                         selection->boardCount) &&
        cut)
        app_.forgetPastedCut();
}

bool BrowserWindow::enqueueClipboard(OperationKind kind, std::vector<std::string> sources,
                                     const std::string& destination,
                                     std::optional<std::int64_t> changeCount) {
    Job job = Job::make(kind, sources, destination);
    try {
        job.destinationIdentity = clipboardDestinationBinding(destination);
    } catch (const ServiceError& error) {
        showError(error.message());
        return false;
    }
    if (changeCount.value_or(app_.clipboardChangeCount()) != app_.cutChangeCount())
        return prepareExternal(std::move(job));
    const auto& identities = app_.clipboardIdentities();
    const auto& parents = app_.clipboardParents();
    const std::set<std::string> wanted(sources.begin(), sources.end());
    bool matches = identities && parents && identities->size() == sources.size() &&
                   wanted.size() == sources.size();
    if (matches)
        for (const auto& [path, identity] : *identities)
            matches = matches && wanted.contains(path);
    if (!matches) {
        showError(L("The copied file selection changed. Copy or cut the items again."));
        return false;
    }
    job.sourceIdentities = *identities;
    job.parentIdentities = withDestination(*parents, job);
    return enqueueFromCommand(std::move(job));
}

std::string BrowserWindow::clipboardDestinationBinding(const std::string& folder) const {
    std::optional<std::string> identity;
    if (location().isFolder() && location().folderPath() == folder) {
        if (folderContext_ && folderContext_->path == folder)
            identity = folderContext_->identity;
    } else {
        // A paged listing's folder may not be resident: its prepared item carries the identity.
        auto items = commandItems();
        std::erase_if(items, [&folder](const FileItem& item) { return item->path != folder; });
        if (items.empty())
            items = files_->metadata({folder});
        if (!items.empty()) {
            const auto& item = items.front();
            identity = item->folderIdentity;
            if (!identity && item->isDirectory && !item->isSymlink)
                identity = item->entryIdentity;
        }
    }
    return FileSelection::destinationBinding(identity);
}

bool BrowserWindow::canPasteLinks() const {
    if (!location().isFolder())
        return false;
    if (app_.clipboardChangeCount() == app_.cutChangeCount() && !app_.cutPaths().empty())
        return false;
    return clipboardHasFiles();
}

void BrowserWindow::pasteLinks() {
    if (!canPasteLinks())
        return;
    const auto selection = readClipboard(app_, *this);
    if (!selection || selection->paths.empty())
        return;
    auto sources = selection->paths;
    std::sort(sources.begin(), sources.end());
    enqueueClipboard(OperationKind::link, std::move(sources), location().folderPath(),
                     selection->boardCount);
}

void BrowserWindow::createLinks() {
    if (deferPagedAction([](BrowserWindow& window) { window.createLinks(); },
                         PagedActionPreparation::operation(false)))
        return;
    if (!location().isFolder() || commandPaths().empty())
        return;
    try {
        auto selected = operationSources(false, boundSelectionPaths());
        Job job = Job::make(OperationKind::link, selected.sources, location().folderPath());
        job.sourceIdentities = std::move(selected.entries);
        job.parentIdentities = std::move(selected.parents);
        job.destinationIdentity = clipboardDestinationBinding(location().folderPath());
        job.parentIdentities = withDestination(*job.parentIdentities, job);
        enqueueFromCommand(std::move(job));
    } catch (const ServiceError& error) {
        showError(error.message());
    }
}

void BrowserWindow::writeClipboardText(const std::vector<std::string>& lines) {
    if (lines.empty())
        return;
    std::string text;
    for (const auto& line : lines)
        text += (text.empty() ? "" : "\n") + line;
    systemClipboard().setText(QString::fromStdString(text));
    app_.resetClipboardRecord();
}

// A paged selection holds few of its rows: its names come from the listing, prepared in order.
void BrowserWindow::copyFilenames() {
    if (deferPagedAction([](BrowserWindow& window) { window.copyFilenames(); },
                         PagedActionPreparation::action(ListingActionProjection::filenames)))
        return;
    if (const auto& prepared = preparedFileSelection(); prepared && prepared->action)
        return writeClipboardText(prepared->action->values);
    std::vector<std::string> lines;
    for (const auto& item : sortedSelectedItems())
        lines.push_back(item->name);
    writeClipboardText(lines);
}

void BrowserWindow::copyFilenameStems() {
    if (deferPagedAction([](BrowserWindow& window) { window.copyFilenameStems(); },
                         PagedActionPreparation::action(ListingActionProjection::filenameStems)))
        return;
    if (const auto& prepared = preparedFileSelection(); prepared && prepared->action)
        return writeClipboardText(prepared->action->values);
    std::vector<std::string> lines;
    for (const auto& item : sortedSelectedItems())
        lines.push_back(FilenameStem::value(item));
    writeClipboardText(lines);
}

} // namespace ferrowin
