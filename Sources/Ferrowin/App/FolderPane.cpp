/*
 * Runs the folder part of a browser window: it moves the active tab between locations, saves and
 * restores what each history entry showed, and passes the tab's view settings to the file view.
 * State lives in three places that must agree: the tab, its current history entry, and the widgets
 * with storedSelection_. saveNavigation() copies from the widgets to the first two before a
 * change, and restoreSearch() and activate() bring it back. Work that waits for a worker or a
 * store checks on return that the window still exists, and a stopped load also checks its
 * generation.
 */
#include "App/FolderPane.hpp"
#include "App/BatchRenameCommands.hpp"
#include "App/ClipboardCommands.hpp"
#include "App/CreationCommands.hpp"
#include "App/DropCommands.hpp"
#include "App/ExternalCommands.hpp"
#include "App/OpeningCommands.hpp"
#include "App/PropertiesCommands.hpp"
#include "App/TransferCommands.hpp"
#include "App/TrashCommands.hpp"
#include "Views/FileItemText.hpp"
#include <QProgressBar>

#include "App/AppDelegate.hpp"
#include "App/BrowserAutomaticRefresh.hpp"
#include "App/BrowserListingController.hpp"
#include "App/BrowserObservation.hpp"
#include "App/BrowserWindow.hpp"
#include "App/SelectionCommands.hpp"
#include "App/TabSet.hpp"
#include "App/WindowCommands.hpp"
#include "Model/Localization.hpp"
#include "Platform/UserFolders/HomeFolder.hpp"
#include "Text/LanguageRules.hpp"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

#include <algorithm>

namespace ferrowin {

// Stores the settings and builds the search alone; the location bar and status line come from
// their own build methods. Methods that may run before the file view exists test files_ first.
FolderPane::FolderPane(BrowserWindow& window, std::int64_t pagingThreshold,
                       std::optional<std::string> listingTemporaryDirectory)
    : window_(window), searchBar_(std::make_unique<FolderSearch>(window)),
      pagingThreshold_(pagingThreshold),
      listingTemporaryDirectory_(std::move(listingTemporaryDirectory)) {}

FolderPane::~FolderPane() = default;

// What the location bar asks of the pane. The bar owns it and may outlive the window: every
// answer first asks whether the window is still there.
class FolderPane::LocationHost final : public LocationBarHost {
public:
    LocationHost(FolderPane& pane, AliveToken alive) : pane_(pane), alive_(std::move(alive)) {}

    void navigate(const Location& location) override {
        if (alive_.expired())
            return;
        pane_.navigate(location);
        // Focus goes to the files, so the keyboard acts on the new folder rather than on the bar.
        pane_.files_->widgets().focus();
    }
    void submitted(const Location& location) override {
        if (!alive_.expired())
            pane_.openTypedLocation(location);
    }
    void complete(const std::string& text) override {
        if (alive_.expired() || !pane_.pathCompletion_)
            return;
        // Completion gets the shown folder as its base, or the home folder when the tab shows a
        // location without a path, such as the Trash.
        const Location shown = pane_.window_.tabSet().location();
        pane_.pathCompletion_->complete(text, shown.isFolder() ? shown.folderPath()
                                                               : platform::homeFolder());
    }
    QMenu* menuForPath(const std::string& path) override {
        // The caller gets a menu even when the window is gone, just an empty one, so it need not
        // handle null.
        return alive_.expired() ? new QMenu : pane_.breadcrumbMenu(path);
    }
    void openPathInTab(const std::string& path) override {
        if (!alive_.expired())
            pane_.window_.tabSet().addBackgroundTabs({Location::folder(path)});
    }
    Qt::DropAction dropOperation(const QMimeData& data, const std::string& path,
                                 bool accepting) override {
        if (alive_.expired())
            return Qt::IgnoreAction;
        return pane_.window_.commands().drops().dropOperation(Location::folder(path), data,
                                                              std::nullopt, accepting);
    }
    void filesDropped(const std::vector<std::string>& paths, const std::string& path,
                      Qt::DropAction operation) override {
        if (!alive_.expired())
            pane_.window_.commands().drops().dropped(paths, Location::folder(path), operation);
    }

private:
    FolderPane& pane_;
    AliveToken alive_;
};

// Must run before wireLocationBar(), which uses the bar it creates.
LocationBar& FolderPane::buildLocationBar(QWidget* parent) {
    locationBar_ = new LocationBar(window_.mainThread(), parent);
    return *locationBar_;
}

StatusLine& FolderPane::buildStatusLine(QWidget* parent) {
    statusLine_ = new StatusLine(parent);
    return *statusLine_;
}

void FolderPane::wireLocationBar() {
    pathCompletion_ = std::make_unique<PathCompletionController>(
        window_.app().client(), locationBar_, window_.mainThread());
    QObject::connect(pathCompletion_.get(), &PathCompletionController::noMatch,
                     [] { QApplication::beep(); });
    locationBar_->setHost(std::make_unique<LocationHost>(*this, window_.weak()));
}

// Checks a typed folder through a metadata lookup before going there, so a mistyped path leaves
// the listing and the history as they were. Locations that are not folders have nothing to look up
// and open directly.
void FolderPane::openTypedLocation(const Location& location) {
    if (!location.isFolder()) {
        navigate(location);
        return;
    }
    auto alive = window_.weak();
    // Shared by both outcomes of the lookup, which may come after the window has closed, hence its
    // own alive check. The reason shows in the status line as well as at the bar.
    const auto refuse = [this, alive](const std::string& reason) {
        if (alive.expired())
            return;
        statusLine().label()->setText(qs(reason));
        locationBar_->refuse(reason);
    };
    const std::string missing = L("This folder is unavailable or has been removed");
    window_.lookupItem(
        Service::metadata, location.folderPath(),
        [this, alive, location, refuse, missing](FileItem item) {
            if (alive.expired())
                return;
            // An item that exists but cannot be opened as a folder, such as a plain file, gets the
            // same refusal as a missing one.
            if (!item.isNavigable()) {
                refuse(missing);
                return;
            }
            locationBar_->field()->clearFocus();
            navigate(location);
            files_->widgets().focus();
        },
        [refuse, missing](const std::string&) { refuse(missing); });
}

void FolderPane::layoutEmptyState() {
    if (emptyState_ && files_)
        emptyState_->place(files_->rowCount() > 0);
}

void FolderPane::setView(ViewMode mode) {
    window_.tabSet().activeTab().view = mode;
    applyPreferences();
    window_.updateToolbar();
    files_->widgets().focus();
    window_.app().persist();
}

void FolderPane::sortChoice(const std::string& raw) {
    // An unknown value falls back to sorting by name; the direction stays as it was.
    window_.tabSet().activeTab().sort.key = SortKeys::fromRawValue(raw).value_or(SortKey::name);
    listingController().resort();
}

void FolderPane::sortChanged(const std::string& column, bool ascending) {
    window_.tabSet().activeTab().sort.key = listColumnSortKey(column).value_or(SortKey::name);
    window_.tabSet().activeTab().sort.ascending = ascending;
    listingController().resort();
}

void FolderPane::toggleColumn(const std::string& identifier) {
    auto& columns = window_.tabSet().activeTab().columns;
    // A shown column is removed, a hidden one goes to the end, so switching a column off and on
    // again moves it last.
    if (const auto found = std::find(columns.begin(), columns.end(), identifier);
        found != columns.end())
        columns.erase(found);
    else
        columns.push_back(identifier);
    applyPreferences();
    window_.app().persist();
}

void FolderPane::zoom(bool in) {
    auto& tab = window_.tabSet().activeTab();
    // Steps of 16, held between 48 and 160: from 150 zooming in stops at 160, and from 56 zooming
    // out stops at 48.
    tab.zoom = in ? std::min(tab.zoom + 16, 160.0) : std::max(tab.zoom - 16, 48.0);
    applyPreferences();
    window_.app().persist();
}

// The new active tab's listing goes on screen: its selection, search and folder.
void FolderPane::activate(bool rebuild) {
    // Selection and search come from the tab's history entry before load() runs, so the load
    // starts with this tab's state and not that of the tab shown before.
    storedSelection_ = window_.tabSet().activeTab().history.current().selection;
    restoreSearch();
    if (rebuild)
        window_.tabSet().rebuildTabs();
    load();
}

void FolderPane::navigate(const Location& target) {
    // Must come before history.navigate(): it writes to the current entry, and afterwards that
    // would be the new location, which would receive the old folder's selection and scroll
    // position.
    saveNavigation();
    auto& tab = window_.tabSet().activeTab();
    tab.history.navigate(target);
    // The new location starts clean: no opened folders, no selection and no search. The old values
    // remain in the entry just saved.
    tab.expandedFolders = std::set<std::string>{};
    storedSelection_.clear();
    searchBar().restore(std::nullopt);
    searchBar().field()->clear();
    load();
    window_.app().persist();
}

void FolderPane::reload() {
    // Saving first keeps the selection, scroll position and opened folders over the reload; the
    // cached listing is then dropped before load() runs.
    saveNavigation();
    forgetCachedListing(window_.tabSet().activeTab().id);
    load();
}

void FolderPane::saveNavigation() {
    auto& tab = window_.tabSet().activeTab();
    // The folders the user opened in the outline since the tab's last load.
    if (files_)
        tab.expandedFolders = files_->expandedPaths();
    // A hidden search bar is saved as no search, even if it still holds options, so returning to
    // this entry does not bring the search back.
    tab.search =
        searchBar().visible() ? std::optional<SearchOptions>(searchBar().options()) : std::nullopt;
    auto& entry = tab.history.current();
    entry.selection = storedSelection_;
    // Without a file view the scroll position is saved as 0, the top.
    entry.scroll = files_ ? files_->widgets().scrollOrigin().y() : 0;
    entry.search = tab.search;
    entry.expandedFolders = tab.expandedFolders;
}

void FolderPane::restoreSearch() {
    auto& tab = window_.tabSet().activeTab();
    const auto& entry = tab.history.current();
    searchBar().restore(entry.search);
    tab.search = entry.search;
    // An entry that recorded no opened folders gives an empty set, so those of the entry shown
    // before do not carry over.
    tab.expandedFolders = entry.expandedFolders.value_or(std::set<std::string>{});
    if (searchBar().field())
        searchBar().field()->setText(qs(searchBar().options().query));
}

void FolderPane::applyPreferences() {
    if (!files_)
        return;
    const auto& preferences = window_.app().preferences();
    const auto& tab = window_.tabSet().activeTab();
    files_->setCutPaths(window_.app().clipboard().cutPaths());
    files_->setListOptions(tab.sort, tab.showHidden);
    // Folders open in place only if the preference is on, no search is showing, the location is a
    // folder and the tab uses the list view. An unset preference counts as off.
    files_->setExpandable(preferences.expandableFolders.value_or(false) && !searchBar().visible() &&
                          window_.tabSet().location().isFolder() && tab.view == ViewMode::list);
    files_->applyPreferences(preferences);
    // The Trash shows where each item came from and when, beside the tab's own columns.
    auto columns = tab.columns;
    if (window_.tabSet().location() == Location::trash())
        for (const auto* key : {"originalLocation", "dateDeleted"})
            if (std::find(columns.begin(), columns.end(), key) == columns.end())
                columns.emplace_back(key);
    files_->configure(tab.view, tab.zoom, columns);
}

void FolderPane::setSelection(std::set<std::string> selection, std::optional<std::string> reveal) {
    // storedSelection_ is set before saveNavigation(), which copies it into the history entry; the
    // file view is brought in line after that.
    storedSelection_ = std::move(selection);
    revealSelection_ = std::move(reveal);
    saveNavigation();
    files_->selection().selectPaths(storedSelection_);
    updateCountStatus();
}

// Ends a running load but keeps what it has delivered: the rows already in the store are read once
// more and shown with a notice. Does nothing when no load is running.
void FolderPane::stopLoading() {
    if (!load_.loading)
        return;
    // A search still waiting out its typing delay would otherwise start a new load right after the
    // stop.
    searchBar().cancelDebounce();
    // The new generation makes anything from the stopped load stale, and it marks the snapshot
    // below as the one still wanted.
    load_.generation = Uuid::random();
    const Uuid generation = load_.generation;
    files_->outline().markChildLoadingStopped();
    // The rows the store received so far are shown; the load's own results are stale now.
    auto store = listingController().model();
    cancelLoading();
    load_.loading = false;
    statusLine().stopLoadingButton()->hide();
    statusLine().spinner()->hide();
    if (!store)
        return;
    // The order and hidden setting are copied now, since the active tab may be another one by the
    // time the task runs.
    const FileSortOrder sort = window_.tabSet().activeTab().sort;
    const bool hidden = window_.tabSet().activeTab().showHidden;
    auto alive = window_.weak();
    Task::detach(window_.app().mainExecutor(),
                 [this, alive, store, generation, sort, hidden]() -> Awaitable<void> {
                     auto snapshot = co_await store->snapshot(sort, hidden);
                     // While the snapshot was made, the window may have closed or another load may
                     // have begun; either way these rows must not replace what is on screen.
                     if (alive.expired() || load_.generation != generation)
                         co_return;
                     listingController().display(snapshot, generation);
                     // A paged listing counts its rows in the page source, one held in memory in
                     // items.
                     const std::int64_t rows = snapshot.pageSource ? snapshot.pageSource->count()
                                                                   : snapshot.items.count();
                     const std::string count =
                         Localization::count("items.count", rows, Localization::bundle(),
                                             Localization::currentLocale());
                     load_.statusNotice = L("Loading stopped · %@", count);
                     statusLine().label()->setText(qs(*load_.statusNotice));
                     // With no rows there is nothing to look at, so the empty area says that
                     // loading was stopped rather than looking like an empty folder.
                     if (rows == 0)
                         emptyState().showMessage(qs(L("Loading stopped. Refresh to try again.")));
                 });
}

// The resolver is shared by the application and a drag can cross several windows, so hover marks
// are cleared in every window, not just in the one where the drag ended.
void FolderPane::fileDragEnded() {
    window_.app().fileDrops().dragEnded();
    for (auto* window : window_.app().windows()) {
        window->pane().locationBar()->cancelDropHover();
        window->pane().files()->drops().hover(std::nullopt);
    }
}

} // namespace ferrowin
