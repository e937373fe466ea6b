// Opening what is selected: folders in the active tab, in background tabs or in new windows,
// files with their default applications or a chosen one, links through their targets; one
// item shown in its folder; the preview of the selection; and stopping a load.

#include "App/OpeningCommands.hpp"
#include "App/AppDelegate.hpp"
#include "App/ApplicationsMenu.hpp"
#include "App/BatchRenameCommands.hpp"
#include "App/BrowserAutomaticRefresh.hpp"
#include "App/BrowserListingController.hpp"
#include "App/BrowserObservation.hpp"
#include "App/BrowserWindow.hpp"
#include "App/ClipboardCommands.hpp"
#include "App/CreationCommands.hpp"
#include "App/DropCommands.hpp"
#include "App/ExternalCommands.hpp"
#include "App/FolderPane.hpp"
#include "App/PreviewWindow.hpp"
#include "App/PropertiesCommands.hpp"
#include "App/SelectionCommands.hpp"
#include "App/TabSet.hpp"
#include "App/TransferCommands.hpp"
#include "App/TrashCommands.hpp"
#include "App/WindowCommands.hpp"
#include "Browser/SharedControls.hpp"
#include "Listing/ListingPageSource.hpp"
#include "Listing/ListingStore.hpp"
#include "Model/Localization.hpp"
#include "Protocol/ThumbnailPixels.hpp"
#include "Protocol/ThumbnailWorkerContract.hpp"
#include "Selection/FileSelection.hpp"
#include "Services/FileOpening.hpp"
#include "Session/SessionRestore.hpp"
#include "Text/LanguageRules.hpp"

#include <QFileDialog>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>
#include <map>
#include <set>

namespace ferrowin {
// Answers for the actions handled here and returns nothing for others, which is different from
// false: nothing means the action is not this object's, false means it cannot run now.
std::optional<bool> OpeningCommands::validate(Action action) const {
    if (action == Action::stopLoading)
        return context_.pane().isLoading();
    if (action == Action::openSelected || action == Action::quickLook)
        return context_.commands().selection().menuSelectionCount() > 0;
    if (action == Action::openNewTab || action == Action::openNewWindow) {
        const auto facts = context_.commands().selection().selectionMenuFacts();
        // Incomplete facts count as a refusal, so the command stays disabled until the whole
        // selection is known. One navigable item is enough; the files beside it are skipped when
        // the folders are collected.
        return facts.complete && facts.summary && facts.summary->anyNavigable;
    }
    if (action == Action::showItemLocation) {
        const auto facts = context_.commands().selection().selectionMenuFacts();
        return facts.complete && facts.count == 1;
    }
    if (action == Action::openWith || action == Action::otherApp)
        return true;
    return std::nullopt;
}

// Returns false for an action it does not handle. Opening with a particular application is among
// those, because it needs the application as an argument and is called directly by the
// applications menu.
bool OpeningCommands::perform(Action action) {
    if (action == Action::stopLoading)
        context_.pane().stopLoading();
    else if (action == Action::openSelected)
        openSelection();
    else if (action == Action::openNewTab)
        openNewTab();
    else if (action == Action::openNewWindow)
        openNewWindow();
    else if (action == Action::showItemLocation)
        showItemLocation();
    else if (action == Action::quickLook)
        previewSelection();
    else if (action == Action::otherApp)
        otherApp();
    else
        return false;
    return true;
}

// Files met before the first folder or link open; that folder or link ends the walk.
void OpeningCommands::openSelection() {
    auto& selection = context_.commands().selection();
    // True means the command has been put off: it ends here, and the callback starts it again from
    // the top once the selection is prepared. The callback finds its way from the window it is
    // given and captures nothing of this object. The other commands on the selection begin the
    // same way, each naming the projection it needs.
    if (selection.deferPagedAction(
            [](BrowserWindow& window) { window.commands().opening().openSelection(); },
            PagedActionPreparation::action(ListingActionProjection::opening)))
        return;
    if (const auto& prepared = selection.preparedFileSelection(); prepared && prepared->action) {
        using Kind = ListingOpenTarget::Kind;
        // With a.txt, b.txt, the folder docs and c.txt in this order, both text files open, the
        // pane enters docs and c.txt is left alone.
        for (const auto& target : prepared->action->opening) {
            if (target.kind == Kind::link)
                return openLink(target.path);
            if (target.kind == Kind::folder)
                return context_.pane().navigate(Location::folder(target.path));
            openFile(target.path);
        }
        return;
    }
    // The same walk over the resident items. The link test comes first, so that a link is always
    // resolved before it is decided whether to enter or open it.
    for (const auto& item : selection.selectedItems()) {
        if (item->isSymlink)
            return openLink(item->path);
        if (item.isNavigable())
            return context_.pane().navigate(Location::folder(item->path));
        openFile(item->path);
    }
}

// A link to a folder is entered by its own path; a link to a file opens the target. The
// window's one lookup: a newer one, or the user moving on, silences it.
void OpeningCommands::openLink(const std::string& link) {
    // The answer may come after the window is gone. The weak token is tested before anything is
    // reached through this object, and the other delayed callbacks here follow the same rule.
    auto alive = context_.weak();
    context_.lookupItem(Service::resolveLink, link, [this, alive, link](FileItem target) {
        if (alive.expired())
            return;
        if (target.isNavigable())
            context_.pane().navigate(Location::folder(link));
        else
            openFile(target->path);
    });
}

void OpeningCommands::openFile(const std::string& path) {
    auto alive = context_.weak();
    // Without a default application there is nothing to launch, so the user is asked to choose one
    // instead of being shown an error.
    if (!FileOpening::hasDefaultApplication(path)) {
        offerApplications(path);
        return;
    }
    FileOpening::open(path, [this, alive](std::string failure) {
        // The failure is reported later and is dropped if the window has been closed meanwhile,
        // even if its object still exists.
        if (!alive.expired() && context_.isOpen())
            context_.showError(failure);
    });
}

// Opens the item together with the selection if it is part of it: with three folders selected,
// calling this on one of them opens three tabs. An item outside the selection first replaces it,
// so only that one opens. Items that cannot be entered are ignored.
void OpeningCommands::openInTab(const FileItem& item) {
    if (!item.isNavigable())
        return;
    if (!commandPaths().contains(item->path)) {
        context_.pane().files()->selection().selectPaths({item->path});
        context_.pane().keepSelection({item->path});
    }
    openNewTab();
}

// The prepared paths while a deferred command runs again, else the resident selection.
const std::set<std::string>& OpeningCommands::commandPaths() const {
    const auto& prepared = context_.commands().selection().preparedFileSelection();
    return prepared ? prepared->paths : context_.pane().selection();
}

// The selection's folders: prepared in the listing's order, else the resident ones, in the
// tab's sort order when asked.
std::vector<std::string> OpeningCommands::selectedFolderPaths(bool sorted) const {
    auto& selection = context_.commands().selection();
    // The prepared list is returned whatever the sorted argument says, because the order was
    // already settled by the projection each command asked for: ordered paths for tabs, plain ones
    // for windows.
    if (const auto& prepared = selection.preparedFileSelection(); prepared && prepared->action)
        return prepared->action->values;
    std::vector<std::string> folders;
    for (const auto& item : sorted ? selection.sortedSelectedItems() : selection.selectedItems())
        if (item.isNavigable())
            folders.push_back(item->path);
    return folders;
}

// Collects the folders first and adds their tabs in one call, in the tab's sort order, so the new
// tabs follow the order seen in the listing.
void OpeningCommands::openNewTab() {
    if (context_.commands().selection().deferPagedAction(
            [](BrowserWindow& window) { window.commands().opening().openNewTab(); },
            PagedActionPreparation::action(ListingActionProjection::orderedNavigationPaths)))
        return;
    std::vector<Location> locations;
    for (const auto& path : selectedFolderPaths(true))
        locations.push_back(Location::folder(path));
    context_.tabSet().addBackgroundTabs(locations);
}

void OpeningCommands::openNewWindow() {
    if (context_.commands().selection().deferPagedAction(
            [](BrowserWindow& window) { window.commands().opening().openNewWindow(); },
            PagedActionPreparation::action(ListingActionProjection::navigationPaths)))
        return;
    if (!context_.app().store())
        return;
    // Each folder gets a window of its own, described as a session with a single tab. Four
    // selected folders open four windows.
    for (const auto& path : selectedFolderPaths(false))
        context_.app().newWindow(SessionRestore::window(
            {context_.tabSet().makeBrowsingTab(Location::folder(path))}, 0, "", 210.0));
}

void OpeningCommands::showItemLocation() {
    if (context_.commands().selection().deferPagedAction(
            [](BrowserWindow& window) { window.commands().opening().showItemLocation(); },
            PagedActionPreparation::action(ListingActionProjection::single)))
        return;
    // Without a single selected item nothing happens.
    if (const auto item = context_.commands().selection().singleSelectedItem())
        revealItem(*item);
}

// Goes to the folder that contains the item and selects it there. Hidden files are switched on
// first if the item is hidden, since the listing would otherwise leave it out; the setting stays
// on for the tab afterwards.
void OpeningCommands::revealItem(const FileItem& item) {
    if (item->hidden && !context_.tabSet().activeTab().showHidden)
        context_.tabSet().activeTab().showHidden = true;
    context_.pane().navigate(Location::folder(FileSelection::containingFolder(item->path)));
    // Set after navigating, because the selection is meant for the folder just entered and not for
    // the one left behind.
    context_.pane().setSelection({item->path}, item->path);
}

void OpeningCommands::launchFiles(const std::vector<std::string>& paths,
                                  const std::string& application) {
    // The launch returns a message only when it fails, so success passes silently.
    if (const auto failure = FileOpening::launch(paths, application))
        context_.showError(*failure);
}

// The application is copied into the callback, since a deferred run can happen after the caller's
// string is gone.
void OpeningCommands::openWith(const std::string& application) {
    if (context_.commands().selection().deferPagedAction(
            [application](BrowserWindow& window) {
                window.commands().opening().openWith(application);
            },
            PagedActionPreparation::action(ListingActionProjection::paths)))
        return;
    const auto& paths = commandPaths();
    launchFiles({paths.begin(), paths.end()}, application);
}

// A file no application is set for: the user may choose one.
void OpeningCommands::offerApplications(const std::string& path) {
    // Only the last part of the path is shown: "/home/notes.txt" appears as "notes.txt", and a
    // path without a slash is shown whole. The full path is still the one passed on.
    const auto slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    auto* alert = new QMessageBox(QMessageBox::Information,
                                  qs(L("There is no application set to open “%@”.", name)),
                                  qs(L("There is no application set to open “%@”.", name)),
                                  QMessageBox::Cancel, &context_.widget());
    alert->setObjectName("noApplicationAlert");
    alert->setInformativeText(qs(L("Choose an application to open the file with.")));
    auto* choose = alert->addButton(qs(L("Open With…")), QMessageBox::AcceptRole);
    choose->setObjectName("chooseApplication");
    alert->setDefaultButton(choose);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    auto alive = context_.weak();
    // The path is captured by value because the alert is opened without blocking and is answered
    // after this function has returned.
    QObject::connect(choose, &QPushButton::clicked, &context_.widget(), [this, alive, path] {
        if (!alive.expired())
            chooseApplication({path});
    });
    alert->open();
}

void OpeningCommands::otherApp() {
    if (context_.commands().selection().deferPagedAction(
            [](BrowserWindow& window) { window.commands().opening().otherApp(); },
            PagedActionPreparation::action(ListingActionProjection::paths)))
        return;
    // The paths are those selected now, not when an application is chosen.
    const auto& paths = commandPaths();
    chooseApplication({paths.begin(), paths.end()});
}

// Asks for a desktop entry and launches the given paths with it. The paths are held by the
// callback, so changing the selection while the panel is open does not change what is launched.
// Cancelling launches nothing.
void OpeningCommands::chooseApplication(std::vector<std::string> paths) {
    auto* panel = new QFileDialog(&context_.widget(), qs(L("Open With")), "/usr/share/applications",
                                  qs(L("Applications") + " (*.desktop)"));
    panel->setObjectName("otherApplication");
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setFileMode(QFileDialog::ExistingFile);
    panel->setWindowModality(Qt::WindowModal);
    auto alive = context_.weak();
    QObject::connect(panel, &QFileDialog::fileSelected, &context_.widget(),
                     [this, alive, paths](const QString& file) {
                         if (!alive.expired() && !file.isEmpty())
                             launchFiles(paths, file.toStdString());
                     });
    panel->open();
}

void OpeningCommands::populateApplicationsMenu(QMenu* menu,
                                               const SelectionMenuPresentation& facts) {
    // Made at the first use and kept for later menus. Its gateway is fixed at that moment and
    // stays empty if the application has no client then.
    if (!applicationsMenu_) {
        std::shared_ptr<WorkerGateway> gateway;
        if (auto client = context_.app().client())
            gateway = std::make_shared<ClientGateway>(std::move(client));
        auto alive = context_.weak();
        applicationsMenu_ = std::make_shared<ApplicationsMenu>(
            context_.app().mainExecutor(), gateway,
            [this, alive](const std::string& application) {
                if (!alive.expired())
                    openWith(application);
            },
            [this, alive] {
                if (!alive.expired())
                    otherApp();
            });
    }
    // Unset paths are kept apart from an empty list: they stay unset when the selection has no
    // summary.
    std::optional<std::vector<std::string>> paths;
    std::string anchor;
    if (facts.summary) {
        paths = facts.summary->applicationPaths;
        if (facts.summary->representative)
            anchor = (*facts.summary->representative)->path;
    }
    // Without a client the paths are withdrawn even if they are known, while the anchor is still
    // passed on.
    if (!context_.app().client())
        paths.reset();
    applicationsMenu_->populate(menu, paths, anchor);
}

namespace {

// A larger rendering of the thumbnail request, in the confined thumbnail helper under its
// limits; the first image it sends is the preview's.
Awaitable<void> renderPreview(std::shared_ptr<WorkerClient> client, FileItem item,
                              PreviewWindow::Rendered done) {
    WorkerRequest request = WorkerRequest::make(Service::thumbnail, item->path);
    request.size = PreviewWindow::imageSide;
    // The version known to the listing goes along with the request, tying the rendering to the
    // file state the item describes.
    request.expectedThumbnailVersion = item->thumbnailVersion;
    try {
        auto stream = co_await client->start(request);
        while (auto event = co_await stream.next()) {
            // Events without data, or with data that does not decode, are passed over and the
            // stream is read further.
            const auto pixels = event->data ? ThumbnailPixels::decode(*event->data) : std::nullopt;
            if (!pixels)
                continue;
            // The image only wraps the decoded pixels, four bytes each, so a row of 256 pixels
            // takes 1024 bytes. The copy gives it memory of its own before the decoded buffer goes
            // away at the end of the pass.
            done(QImage(pixels->pixels(), int(pixels->width()), int(pixels->height()),
                        int(pixels->width() * 4), QImage::Format_RGBA8888_Premultiplied)
                     .copy());
            break;
        }
    } catch (const std::exception&) {
    }
    // The loop stops at the first image, possibly before the stream has ended, so the request is
    // cancelled explicitly. This stands after the try block because a coroutine cannot await
    // inside a catch handler; it runs after success and failure alike, and its own failure changes
    // nothing.
    try {
        co_await client->cancel(request.id);
    } catch (const std::exception&) {
    }
}

// The beginning of a file, read by the confined thumbnail helper from the file a general worker
// checked; the window itself never opens it.
Awaitable<void> readPreviewText(std::shared_ptr<WorkerClient> client, FileItem item,
                                PreviewWindow::Read done) {
    WorkerRequest request = WorkerRequest::make(Service::previewText, item->path);
    PreviewWindow::TextRead read;
    try {
        auto stream = co_await client->start(request);
        while (auto event = co_await stream.next()) {
            // The first text or error event settles the result; events of other kinds are skipped.
            if (event->kind == EventKind::previewText)
                read.text = event->message;
            else if (event->kind == EventKind::error)
                read.failure = event->message;
            else
                continue;
            break;
        }
    } catch (const std::exception& error) {
        read.failure = error.what();
    }
    // The stream can end without text or error, and then a standard message stands in for the
    // reason.
    if (!read.text && !read.failure)
        read.failure = ThumbnailWorkerContract::textUnavailable;
    // Reported before the cancellation is awaited, so the text does not wait for the worker's
    // reply.
    done(read);
    try {
        co_await client->cancel(request.id);
    } catch (const std::exception&) {
    }
}

} // namespace

void OpeningCommands::previewSelection() {
    auto& selection = context_.commands().selection();
    if (selection.deferPagedAction(
            [](BrowserWindow& window) { window.commands().opening().previewSelection(); },
            PagedActionPreparation::action(ListingActionProjection::paths)))
        return;
    const auto& prepared = selection.preparedFileSelection();
    // In ascending path order, whatever the tab's sort.
    const std::set<std::string>& paths = prepared ? prepared->paths : context_.pane().selection();
    if (paths.empty())
        return;
    std::map<std::string, FileItem> shown;
    // Indexes the loaded items by path, so that each selected path can be matched to its details
    // below.
    for (const auto& item : selection.selectedItems())
        shown.emplace(item->path, item);
    std::vector<FileItem> items;
    for (const auto& path : paths) {
        const auto found = shown.find(path);
        // A path selected but not loaded still gets an entry, made from the path alone with
        // placeholder details. The preview thus steps through the full selection: with five paths
        // of which two are loaded, it receives five items.
        items.push_back(found != shown.end()
                            ? found->second
                            : FileItem::make(path, false, false, false, -1, 0, 0, 0, 0, 0, 0, ""));
    }
    if (!previewWindow_) {
        previewWindow_ = new PreviewWindow(&context_.widget());
        // The window is created once and reused. Its callbacks hold the client and the executor as
        // they were at that moment and do not refer to this object, so a rendering under way does
        // not depend on it.
        previewWindow_->render = [client = context_.app().client(),
                                  main = context_.app().mainExecutor()](
                                     const FileItem& item, PreviewWindow::Rendered done) {
            // Without a client no request is made and the callback is not called; reading text
            // behaves the same way.
            if (client)
                Task::detach(main, [client, item, done = std::move(done)] {
                    return renderPreview(client, item, done);
                });
        };
        previewWindow_->readText =
            [client = context_.app().client(),
             main = context_.app().mainExecutor()](const FileItem& item, PreviewWindow::Read done) {
                if (client)
                    Task::detach(main, [client, item, done = std::move(done)] {
                        return readPreviewText(client, item, done);
                    });
            };
    }
    // An existing window is given the new list, so a second preview replaces the contents and
    // opens no further window.
    previewWindow_->show(std::move(items));
}

PreviewWindow* OpeningCommands::previewWindow() const {
    return previewWindow_;
}

} // namespace ferrowin

namespace ferrowin {} // namespace ferrowin
