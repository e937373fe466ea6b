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
// Decides which opening commands are available, runs them, and ends a load on request.
// validateOpening and performOpening take the same action names; the commands then read the stored
// selection through selectedItems or its sorted form, and folders go to navigation, tabs or
// windows while files go to applications. Dialogs and lookups answer later through closures that
// first check that the window still exists. Stopping a load replaces generation_, so late results
// can be recognised as stale, and then shows the rows received so far. A plain Escape takes the
// same way, one step at a time.
std::optional<bool> BrowserWindow::validateOpening(std::string_view action) const {
    if (action == "stopLoading:")
        return isLoading_;
    if (action == "openSelected:" || action == "quickLook:")
        return menuSelectionCount() > 0;
    if (action == "openNewTab:" || action == "openNewWindow:") {
        const auto facts = selectionMenuFacts();
        // The answer must hold for the whole selection, so incomplete facts disable the command:
        // with three paths stored and only two items known, it stays off even if one of them is a
        // folder.
        return facts.complete && facts.summary && facts.summary->anyNavigable;
    }
    if (action == "showItemLocation:") {
        const auto facts = selectionMenuFacts();
        return facts.complete && facts.count == 1;
    }
    // Available whatever is selected. performOpening has no branch for "openWith:", because the
    // chosen application arrives through the closure set in populateApplicationsMenu.
    if (action == "openWith:" || action == "otherApp:")
        return true;
    // No value means that the action is not one of these, which is different from false for a
    // known but unavailable one.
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

// Files are opened one after another, but the first link or folder ends the loop, since it may
// take the window to another place. With "a.txt", the folder "docs" and "b.txt" in that order,
// "a.txt" is opened, "docs" is entered and "b.txt" is left.
void BrowserWindow::openSelection() {
    for (const auto& item : selectedItems()) {
        if (item->isSymlink) {
            // A link to a folder is entered by its own path; a link to a file opens the target.
            // The window's one lookup: a newer one, or the user moving on, silences it.
            const std::string link = item->path;
            auto alive = weak();
            lookupItem("resolve-link", link, [this, alive, link](FileItem target) {
                if (alive.expired())
                    return;
                if (target.isNavigable())
                    navigate(Location::folder(link));
                else
                    openFile(target->path);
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

// Hands the file to its default application, or offers a choice if there is none. A failure is
// reported later and only if the window is still among the application's windows.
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

// If the item is part of the selection, all selected folders are opened; if not, it becomes the
// selection first and is opened alone.
void BrowserWindow::openInTab(const FileItem& item) {
    if (!item.isNavigable())
        return;
    if (!storedSelection_.contains(item->path)) {
        files_->selectPaths({item->path});
        // Stored directly as well, because openNewTab reads storedSelection_ straight away and
        // must not depend on when the view reports its change.
        storedSelection_ = {item->path};
    }
    openNewTab();
}

void BrowserWindow::openNewTab() {
    std::vector<Location> locations;
    // The sorted form gives the tabs the order of the tab's sort setting. Files in the selection
    // are skipped.
    for (const auto& item : sortedSelectedItems())
        if (item.isNavigable())
            locations.push_back(Location::folder(item->path));
    addBackgroundTabs(locations);
}

// Opens one window for each selected folder, each with a single tab; it does nothing while the
// application has no store.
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
    // Both counts are needed. With two stored paths of which only one is known to the views, there
    // is one item but not a single selection, and nothing is revealed.
    if (items.size() == 1 && storedSelection_.size() == 1)
        revealItem(items.front());
}

void BrowserWindow::revealItem(const FileItem& item) {
    // A hidden item would be missing from its folder's listing, so showing hidden files is turned
    // on before navigating.
    if (item->hidden && !activeTab().showHidden)
        activeTab().showHidden = true;
    navigate(Location::folder(FileSelection::containingFolder(item->path)));
    // Selected after navigate, so the selection applies to the folder being entered and not to the
    // one being left.
    setSelection({item->path}, item->path);
}

// A returned value is the text of a failure; an empty optional means there is nothing to report.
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
    // The box is created on the heap and opened without waiting, so it has to delete itself on
    // closing. The path is captured by value, because this method has returned long before a
    // button is clicked.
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

// Shows a window-modal file dialog and returns at once. The paths are held by the closure, so a
// selection that changes meanwhile does not alter which files are launched.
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
    // The helper is kept between menus, so its closures are set once. They read the selection when
    // they run, not when the menu is filled.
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
    // No value is passed on when there is no summary, and also when there is no client, even if
    // the summary has paths. The anchor stays empty without a representative item.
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

// Shows the first selected item in sort order. One preview window is created and reused for later
// calls.
void BrowserWindow::previewSelection() {
    const auto items = sortedSelectedItems();
    if (items.empty())
        return;
    if (!previewWindow_) {
        previewWindow_ = new PreviewWindow(this);
        auto alive = weak();
        previewWindow_->moveSelection = [this, alive](QKeyEvent& key) {
            if (alive.expired())
                return;
            // The key goes to the file views first, so that they move the selection, and the
            // preview then follows the new first item. If nothing is selected afterwards, it keeps
            // what it shows.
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
    // Replaced before anything is cancelled: a task that captured the old value, as
    // focusFirstResult does, finds a difference and drops its result. The local copy marks the
    // snapshot requested below.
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
    // Sort order and hidden setting are copied now, so the snapshot matches the tab as it was when
    // the load was stopped, even if another tab becomes active during the await.
    const FileSortOrder sort = activeTab().sort;
    const bool hidden = activeTab().showHidden;
    auto alive = weak();
    Task::detach(
        app_.mainExecutor(), [this, alive, store, generation, sort, hidden]() -> Awaitable<void> {
            auto snapshot = co_await store->snapshot(sort, hidden);
            // A new load or another stop may have replaced generation_ while the snapshot was
            // made; showing the old rows would then overwrite newer ones.
            if (alive.expired() || generation_ != generation)
                co_return;
            listingController().display(snapshot, generation);
            const std::int64_t rows =
                snapshot.pageSource ? snapshot.pageSource->count() : snapshot.items.count();
            const std::string count = Localization::count(
                "items.count", rows, Localization::bundle(), Localization::currentLocale());
            // Kept in statusNotice_ and not just written to the label, so that updateCountStatus
            // goes on showing it instead of a plain count.
            statusNotice_ = L("Loading stopped · %@", count);
            status_->setText(qs(*statusNotice_));
            if (rows == 0) {
                emptyLabel_->setText(qs(L("Loading stopped. Refresh to try again.")));
                emptyLabel_->show();
            }
        });
}

// Does one thing per call: a running load is stopped first, and only a further call closes the
// search. False tells the caller that there was nothing to cancel.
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
    // cancelOperation acts as well as answers, so it has to stay last in the condition: it then
    // runs for Escape without modifiers only. An Escape that cancels nothing goes on to the base
    // class.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier &&
        cancelOperation()) {
        event->accept();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

} // namespace ferrowin
