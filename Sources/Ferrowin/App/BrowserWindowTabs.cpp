// Tabs: switching, adding, closing and navigating; the strip's buttons and their drop rule; the
// tab commands and the tab menu; and the two ends of a tab dragged between windows.

#include "App/AppDelegate.hpp"
#include "App/BrowserWindow.hpp"
#include "App/TabDragSession.hpp"
#include "App/TabOverviewWindow.hpp"
#include "Model/Localization.hpp"
#include "Platform/UserFolders/HomeFolder.hpp"
#include "Session/SessionRestore.hpp"

#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QScreen>
#include <QScrollBar>

#include <algorithm>

namespace ferrowin {

// Holds the window's tabs as a list of TabState with one active index, and finds a tab by its id,
// since positions shift as tabs move and close. The active tab's selection, search and scroll live
// in the window and its file view while it is on show. saveNavigation writes them into the tab's
// current history entry, and activate or restoreSearch takes them back out. So a change of active
// tab runs in a fixed order: save, alter the list and index, rebuild the strip, load, then persist
// through the app. Closed tabs go to a list in the app, from which reopenClosedTab takes the
// latest.
std::optional<std::size_t> BrowserWindow::indexOf(Uuid id) const {
    for (std::size_t i = 0; i < tabs_.size(); ++i)
        if (tabs_[i].id == id)
            return i;
    return std::nullopt;
}

// A window showing search results has no single folder to hand to a new tab, so the home folder
// stands in. A search field that is open but empty still counts as browsing, and the current
// location is used.
Location BrowserWindow::newBrowsingLocation() const {
    if (searchVisible_ && !search_.query.empty())
        return Location::folder(platform::homeFolder());
    return location();
}

// Entries are appended as tabs close, so the oldest are at the front: with 23 in the list the
// first 3 go and the latest 20 stay.
void BrowserWindow::trimClosedTabs() {
    auto& closed = app_.closedTabs;
    if (closed.size() > 20)
        closed.erase(closed.begin(), closed.end() - 20);
}

// The new active tab's listing goes on screen: its selection, search and folder.
void BrowserWindow::activate(bool rebuild) {
    // The selection must be taken from the history entry before load, because the member still
    // holds that of the tab just left.
    storedSelection_ = activeTab().history.current().selection;
    restoreSearch();
    // Callers that have already rebuilt the strip pass false, which spares a second rebuild.
    if (rebuild)
        rebuildTabs();
    load();
}

// An unknown id or the tab already on show changes nothing, so a click on the active tab does not
// reload it.
void BrowserWindow::switchTab(Uuid id) {
    const auto index = indexOf(id);
    if (!index || std::int64_t(*index) == active_)
        return;
    // saveNavigation writes to whichever tab is active, so it has to run before active_ moves.
    // Afterwards it would put the old tab's selection and scroll into the new one.
    saveNavigation();
    active_ = std::int64_t(*index);
    activate(true);
    app_.persist();
}

// View, sort, hidden files, zoom and columns are copied from the preferences here, so the tab can
// then change its own without touching them.
TabState BrowserWindow::makeBrowsingTab(const Location& location) const {
    const auto& preferences = app_.preferences();
    TabState tab = TabState::make(location);
    tab.view = preferences.defaultView;
    tab.sort = FileSortOrder{preferences.sort, true, preferences.foldersFirst};
    tab.showHidden = preferences.showHidden;
    tab.zoom = preferences.zoom;
    tab.columns = preferences.columns;
    return tab;
}

void BrowserWindow::addTab(const Location& location) {
    saveNavigation();
    tabs_.push_back(makeBrowsingTab(location));
    active_ = std::int64_t(tabs_.size()) - 1;
    activate(true);
    app_.persist();
}

// The new tabs go at the end, so active_ still points at the same tab and nothing needs loading.
// The strip is rebuilt and the state persisted once for the whole batch.
void BrowserWindow::addBackgroundTabs(const std::vector<Location>& locations) {
    if (locations.empty())
        return;
    saveNavigation();
    for (const auto& location : locations)
        tabs_.push_back(makeBrowsingTab(location));
    rebuildTabs();
    app_.persist();
}

void BrowserWindow::closeTab(Uuid id) {
    const auto found = indexOf(id);
    if (!found)
        return;
    // The last tab takes the window with it, so tabs_ is not emptied here and activeTab keeps
    // something to return.
    if (tabs_.size() == 1) {
        close();
        return;
    }
    saveNavigation();
    const auto index = std::int64_t(*found);
    // Noted before active_ is adjusted, as the comparison would no longer tell afterwards.
    const bool wasActive = index == active_;
    // The copy is made after saveNavigation, so a reopened tab comes back with its latest
    // selection, scroll and search.
    app_.closedTabs.push_back(tabs_[*found]);
    trimClosedTabs();
    tabs_.erase(tabs_.begin() + index);
    forgetCachedListing(id);
    if (index < active_)
        --active_;
    // Closing a tab before the active one moves it down a place; closing the active last tab falls
    // back to its neighbour. With three tabs and active_ 2, closing index 0 gives 1 by the
    // decrement, and closing index 2 gives min(2, 1) = 1.
    active_ = std::min(active_, std::int64_t(tabs_.size()) - 1);
    rebuildTabs();
    if (wasActive)
        activate(false);
    app_.persist();
}

// The order matters: the entry being left is saved with its selection and search before history
// moves on, and only then are the window's copies cleared for the target. Clearing first would
// store an empty selection for Back to return to.
void BrowserWindow::navigate(const Location& target) {
    saveNavigation();
    auto& tab = activeTab();
    tab.history.navigate(target);
    tab.expandedFolders = std::set<std::string>{};
    storedSelection_.clear();
    searchVisible_ = false;
    search_ = SearchOptions();
    searchField_->clear();
    load();
    app_.persist();
}

void BrowserWindow::reload() {
    saveNavigation();
    // The listing cached under this tab's id is dropped first, so that load does not start from
    // it.
    forgetCachedListing(activeTab().id);
    load();
}

// Copies the window's live state into the active tab and its current history entry. It must run
// while active_ still names the tab on screen. Without a file view the scroll is stored as 0 and
// the expanded folders stay as they were.
void BrowserWindow::saveNavigation() {
    auto& tab = activeTab();
    // The folders the user opened in the outline since the tab's last load.
    if (files_)
        tab.expandedFolders = files_->expandedPaths();
    // An open search field is stored even when its query is empty; no value at all means that
    // search was not showing.
    tab.search = searchVisible_ ? std::optional<SearchOptions>(search_) : std::nullopt;
    auto& entry = tab.history.current();
    entry.selection = storedSelection_;
    entry.scroll = files_ ? files_->visibleScrollOrigin().y() : 0;
    entry.search = tab.search;
    entry.expandedFolders = tab.expandedFolders;
}

// The reverse of saveNavigation for the search and the expanded folders. The presence of a stored
// search, not its text, decides whether the field shows, and an entry without one resets the
// options to their defaults.
void BrowserWindow::restoreSearch() {
    auto& tab = activeTab();
    const auto& entry = tab.history.current();
    search_ = entry.search.value_or(SearchOptions());
    searchVisible_ = entry.search.has_value();
    tab.search = entry.search;
    tab.expandedFolders = entry.expandedFolders.value_or(std::set<std::string>{});
    if (searchField_)
        searchField_->setText(qs(search_.query));
}

void BrowserWindow::applyPreferences() {
    if (!files_)
        return;
    const auto& preferences = app_.preferences();
    const auto& tab = activeTab();
    files_->setCutPaths(app_.cutPaths());
    files_->setListOptions(tab.sort, tab.showHidden);
    // Folders expand in place only in a list view of a real folder with no search showing, and
    // only if the preference is set; an unset preference counts as off.
    files_->setExpandable(preferences.expandableFolders.value_or(false) && !searchVisible_ &&
                          location().isFolder() && tab.view == ViewMode::list);
    files_->applyPreferences(preferences);
    // The Trash shows where each item came from and when, beside the tab's own columns.
    auto columns = tab.columns;
    // Works on a local copy, so the two extra columns are not saved into the tab, and a column the
    // tab already has is not added twice.
    if (location() == Location::trash())
        for (const auto* key : {"originalLocation", "dateDeleted"})
            if (std::find(columns.begin(), columns.end(), key) == columns.end())
                columns.emplace_back(key);
    files_->configure(tab.view, tab.zoom, columns);
}

void BrowserWindow::setSelection(std::set<std::string> selection,
                                 std::optional<std::string> reveal) {
    storedSelection_ = std::move(selection);
    revealSelection_ = std::move(reveal);
    // The selection is already in storedSelection_ at this point, so the history entry receives
    // the new one.
    saveNavigation();
    files_->selectPaths(storedSelection_);
    updateCountStatus();
}

bool BrowserWindow::stripRightToLeft() const {
    return tabStrip_->layoutDirection() == Qt::RightToLeft;
}

void BrowserWindow::rebuildTabs() {
    // A lone tab needs no bar, but during a tab drag the bar shows anyway: tabStripScreenRect is
    // empty for a hidden one.
    tabBar_->setVisible(tabs_.size() >= 2 || TabDragSession::current());
    // Walks a copy of the list, because removing a view changes the original. The buttons go by
    // deleteLater, since a rebuild can be started from the click handler of one of them.
    for (auto* view : std::vector(tabStrip_->arranged())) {
        tabStrip_->removeArrangedSubview(view);
        view->deleteLater();
    }
    auto alive = weak();
    for (std::size_t i = 0; i < tabs_.size(); ++i) {
        // A copy, not a reference: the closures below outlive this loop, and any change to tabs_
        // could move its elements. Those that act on the tab carry its id and look it up again.
        const TabState tab = tabs_[i];
        const Uuid id = tab.id;
        const std::string title = tab.displayName();
        const bool on = std::int64_t(i) == active_;
        auto* button = new TabButton;
        button->setText(qs(title));
        button->tabID = id;
        button->setChecked(on);
        button->setObjectName("tab-" + qs(id.text()));
        const Location shown = tab.history.current().location;
        button->setToolTip(qs(shown.isFolder() ? shown.folderPath() : title));
        button->setAccessibleName(qs(L(on ? "%@ tab, selected" : "%@ tab", title)));
        // A caller always receives a menu, an empty one if the window has gone, so it need not
        // test for null.
        button->tabMenu = [this, alive, id]() -> QMenu* {
            return alive.expired() ? new QMenu : tabContextMenu(id);
        };
        button->selectedTab = [this, alive, id] {
            if (!alive.expired())
                switchTab(id);
        };
        button->closed = [this, alive, id] {
            if (!alive.expired())
                closeTab(id);
        };
        // A tab showing results for a query has no folder to drop into, so it refuses; otherwise
        // the drop is judged against the tab's current folder.
        button->fileOperation = [this, alive, tab](const QMimeData& data, bool accepting) {
            if (alive.expired() || (tab.search && !tab.search->query.empty()))
                return Qt::IgnoreAction;
            return dropOperation(tab.history.current().location, data, tab.id, accepting);
        };
        button->dropped = [this, alive](const Uuid& id, const std::vector<std::string>& paths,
                                        bool copy) {
            if (alive.expired())
                return;
            // The tab is brought forward first, so that location() on the next line is the folder
            // of the tab dropped on.
            switchTab(id);
            dropped(paths, location(), copy);
        };
        button->dragStarted = [this, alive, id, title](QPoint global) {
            if (!alive.expired())
                TabDragSession::begin(id, title, this, global);
        };
        auto* close = new ActionButton("", "xmark", [this, alive, id] {
            if (!alive.expired())
                closeTab(id);
        });
        close->setObjectName("close-" + qs(id.text()));
        close->setToolTip(qs(L("Close Tab")));
        close->setAccessibleName(qs(L("Close %@ tab", title)));
        tabStrip_->addArrangedSubview(new TabContainer(button, close));
    }
}

// Tab commands.

QMenu* BrowserWindow::tabContextMenu(Uuid id) {
    // The active tab's search is read from its TabState below, and this call is what brings that
    // up to date.
    saveNavigation();
    const auto found = indexOf(id);
    const auto index = std::int64_t(found.value_or(0));
    Location newTab = newBrowsingLocation();
    if (found) {
        const auto& tab = tabs_[*found];
        newTab = tab.search && !tab.search->query.empty() ? Location::folder(platform::homeFolder())
                                                          : tab.history.current().location;
    }
    // Left on screen is a lower index in a left-to-right strip and a higher one in a right-to-left
    // strip. For the first of three tabs, Move Tab Left tests index -1 and is disabled in the
    // former, but tests 1 and is enabled in the latter.
    const int step = stripRightToLeft() ? 1 : -1;
    const auto count = std::int64_t(tabs_.size());
    const auto within = [count](std::int64_t i) { return i >= 0 && i < count; };
    auto* menu = new QMenu(this);
    menu->setObjectName("tabMenu");
    auto alive = weak();
    const auto item = [&](const char* title, bool available, std::function<void()> run) {
        addClosureItem(
            *menu, L(title),
            [alive, run = std::move(run)] {
                if (!alive.expired())
                    run();
            },
            available);
    };
    item("New Tab", true, [this, newTab] { addTab(newTab); });
    item("Duplicate Tab", found.has_value(), [this, id] { duplicateTab(id); });
    item("Rename Tab…", found.has_value(), [this, id] { renameTab(id); });
    item("Reset Tab Name", found && tabs_[*found].customName,
         [this, id] { setTabName(id, std::nullopt); });
    item("Reopen Closed Tab", !app_.closedTabs.empty(), [this] { reopenClosedTab(); });
    menu->addSeparator();
    item("Move Tab Left", found && within(index + step), [this, id, step] { moveTab(id, step); });
    item("Move Tab Right", found && within(index - step), [this, id, step] { moveTab(id, -step); });
    item("Move Tab to New Window", count > 1, [this, id] { detachTab(id, ""); });
    menu->addSeparator();
    item("Close Tab", true, [this, id] { closeTab(id); });
    item("Close Other Tabs", count > 1, [this, id] { closeOtherTabs(id); });
    // Whether tabs exist above or below this one in the list; the two items that follow swap these
    // when the strip runs right to left.
    const bool higher = found && index + 1 < count, lower = found && index > 0;
    item("Close Tabs to the Right", stripRightToLeft() ? lower : higher,
         [this, id] { closeTabs(id, true); });
    item("Close Tabs to the Left", stripRightToLeft() ? higher : lower,
         [this, id] { closeTabs(id, false); });
    return menu;
}

// The copy goes directly after its source and becomes active: duplicating index 1 inserts at 2 and
// sets active_ to 2.
void BrowserWindow::duplicateTab(Uuid id) {
    const auto found = indexOf(id);
    if (!found)
        return;
    saveNavigation();
    tabs_.insert(tabs_.begin() + std::ptrdiff_t(*found) + 1, tabs_[*found].duplicated());
    active_ = std::int64_t(*found) + 1;
    activate(true);
    app_.persist();
}

void BrowserWindow::reopenClosedTab() {
    if (app_.closedTabs.empty())
        return;
    TabState tab = std::move(app_.closedTabs.back());
    app_.closedTabs.pop_back();
    saveNavigation();
    // Tabs are looked up by id, so two with the same one could not be told apart; a reopened tab
    // whose id is in use gets a new one.
    if (indexOf(tab.id))
        tab.id = Uuid::random();
    tabs_.push_back(std::move(tab));
    active_ = std::int64_t(tabs_.size()) - 1;
    activate(true);
    app_.persist();
}

void BrowserWindow::closeOtherTabs(Uuid id) {
    saveNavigation();
    const auto found = indexOf(id);
    if (!found)
        return;
    // Added in strip order, so reopening brings the rightmost back first in a left-to-right strip.
    // If more than 20 are then held, the oldest are trimmed.
    for (std::size_t i = 0; i < tabs_.size(); ++i)
        if (i != *found)
            app_.closedTabs.push_back(tabs_[i]);
    trimClosedTabs();
    tabs_ = {tabs_[*found]};
    active_ = 0;
    activate(true);
    app_.persist();
}

void BrowserWindow::closeTabs(Uuid id, bool toRight) {
    const auto found = indexOf(id);
    if (!found)
        return;
    // True when the tabs to close have higher indices. Right in a left-to-right strip gives true
    // != false, so those above; right in a right-to-left strip gives true != true, so those below.
    const bool higher = toRight != stripRightToLeft();
    std::vector<std::size_t> chosen;
    for (std::size_t i = 0; i < tabs_.size(); ++i)
        if (higher ? i > *found : i < *found)
            chosen.push_back(i);
    if (chosen.empty())
        return;
    saveNavigation();
    const Uuid activeID = activeTab().id;
    std::vector<TabState> kept;
    for (std::size_t i = 0; i < tabs_.size(); ++i) {
        if (std::find(chosen.begin(), chosen.end(), i) != chosen.end()) {
            app_.closedTabs.push_back(tabs_[i]);
            forgetCachedListing(tabs_[i].id);
        } else {
            kept.push_back(tabs_[i]);
        }
    }
    trimClosedTabs();
    tabs_ = std::move(kept);
    const auto stillActive = indexOf(activeID);
    // If the active tab was closed, the tab the command was given on takes over. It is sure to be
    // among the kept ones, since only indices strictly above or below it were chosen.
    active_ = std::int64_t(stillActive ? *stillActive : *indexOf(id));
    rebuildTabs();
    // When the active tab survives, its listing is already on screen and no load is needed.
    if (!stillActive)
        activate(false);
    app_.persist();
}

// Exchanges two tabs, which equals a move only for the steps of one that the menu sends. A target
// outside the list is ignored, and the active tab is found again by id because either of the two
// may be it.
void BrowserWindow::moveTab(Uuid id, int offset) {
    const auto found = indexOf(id);
    if (!found)
        return;
    const auto target = std::int64_t(*found) + offset;
    if (target < 0 || target >= std::int64_t(tabs_.size()))
        return;
    const Uuid activeID = activeTab().id;
    std::swap(tabs_[*found], tabs_[std::size_t(target)]);
    active_ = std::int64_t(*indexOf(activeID));
    rebuildTabs();
    app_.persist();
}

// Leaves a window's only tab where it is. The menu passes an empty frame, a drag passes the text
// of a computed one.
void BrowserWindow::detachTab(Uuid id, const std::string& frame) {
    if (tabs_.size() <= 1)
        return;
    const auto found = indexOf(id);
    if (!found)
        return;
    saveNavigation();
    const auto i = std::int64_t(*found), a = active_;
    TabState tab = tabs_[*found];
    tabs_.erase(tabs_.begin() + i);
    forgetCachedListing(id);
    // Leaves the same tab active, or a neighbour if the active one went. Of three tabs with a = 2,
    // detaching i = 0 gives 1, and detaching i = 2 gives min(2, 1) = 1.
    active_ = std::min(i < a ? a - 1 : a, std::int64_t(tabs_.size()) - 1);
    rebuildTabs();
    if (i == a)
        activate(false);
    app_.newWindow(
        SessionRestore::window({std::move(tab)}, 0, frame, SessionRestore::defaultSidebarWidth));
    app_.persist();
}

void BrowserWindow::setTabName(Uuid id, std::optional<std::string> name) {
    const auto found = indexOf(id);
    if (!found)
        return;
    tabs_[*found].setCustomName(name ? std::optional<std::string_view>(*name) : std::nullopt);
    rebuildTabs();
    app_.persist();
}

// The closure keeps the id, not the index: tabs may change while the name is being asked, and
// setTabName looks the id up again and does nothing if it is gone.
void BrowserWindow::renameTab(Uuid id) {
    const auto found = indexOf(id);
    if (!found)
        return;
    auto alive = weak();
    askName(L("Rename Tab…"), tabs_[*found].displayName(), L("Rename"),
            [this, alive, id](std::string name) {
                if (!alive.expired())
                    setTabName(id, std::move(name));
            });
}

void BrowserWindow::showTabOverview() {
    saveNavigation();
    if (tabOverviewWindow_)
        tabOverviewWindow_->dismiss();
    tabOverviewWindow_ = new TabOverviewWindow(this);
    tabOverviewWindow_->present();
}

// Tab dragging between windows.

QRect BrowserWindow::tabStripScreenRect() const {
    if (tabBar_->isHidden() || !isVisible())
        return {};
    return QRect(tabStrip_->mapToGlobal(QPoint(0, 0)), tabStrip_->size());
}

// Takes a tab dropped at a gap in this strip, from another window or from this one, and answers
// whether it was accepted. Both windows must belong to the same app and have no sheet open, as a
// sheet may be asking about the tab.
bool BrowserWindow::receiveTab(Uuid id, BrowserWindow* source, int index) {
    if (!source || &source->app_ != &app_ || !app_.isWindow(source))
        return false;
    const auto from = source->indexOf(id);
    if (!from || source->hasSheet() || hasSheet())
        return false;
    const auto j = std::int64_t(*from);
    if (source != this) {
        if (indexOf(id))
            return false;
        // Both windows save before either list changes, so the moved tab travels with its current
        // state and this window's previous active tab keeps its own.
        source->saveNavigation();
        saveNavigation();
        const auto a = source->active_;
        TabState tab = source->tabs_[*from];
        source->tabs_.erase(source->tabs_.begin() + j);
        source->forgetCachedListing(id);
        // The gap may be anywhere from 0 to the number of tabs; a larger index appends.
        const auto k = std::clamp<std::int64_t>(index, 0, std::int64_t(tabs_.size()));
        tabs_.insert(tabs_.begin() + k, std::move(tab));
        active_ = k;
        storedSelection_ = activeTab().history.current().selection;
        restoreSearch();
        rebuildTabs();
        applyPreferences();
        load();
        if (!source->tabs_.empty()) {
            const auto c = std::int64_t(source->tabs_.size());
            source->active_ = std::min(c - 1, j < a ? a - 1 : a);
            source->rebuildTabs();
            // The source reloads only if it lost the tab it was showing; otherwise its listing
            // stays valid.
            if (j == a) {
                source->storedSelection_ = source->activeTab().history.current().selection;
                source->restoreSearch();
                source->applyPreferences();
                source->load();
            }
        } else {
            source->close();
        }
        raise();
        activateWindow();
        app_.persist();
        return true;
    }
    const Uuid activeID = activeTab().id;
    auto g = std::clamp<std::int64_t>(index, 0, std::int64_t(tabs_.size()));
    // The index counts gaps while the tab is still in the list, and removing it shifts later gaps
    // down. Moving tab 0 of four to gap 2 inserts at 1, between the former tabs 1 and 2. For tab
    // 1, gaps 1 and 2 both come out as 1, its own place, and nothing moves.
    if (j < g)
        --g;
    if (g != j) {
        TabState tab = tabs_[*from];
        tabs_.erase(tabs_.begin() + j);
        tabs_.insert(tabs_.begin() + g, std::move(tab));
        active_ = std::int64_t(*indexOf(activeID));
        rebuildTabs();
        app_.persist();
    }
    return true;
}

// Called with the point where a drag ended. A point still over this window's strip does not detach
// the tab.
void BrowserWindow::detachDraggedTab(Uuid id, QPoint point) {
    if (!app_.isWindow(this) || !indexOf(id) || hasSheet() || tabStripScreenRect().contains(point))
        return;
    const QSize size = frameGeometry().size();
    const QScreen* screen = QGuiApplication::screenAt(point);
    if (!screen)
        screen = this->screen();
    // Places the new window under the pointer, 80 points below its top and at most 150 in from its
    // left: a width of 1000 and a pointer at x 600 give a left edge of 450.
    QRect target(point.x() - std::min(size.width() / 2, 150), point.y() - 80, size.width(),
                 size.height());
    if (screen) {
        const QRect area = screen->availableGeometry();
        // QRect's right and bottom are the last points inside, hence the + 1: an area from 0 to
        // 1919 lets a window 1000 wide start at 920 at most. The max keeps the upper bound from
        // falling below the lower, which std::clamp requires, when the window is larger than the
        // area.
        target.moveLeft(std::clamp(target.left(), area.left(),
                                   std::max(area.left(), area.right() - target.width() + 1)));
        target.moveTop(std::clamp(target.top(), area.top(),
                                  std::max(area.top(), area.bottom() - target.height() + 1)));
    }
    // detachTab would refuse a single tab, so the window itself moves instead.
    if (tabs_.size() == 1) {
        move(target.topLeft());
        app_.persist();
        return;
    }
    detachTab(id, WindowFrame::text(Rect{double(target.x()), double(target.y()),
                                         double(target.width()), double(target.height())}));
}

} // namespace ferrowin
