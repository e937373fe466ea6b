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
#include "Protocol/ThumbnailPixels.hpp"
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

void BrowserWindow::openSelection() {
    for (const auto& item : selectedItems()) {
        if (item->isSymlink) {
            // A link to a folder is entered by its own path; a link to a file opens the target.
            const std::string link = item->path;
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
                                         failure =
                                             event->message.value_or(L("The item is unavailable"));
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
            return;
        }
        if (item.isNavigable()) {
            navigate(Location::folder(item->path));
            return;
        }
        openFile(item->path);
    }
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
    if (!storedSelection_.contains(item->path)) {
        files_->selectPaths({item->path});
        storedSelection_ = {item->path};
    }
    openNewTab();
}

void BrowserWindow::openNewTab() {
    std::vector<Location> locations;
    for (const auto& item : sortedSelectedItems())
        if (item.isNavigable())
            locations.push_back(Location::folder(item->path));
    addBackgroundTabs(locations);
}

void BrowserWindow::openNewWindow() {
    if (!app_.store())
        return;
    for (const auto& item : selectedItems()) {
        if (!item.isNavigable())
            continue;
        app_.newWindow(
            SessionRestore::window({makeBrowsingTab(Location::folder(item->path))}, 0, "", 210.0));
    }
}

void BrowserWindow::showItemLocation() {
    const auto items = selectedItems();
    if (items.size() == 1 && storedSelection_.size() == 1)
        revealItem(items.front());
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
    std::vector<std::string> paths(storedSelection_.begin(), storedSelection_.end());
    launchFiles(paths, application);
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
    // The paths are those selected now, not when an application is chosen.
    chooseApplication(std::vector<std::string>(storedSelection_.begin(), storedSelection_.end()));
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

namespace {

// A larger rendering of the thumbnail request, in the confined thumbnail helper under its
// limits; the first image it sends is the preview's.
Awaitable<void> renderPreview(std::shared_ptr<WorkerClient> client, FileItem item,
                              PreviewWindow::Rendered done) {
    WorkerRequest request = WorkerRequest::make("thumbnail", item->path);
    request.size = PreviewWindow::imageSide;
    request.expectedThumbnailVersion = item->thumbnailVersion;
    try {
        auto stream = co_await client->start(request);
        while (auto event = co_await stream.next()) {
            const auto pixels = event->data ? ThumbnailPixels::decode(*event->data) : std::nullopt;
            if (!pixels)
                continue;
            done(QImage(pixels->pixels(), int(pixels->width()), int(pixels->height()),
                        int(pixels->width() * 4), QImage::Format_RGBA8888_Premultiplied)
                     .copy());
            break;
        }
    } catch (const std::exception&) {
    }
    try {
        co_await client->cancel(request.id);
    } catch (const std::exception&) {
    }
}

} // namespace

void BrowserWindow::previewSelection() {
    if (deferPagedAction([](BrowserWindow& window) { window.previewSelection(); },
                         PagedActionPreparation::action(ListingActionProjection::paths)))
        return;
    const auto& prepared = preparedFileSelection();
    // In ascending path order, whatever the tab's sort.
    const std::set<std::string>& paths = prepared ? prepared->paths : storedSelection_;
    if (paths.empty())
        return;
    std::map<std::string, FileItem> shown;
    for (const auto& item : selectedItems())
        shown.emplace(item->path, item);
    std::vector<FileItem> items;
    for (const auto& path : paths) {
        const auto found = shown.find(path);
        items.push_back(found != shown.end()
                            ? found->second
                            : FileItem::make(path, false, false, false, -1, 0, 0, 0, 0, 0, 0, ""));
    }
    if (!previewWindow_) {
        previewWindow_ = new PreviewWindow(this);
        previewWindow_->render = [client = app_.client(), main = app_.mainExecutor()](
                                     const FileItem& item, PreviewWindow::Rendered done) {
            if (client)
                Task::detach(main, [client, item, done = std::move(done)] {
                    return renderPreview(client, item, done);
                });
        };
    }
    previewWindow_->show(std::move(items));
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
