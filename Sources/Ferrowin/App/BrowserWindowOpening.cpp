// Opening what is selected: folders in the active tab, in background tabs or in new windows,
// files with their default applications or a chosen one, links through their targets; one
// item shown in its folder; the preview of the selection; and stopping a load.

#include "App/AppDelegate.hpp"
#include "App/ApplicationsMenu.hpp"
#include "App/BrowserWindow.hpp"
#include "App/PreviewWindow.hpp"
#include "Browser/SharedControls.hpp"
#include "Listing/ListingPageSource.hpp"
#include "Listing/ListingStore.hpp"
#include "Model/Localization.hpp"
#include "Selection/FileSelection.hpp"
#include "Services/FileOpening.hpp"
#include "Session/SessionRestore.hpp"
#include "Text/LanguageRules.hpp"

#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>

namespace ferrowin {
std::optional<bool> BrowserWindow::validateOpening(std::string_view action) const {
    if (action == "stopLoading:")
        return isLoading_;
    if (action == "openSelected:" || action == "quickLook:")
        return menuSelectionCount() > 0;
    if (action == "openNewTab:" || action == "openNewWindow:") {
        const auto facts = selectionMenuFacts();
        return facts.complete && facts.summary && facts.summary->anyNavigable;
    }
    if (action == "showItemLocation:") {
        const auto facts = selectionMenuFacts();
        return facts.complete && facts.count == 1;
    }
    if (action == "openWith:" || action == "otherApp:")
        return true;
    return std::nullopt;
}

bool BrowserWindow::performOpening(std::string_view action) {
    if (action == "stopLoading:")
        stopLoading();
    else if (action == "openSelected:")
        openSelection();
    else if (action == "openNewTab:")
        openNewTab();
    else if (action == "openNewWindow:")
        openNewWindow();
    else if (action == "showItemLocation:")
        showItemLocation();
    else if (action == "quickLook:")
        previewSelection();
    else if (action == "otherApp:")
        otherApp();
    else
        return false;
    return true;
}

// Files met before the first folder or link open; that folder or link ends the walk.
void BrowserWindow::openSelection() {
    if (deferPagedAction([](BrowserWindow& window) { window.openSelection(); },
                         PagedActionPreparation::action(ListingActionProjection::opening)))
        return;
    if (const auto& prepared = preparedFileSelection(); prepared && prepared->action) {
        using Kind = ListingOpenTarget::Kind;
        for (const auto& target : prepared->action->opening) {
            if (target.kind == Kind::link)
                return openLink(target.path);
            if (target.kind == Kind::folder)
                return navigate(Location::folder(target.path));
            openFile(target.path);
        }
        return;
    }
    for (const auto& item : selectedItems()) {
        if (item->isSymlink)
            return openLink(item->path);
        if (item.isNavigable())
            return navigate(Location::folder(item->path));
        openFile(item->path);
    }
}

// A link to a folder is entered by its own path; a link to a file opens the target.
void BrowserWindow::openLink(const std::string& link) {
    auto alive = weak();
    Task::detach(app_.mainExecutor(),
                 [this, alive, link, client = app_.client()]() -> Awaitable<void> {
                     if (!client)
                         co_return;
                     auto request = WorkerRequest::make("resolve-link", link);
                     std::optional<FileItem> target;
                     std::optional<std::string> failure;
                     try {
                         auto stream = co_await client->start(std::move(request));
                         while (auto event = co_await stream.next()) {
                             if (event->kind == "error")
                                 failure = event->message.value_or(L("The item is unavailable"));
                             else if (event->items && !event->items->empty())
                                 target = event->items->front();
                         }
                     } catch (const std::exception& error) {
                         failure = error.what();
                     }
                     if (alive.expired())
                         co_return;
                     if (failure || !target) {
                         showError(failure.value_or(L("The item is unavailable")));
                         co_return;
                     }
                     if (target->isNavigable())
                         navigate(Location::folder(link));
                     else
                         openFile((*target)->path);
                 });
}

void BrowserWindow::openFile(const std::string& path) {
    auto alive = weak();
    if (!FileOpening::hasDefaultApplication(path)) {
        offerApplications(path);
        return;
    }
    FileOpening::open(path, [this, alive](std::string failure) {
        if (!alive.expired() && app_.isWindow(this))
            showError(failure);
    });
}

void BrowserWindow::openInTab(const FileItem& item) {
    if (!item.isNavigable())
        return;
    if (!commandPaths().contains(item->path)) {
        files_->selectPaths({item->path});
        storedSelection_ = {item->path};
    }
    openNewTab();
}

// The selection's folders: prepared in the listing's order, else the resident ones, in the
// tab's sort order when asked.
std::vector<std::string> BrowserWindow::selectedFolderPaths(bool sorted) const {
    if (const auto& prepared = preparedFileSelection(); prepared && prepared->action)
        return prepared->action->values;
    std::vector<std::string> folders;
    for (const auto& item : sorted ? sortedSelectedItems() : selectedItems())
        if (item.isNavigable())
            folders.push_back(item->path);
    return folders;
}

void BrowserWindow::openNewTab() {
    if (deferPagedAction(
            [](BrowserWindow& window) { window.openNewTab(); },
            PagedActionPreparation::action(ListingActionProjection::orderedNavigationPaths)))
        return;
    std::vector<Location> locations;
    for (const auto& path : selectedFolderPaths(true))
        locations.push_back(Location::folder(path));
    addBackgroundTabs(locations);
}

void BrowserWindow::openNewWindow() {
    if (deferPagedAction([](BrowserWindow& window) { window.openNewWindow(); },
                         PagedActionPreparation::action(ListingActionProjection::navigationPaths)))
        return;
    if (!app_.store())
        return;
    for (const auto& path : selectedFolderPaths(false))
        app_.newWindow(
            SessionRestore::window({makeBrowsingTab(Location::folder(path))}, 0, "", 210.0));
}

void BrowserWindow::showItemLocation() {
    if (deferPagedAction([](BrowserWindow& window) { window.showItemLocation(); },
                         PagedActionPreparation::action(ListingActionProjection::single)))
        return;
    if (const auto item = singleSelectedItem())
        revealItem(*item);
}

void BrowserWindow::revealItem(const FileItem& item) {
    if (item->hidden && !activeTab().showHidden)
        activeTab().showHidden = true;
    navigate(Location::folder(FileSelection::containingFolder(item->path)));
    setSelection({item->path}, item->path);
}

void BrowserWindow::launchFiles(const std::vector<std::string>& paths,
                                const std::string& application) {
    if (const auto failure = FileOpening::launch(paths, application))
        showError(*failure);
}

void BrowserWindow::openWith(const std::string& application) {
    if (deferPagedAction([application](BrowserWindow& window) { window.openWith(application); },
                         PagedActionPreparation::action(ListingActionProjection::paths)))
        return;
    const auto& paths = commandPaths();
    launchFiles({paths.begin(), paths.end()}, application);
}

// A file no application is set for: the user may choose one.
void BrowserWindow::offerApplications(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    auto* alert = new QMessageBox(
        QMessageBox::Information, qs(L("There is no application set to open “%@”.", name)),
        qs(L("There is no application set to open “%@”.", name)), QMessageBox::Cancel, this);
    alert->setObjectName("noApplicationAlert");
    alert->setInformativeText(qs(L("Choose an application to open the file with.")));
    auto* choose = alert->addButton(qs(L("Open With…")), QMessageBox::AcceptRole);
    choose->setObjectName("chooseApplication");
    alert->setDefaultButton(choose);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    auto alive = weak();
    connect(choose, &QPushButton::clicked, this, [this, alive, path] {
        if (!alive.expired())
            chooseApplication({path});
    });
    alert->open();
}

void BrowserWindow::otherApp() {
    if (deferPagedAction([](BrowserWindow& window) { window.otherApp(); },
                         PagedActionPreparation::action(ListingActionProjection::paths)))
        return;
    // The paths are those selected now, not when an application is chosen.
    const auto& paths = commandPaths();
    chooseApplication({paths.begin(), paths.end()});
}

void BrowserWindow::chooseApplication(std::vector<std::string> paths) {
    auto* panel = new QFileDialog(this, qs(L("Open With")), "/usr/share/applications",
                                  qs(L("Applications") + " (*.desktop)"));
    panel->setObjectName("otherApplication");
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setFileMode(QFileDialog::ExistingFile);
    panel->setWindowModality(Qt::WindowModal);
    auto alive = weak();
    connect(panel, &QFileDialog::fileSelected, this, [this, alive, paths](const QString& file) {
        if (!alive.expired() && !file.isEmpty())
            launchFiles(paths, file.toStdString());
    });
    panel->open();
}

void BrowserWindow::populateApplicationsMenu(QMenu* menu, const SelectionMenuPresentation& facts) {
    if (!applicationsMenu_) {
        std::shared_ptr<WorkerGateway> gateway;
        if (auto client = app_.client())
            gateway = std::make_shared<ClientGateway>(std::move(client));
        applicationsMenu_ = std::make_shared<ApplicationsMenu>(app_.mainExecutor(), gateway);
        auto alive = weak();
        applicationsMenu_->openWith = [this, alive](const std::string& application) {
            if (!alive.expired())
                openWith(application);
        };
        applicationsMenu_->otherApp = [this, alive] {
            if (!alive.expired())
                otherApp();
        };
    }
    std::optional<std::vector<std::string>> paths;
    std::string anchor;
    if (facts.summary) {
        paths = facts.summary->applicationPaths;
        if (facts.summary->representative)
            anchor = (*facts.summary->representative)->path;
    }
    if (!app_.client())
        paths.reset();
    applicationsMenu_->populate(menu, paths, anchor);
}

void BrowserWindow::previewSelection() {
    // The preview shows one item: a paged listing prepares its first selected row.
    if (deferPagedAction([](BrowserWindow& window) { window.previewSelection(); },
                         PagedActionPreparation::action(ListingActionProjection::first)))
        return;
    const auto items = preparedFileSelection() ? commandItems() : sortedSelectedItems();
    if (items.empty())
        return;
    if (!previewWindow_) {
        previewWindow_ = new PreviewWindow(this);
        auto alive = weak();
        previewWindow_->moveSelection = [this, alive](QKeyEvent& key) {
            if (alive.expired())
                return;
            files_->sendKey(key);
            if (const auto shown = sortedSelectedItems(); !shown.empty() && previewWindow_)
                previewWindow_->show(shown.front());
        };
    }
    previewWindow_->show(items.front());
}

PreviewWindow* BrowserWindow::previewWindow() const {
    return previewWindow_;
}

void BrowserWindow::stopLoading() {
    if (!isLoading_)
        return;
    searchDebounce_ = {};
    generation_ = Uuid::random();
    const Uuid generation = generation_;
    files_->markChildLoadingStopped();
    // The rows the store received so far are shown; the load's own results are stale now.
    auto store = listingController().model();
    cancelLoading();
    isLoading_ = false;
    stopLoadingButton_->hide();
    spinner_->hide();
    if (!store)
        return;
    const FileSortOrder sort = activeTab().sort;
    const bool hidden = activeTab().showHidden;
    auto alive = weak();
    Task::detach(
        app_.mainExecutor(), [this, alive, store, generation, sort, hidden]() -> Awaitable<void> {
            auto snapshot = co_await store->snapshot(sort, hidden);
            if (alive.expired() || generation_ != generation)
                co_return;
            listingController().display(snapshot, generation);
            const std::int64_t rows =
                snapshot.pageSource ? snapshot.pageSource->count() : snapshot.items.count();
            const std::string count = Localization::count(
                "items.count", rows, Localization::bundle(), Localization::currentLocale());
            statusNotice_ = L("Loading stopped · %@", count);
            status_->setText(qs(*statusNotice_));
            if (rows == 0) {
                emptyLabel_->setText(qs(L("Loading stopped. Refresh to try again.")));
                emptyLabel_->show();
            }
        });
}

bool BrowserWindow::cancelOperation() {
    if (isLoading_) {
        stopLoading();
        return true;
    }
    if (searchVisible_) {
        searchDebounce_ = {};
        closeSearch();
        return true;
    }
    return false;
}

} // namespace ferrowin

namespace ferrowin {

void BrowserWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier &&
        cancelOperation()) {
        event->accept();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

} // namespace ferrowin
