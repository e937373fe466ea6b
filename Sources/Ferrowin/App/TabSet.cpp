// Tabs: switching, adding, closing and navigating; the strip's buttons and their drop rule; the
// tab commands and the tab menu; and the two ends of a tab dragged between windows.

#include "App/TabSet.hpp"
#include "App/AppDelegate.hpp"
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
#include "App/OpeningCommands.hpp"
#include "App/PropertiesCommands.hpp"
#include "App/SelectionCommands.hpp"
#include "App/TabDragSession.hpp"
#include "App/TabOverviewWindow.hpp"
#include "App/TransferCommands.hpp"
#include "App/TrashCommands.hpp"
#include "App/WindowCommands.hpp"
#include "Model/Localization.hpp"
#include "Platform/UserFolders/HomeFolder.hpp"
#include "Session/SessionRestore.hpp"

#include <QFrame>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QScreen>
#include <QScrollBar>

#include <algorithm>

namespace ferrowin {

// What the tab strip's buttons ask of the tabs.
class TabSet::ButtonHost final : public TabButtonHost {
public:
    // Keeps a plain reference, so the host must not be called once its TabSet is gone.
    explicit ButtonHost(TabSet& tabs) : tabs_(tabs) {}

    void selectTab(const Uuid& tab) override { tabs_.switchTab(tab); }
    void closeTab(const Uuid& tab) override { tabs_.closeTab(tab); }
    QMenu* tabMenu(const Uuid& tab) override { return tabs_.tabContextMenu(tab); }
    // Answers for the tab under the pointer, which need not be the active one, by handing that
    // tab's own location and id to the window's drop rules.
    Qt::DropAction tabDropOperation(const Uuid& id, const QMimeData& data,
                                    bool accepting) override {
        const auto index = tabs_.indexOf(id);
        if (!index)
            return Qt::IgnoreAction;
        // A tab showing search results takes no drop.
        const TabState& tab = tabs_.tabs_[*index];
        if (tab.search && !tab.search->query.empty())
            return Qt::IgnoreAction;
        return tabs_.window_.commands().drops().dropOperation(tab.history.current().location, data,
                                                              tab.id, accepting);
    }
    void droppedOnTab(const Uuid& tab, const std::vector<std::string>& paths,
                      Qt::DropAction operation) override {
        // The switch comes first because the target is read from tabs_.location() afterwards.
        tabs_.switchTab(tab);
        tabs_.window_.commands().drops().dropped(paths, tabs_.location(), operation);
    }
    void tabDragStarted(const Uuid& id, QPoint globalPosition) override {
        // A tab that has left the list in the meantime starts no drag.
        if (const auto index = tabs_.indexOf(id))
            TabDragSession::begin(id, tabs_.tabs_[*index].displayName(), &tabs_.window_,
                                  globalPosition);
    }

private:
    TabSet& tabs_;
};

TabSet::TabSet(BrowserWindow& window, std::vector<TabState> tabs, std::int64_t active)
    : window_(window), tabs_(std::move(tabs)), buttonHost_(std::make_shared<ButtonHost>(*this)) {
    // Keeps the rule that a window has at least one tab. The clamp below needs it too: with no
    // tabs its upper bound would be -1, under the lower one.
    if (tabs_.empty())
        tabs_.push_back(TabState::make(Location::folder(platform::homeFolder())));
    // A saved index outside the list is pulled to the nearest end: with three tabs, 7 becomes 2
    // and -1 becomes 0.
    active_ = std::clamp<std::int64_t>(active, 0, std::int64_t(tabs_.size()) - 1);
    // Restored tabs: the history entry carries the search and expanded folders from now on.
    for (auto& tab : tabs_)
        if (!tab.history.current().search)
            tab.history.current().search = tab.search;
    for (auto& tab : tabs_)
        if (!tab.history.current().expandedFolders)
            tab.history.current().expandedFolders = tab.expandedFolders;
}

void TabSet::buildTabBar(QWidget* parent) {
    tabBar_ = new QFrame(parent);
    tabBar_->setObjectName("tabBar");
    tabBar_->setAutoFillBackground(true);
    tabBar_->setBackgroundRole(QPalette::Window);
    tabStrip_ = new NativeTabStrip(tabBar_);
}

// Tabs are looked up by id because indexes shift whenever a tab is added, closed or moved; an
// index found here holds only until the next such change.
std::optional<std::size_t> TabSet::indexOf(Uuid id) const {
    for (std::size_t i = 0; i < tabs_.size(); ++i)
        if (tabs_[i].id == id)
            return i;
    return std::nullopt;
}

// With a query in the visible search bar a new tab starts in the home folder instead of the
// current location.
Location TabSet::newBrowsingLocation() const {
    if (window_.pane().searchBar().visible() && !window_.pane().searchBar().options().query.empty())
        return Location::folder(platform::homeFolder());
    return location();
}

void TabSet::switchTab(Uuid id) {
    const auto index = indexOf(id);
    if (!index || std::int64_t(*index) == active_)
        return;
    // Navigation is saved while active_ still points at the tab being left; after the next line
    // the save would concern the wrong tab. The other methods that change the active tab keep the
    // same order.
    window_.pane().saveNavigation();
    active_ = std::int64_t(*index);
    window_.pane().activate(true);
    window_.app().persist();
}

// View, sort order, hidden files, zoom and columns come from the app's preferences, not from the
// active tab; duplicateTab() is the way to keep a tab's own settings.
TabState TabSet::makeBrowsingTab(const Location& location) const {
    const auto& preferences = window_.app().preferences();
    TabState tab = TabState::make(location);
    tab.view = preferences.defaultView;
    tab.sort = FileSortOrder{preferences.sort, true, preferences.foldersFirst};
    tab.showHidden = preferences.showHidden;
    tab.zoom = preferences.zoom;
    tab.columns = preferences.columns;
    return tab;
}

void TabSet::addTab(const Location& location) {
    window_.pane().saveNavigation();
    tabs_.push_back(makeBrowsingTab(location));
    active_ = std::int64_t(tabs_.size()) - 1;
    window_.pane().activate(true);
    window_.app().persist();
}

// The new tabs go at the end, so active_ stays valid and only the strip is rebuilt; the pane keeps
// showing the same tab.
void TabSet::addBackgroundTabs(const std::vector<Location>& locations) {
    if (locations.empty())
        return;
    window_.pane().saveNavigation();
    for (const auto& location : locations)
        tabs_.push_back(makeBrowsingTab(location));
    rebuildTabs();
    window_.app().persist();
}

void TabSet::closeTab(Uuid id) {
    const auto found = indexOf(id);
    if (!found)
        return;
    // The last tab is never erased here; the window closes instead, which keeps the list from
    // becoming empty.
    if (tabs_.size() == 1) {
        window_.close();
        return;
    }
    window_.pane().saveNavigation();
    const auto index = std::int64_t(*found);
    const bool wasActive = index == active_;
    // Must precede the erase, which destroys this entry.
    window_.app().closedTabs().remember(tabs_[*found]);
    tabs_.erase(tabs_.begin() + index);
    window_.pane().forgetCachedListing(id);
    // Closing a tab before the active one shifts the active one down: with active_ 3, closing
    // index 1 gives 2. If the active tab itself goes, its right neighbour takes over the index, or
    // the new last tab if there is none: closing index 3 of four gives 2.
    if (index < active_)
        --active_;
    active_ = std::min(active_, std::int64_t(tabs_.size()) - 1);
    rebuildTabs();
    if (wasActive)
        window_.pane().activate(false);
    window_.app().persist();
}

bool TabSet::stripRightToLeft() const {
    return tabStrip_->layoutDirection() == Qt::RightToLeft;
}

// Throws away the strip's views and makes new ones from tabs_ and active_, so both must be
// consistent before the call. The bar also shows for a single tab while a drag is running, so that
// the tab can be dropped there.
void TabSet::rebuildTabs() {
    tabBar_->setVisible(tabs_.size() >= 2 || TabDragSession::current());
    // Walks a copy of the list, since removal changes the original. The views are deleted later
    // because one of their own buttons may have triggered this rebuild.
    for (auto* view : std::vector(tabStrip_->arranged())) {
        tabStrip_->removeArrangedSubview(view);
        view->deleteLater();
    }
    auto alive = window_.weak();
    for (std::size_t i = 0; i < tabs_.size(); ++i) {
        const TabState tab = tabs_[i];
        const Uuid id = tab.id;
        const std::string title = tab.displayName();
        const bool on = std::int64_t(i) == active_;
        auto* button = new TabButton(id, buttonHost_);
        button->setText(qs(title));
        button->setChecked(on);
        button->setObjectName("tab-" + qs(id.text()));
        const Location shown = tab.history.current().location;
        button->setToolTip(qs(shown.isFolder() ? shown.folderPath() : title));
        button->setAccessibleName(qs(L(on ? "%@ tab, selected" : "%@ tab", title)));
        auto* close = new ActionButton("", "xmark", [this, alive, id] {
            // The closure holds a bare this, so the window's weak token is tested before it is
            // touched.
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

QMenu* TabSet::tabContextMenu(Uuid id) {
    // Runs before the tab's data is read for the menu below.
    window_.pane().saveNavigation();
    const auto found = indexOf(id);
    // For an unknown id the index is just a filler: the items that depend on it also test found,
    // and so are unavailable.
    const auto index = std::int64_t(found.value_or(0));
    Location newTab = newBrowsingLocation();
    // New Tab follows the clicked tab, not the active one: its current location, or the home
    // folder if it shows search results.
    if (found) {
        const auto& tab = tabs_[*found];
        newTab = tab.search && !tab.search->query.empty() ? Location::folder(platform::homeFolder())
                                                          : tab.history.current().location;
    }
    // Left and right are screen directions, while moveTab() counts indexes. In a right-to-left
    // strip index 0 is rightmost, so moving left means +1: the last of three tabs, index 2, would
    // go to 3, and Move Tab Left is unavailable.
    const int step = stripRightToLeft() ? 1 : -1;
    const auto count = std::int64_t(tabs_.size());
    const auto within = [count](std::int64_t i) { return i >= 0 && i < count; };
    auto* menu = new QMenu(&window_);
    menu->setObjectName("tabMenu");
    auto alive = window_.weak();
    // Wraps each action so that it does nothing once the window is gone; the actions themselves
    // can then use this freely.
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
    item("Reopen Closed Tab", !window_.app().closedTabs().empty(), [this] { reopenClosedTab(); });
    menu->addSeparator();
    item("Move Tab Left", found && within(index + step), [this, id, step] { moveTab(id, step); });
    item("Move Tab Right", found && within(index - step), [this, id, step] { moveTab(id, -step); });
    item("Move Tab to New Window", count > 1, [this, id] { detachTab(id, ""); });
    menu->addSeparator();
    item("Close Tab", true, [this, id] { closeTab(id); });
    item("Close Other Tabs", count > 1, [this, id] { closeOtherTabs(id); });
    // These count by index: tabs after this one and tabs before it. The layout direction then
    // decides which of them lies to the right.
    const bool higher = found && index + 1 < count, lower = found && index > 0;
    item("Close Tabs to the Right", stripRightToLeft() ? lower : higher,
         [this, id] { closeTabs(id, true); });
    item("Close Tabs to the Left", stripRightToLeft() ? higher : lower,
         [this, id] { closeTabs(id, false); });
    return menu;
}

void TabSet::duplicateTab(Uuid id) {
    const auto found = indexOf(id);
    if (!found)
        return;
    window_.pane().saveNavigation();
    // The copy goes right after its original and becomes active.
    tabs_.insert(tabs_.begin() + std::ptrdiff_t(*found) + 1, tabs_[*found].duplicated());
    active_ = std::int64_t(*found) + 1;
    window_.pane().activate(true);
    window_.app().persist();
}

void TabSet::reopenClosedTab() {
    auto reopened = window_.app().closedTabs().takeLatest();
    if (!reopened)
        return;
    TabState tab = std::move(*reopened);
    window_.pane().saveNavigation();
    // Ids must stay unique within the list, since indexOf() returns the first match; a clash gives
    // the reopened tab a new id.
    if (indexOf(tab.id))
        tab.id = Uuid::random();
    tabs_.push_back(std::move(tab));
    active_ = std::int64_t(tabs_.size()) - 1;
    window_.pane().activate(true);
    window_.app().persist();
}

void TabSet::closeOtherTabs(Uuid id) {
    window_.pane().saveNavigation();
    const auto found = indexOf(id);
    if (!found)
        return;
    for (std::size_t i = 0; i < tabs_.size(); ++i)
        if (i != *found)
            window_.app().closedTabs().remember(tabs_[i]);
    // The braces copy the kept tab before the assignment drops the old contents. It is the only
    // one left, so it becomes active whether or not it was before.
    tabs_ = {tabs_[*found]};
    active_ = 0;
    window_.pane().activate(true);
    window_.app().persist();
}

void TabSet::closeTabs(Uuid id, bool toRight) {
    const auto found = indexOf(id);
    if (!found)
        return;
    // Turns the screen side into index order: right means higher indexes in a left-to-right strip
    // and lower ones in a right-to-left strip.
    const bool higher = toRight != stripRightToLeft();
    std::vector<std::size_t> chosen;
    // Both comparisons are strict, so the tab with the given id is never chosen; the fallback
    // below relies on that.
    for (std::size_t i = 0; i < tabs_.size(); ++i)
        if (higher ? i > *found : i < *found)
            chosen.push_back(i);
    if (chosen.empty())
        return;
    window_.pane().saveNavigation();
    // Remembered by id, since its index may change as tabs go.
    const Uuid activeID = activeTab().id;
    std::vector<TabState> kept;
    for (std::size_t i = 0; i < tabs_.size(); ++i) {
        if (std::find(chosen.begin(), chosen.end(), i) != chosen.end()) {
            window_.app().closedTabs().remember(tabs_[i]);
            window_.pane().forgetCachedListing(tabs_[i].id);
        } else {
            kept.push_back(tabs_[i]);
        }
    }
    tabs_ = std::move(kept);
    const auto stillActive = indexOf(activeID);
    // If the active tab was closed, the given one takes over. With five tabs, index 4 active and
    // the tabs above index 1 closed, active_ becomes 1. The second lookup cannot fail, because
    // that tab was kept.
    active_ = std::int64_t(stillActive ? *stillActive : *indexOf(id));
    rebuildTabs();
    if (!stillActive)
        window_.pane().activate(false);
    window_.app().persist();
}

// Swaps the tab with the one at the given distance, which for the menu's steps of 1 and -1 is a
// neighbour. A target beyond either end changes nothing.
void TabSet::moveTab(Uuid id, int offset) {
    const auto found = indexOf(id);
    if (!found)
        return;
    const auto target = std::int64_t(*found) + offset;
    if (target < 0 || target >= std::int64_t(tabs_.size()))
        return;
    const Uuid activeID = activeTab().id;
    std::swap(tabs_[*found], tabs_[std::size_t(target)]);
    // The swap may have moved the active tab or put another in its place, so its index is looked
    // up again.
    active_ = std::int64_t(*indexOf(activeID));
    rebuildTabs();
    window_.app().persist();
}

void TabSet::detachTab(Uuid id, const std::string& frame) {
    // A window's only tab stays; detachDraggedTab() moves the whole window in that case.
    if (tabs_.size() <= 1)
        return;
    const auto found = indexOf(id);
    if (!found)
        return;
    window_.pane().saveNavigation();
    const auto i = std::int64_t(*found), a = active_;
    TabState tab = tabs_[*found];
    tabs_.erase(tabs_.begin() + i);
    window_.pane().forgetCachedListing(id);
    // Same adjustment as in closeTab(): with four tabs and index 3 active, detaching index 1 gives
    // 2, and detaching index 3 also gives 2.
    active_ = std::min(i < a ? a - 1 : a, std::int64_t(tabs_.size()) - 1);
    rebuildTabs();
    if (i == a)
        window_.pane().activate(false);
    window_.app().newWindow(
        SessionRestore::window({std::move(tab)}, 0, frame, SessionRestore::defaultSidebarWidth));
    window_.app().persist();
}

// Without a name the custom name is removed, as Reset Tab Name does. The view passed on refers to
// the parameter, which lives until the end of this call.
void TabSet::setTabName(Uuid id, std::optional<std::string> name) {
    const auto found = indexOf(id);
    if (!found)
        return;
    tabs_[*found].setCustomName(name ? std::optional<std::string_view>(*name) : std::nullopt);
    rebuildTabs();
    window_.app().persist();
}

void TabSet::renameTab(Uuid id) {
    const auto found = indexOf(id);
    if (!found)
        return;
    auto alive = window_.weak();
    window_.askName(L("Rename Tab…"), tabs_[*found].displayName(), L("Rename"),
                    [this, alive, id](std::string name) {
                        if (!alive.expired())
                            setTabName(id, std::move(name));
                    });
}

void TabSet::showTabOverview() {
    // Has to come before the overview is made, because its constructor already reads the tabs.
    window_.pane().saveNavigation();
    if (tabOverviewWindow_)
        tabOverviewWindow_->dismiss();
    tabOverviewWindow_ = new TabOverviewWindow(&window_);
    tabOverviewWindow_->present();
}

// Tab dragging between windows.

QRect TabSet::tabStripScreenRect() const {
    // The empty rectangle contains no point, so a hidden strip never counts as being under the
    // pointer.
    if (tabBar_->isHidden() || !window_.isVisible())
        return {};
    return QRect(tabStrip_->mapToGlobal(QPoint(0, 0)), tabStrip_->size());
}

// Takes a tab from another window of the same app, or reorders it within this one. The index is a
// gap between tabs, from 0 to the number of tabs, and is clamped to that range. A false result
// means that nothing was changed; an open sheet in either window is one reason.
bool TabSet::receiveTab(Uuid id, BrowserWindow* source, int index) {
    if (!source || &source->app() != &window_.app() || !window_.app().isWindow(source))
        return false;
    const auto from = source->tabSet().indexOf(id);
    if (!from || source->hasSheet() || window_.hasSheet())
        return false;
    const auto j = std::int64_t(*from);
    if (source != &window_) {
        // A second tab with the same id would make lookups ambiguous.
        if (indexOf(id))
            return false;
        source->pane().saveNavigation();
        window_.pane().saveNavigation();
        // The old active index and a copy of the tab are taken before the erase, which shifts
        // indexes and destroys the entry.
        const auto a = source->tabSet().active();
        TabState tab = source->tabSet().tabs()[*from];
        source->tabSet().tabs_.erase(source->tabSet().tabs().begin() + j);
        source->pane().forgetCachedListing(id);
        const auto k = std::clamp<std::int64_t>(index, 0, std::int64_t(tabs_.size()));
        tabs_.insert(tabs_.begin() + k, std::move(tab));
        active_ = k;
        window_.pane().keepSelection(activeTab().history.current().selection);
        window_.pane().restoreSearch();
        rebuildTabs();
        window_.pane().applyPreferences();
        window_.pane().load();
        if (!source->tabSet().tabs().empty()) {
            const auto c = std::int64_t(source->tabSet().tabs().size());
            // The source's active tab is corrected as in detachTab(): if the last of three tabs
            // was active and left, min(1, 2) gives 1. Its pane reloads only when the tab that left
            // was the active one.
            source->tabSet().active_ = std::min(c - 1, j < a ? a - 1 : a);
            source->tabSet().rebuildTabs();
            if (j == a) {
                source->pane().keepSelection(
                    source->tabSet().activeTab().history.current().selection);
                source->pane().restoreSearch();
                source->pane().applyPreferences();
                source->pane().load();
            }
        } else {
            // A window that has given away its only tab closes.
            source->close();
        }
        window_.raise();
        window_.activateWindow();
        window_.app().persist();
        return true;
    }
    const Uuid activeID = activeTab().id;
    auto g = std::clamp<std::int64_t>(index, 0, std::int64_t(tabs_.size()));
    // The gap was counted with the tab still in place, so gaps after it shift down by one once it
    // is taken out. In A B C D, dropping A at gap 3 gives 2 and the order B C A D; gaps 0 and 1
    // both give 0, and nothing moves.
    if (j < g)
        --g;
    if (g != j) {
        TabState tab = tabs_[*from];
        tabs_.erase(tabs_.begin() + j);
        tabs_.insert(tabs_.begin() + g, std::move(tab));
        active_ = std::int64_t(*indexOf(activeID));
        rebuildTabs();
        window_.app().persist();
    }
    return true;
}

// Handles a tab released away from a strip. Over this window's own strip it does nothing, as it
// does for a tab that has gone or a window with a sheet.
void TabSet::detachDraggedTab(Uuid id, QPoint point) {
    if (!window_.app().isWindow(&window_) || !indexOf(id) || window_.hasSheet() ||
        tabStripScreenRect().contains(point))
        return;
    const QSize size = window_.frameGeometry().size();
    const QScreen* screen = QGuiApplication::screenAt(point);
    if (!screen)
        screen = window_.screen();
    // Puts the window's top 80 pixels above the pointer and its left edge half a width to the
    // left, at most 150: a window 1000 wide starts 150 to the left, one 200 wide starts 100.
    QRect target(point.x() - std::min(size.width() / 2, 150), point.y() - 80, size.width(),
                 size.height());
    if (screen) {
        const QRect area = screen->availableGeometry();
        // Keeps the window within the screen's available area. QRect::right() is left + width - 1,
        // hence the + 1: on an area 1920 wide starting at 0, a window 1000 wide may start at 920
        // at most. The inner max keeps the bounds in order when the window is larger than the
        // area, which then pins it to the left or top edge.
        target.moveLeft(std::clamp(target.left(), area.left(),
                                   std::max(area.left(), area.right() - target.width() + 1)));
        target.moveTop(std::clamp(target.top(), area.top(),
                                  std::max(area.top(), area.bottom() - target.height() + 1)));
    }
    if (tabs_.size() == 1) {
        window_.move(target.topLeft());
        window_.app().persist();
        return;
    }
    detachTab(id, WindowFrame::text(Rect{double(target.x()), double(target.y()),
                                         double(target.width()), double(target.height())}));
}

QMenu* TabSet::historyMenu(bool back) {
    auto* menu = new QMenu(&window_);
    menu->setObjectName(back ? "backHistory" : "forwardHistory");
    const auto& tab = activeTab();
    const Uuid id = tab.id;
    auto alive = window_.weak();
    for (const auto index : tab.history.destinations(back)) {
        const auto& entry = tab.history.entries[std::size_t(index)];
        std::string title = entry.location.title();
        if (entry.search) {
            // A query of blanks adds nothing to the title; others are cut to 80 characters, with
            // line breaks turned into spaces so that the item stays on one line.
            const QString query = QString::fromStdString(entry.search->query).trimmed();
            if (!query.isEmpty())
                title += L(" — Search: ") + query.left(80).replace('\n', ' ').toStdString();
        }
        // The closure keeps the tab's id and the entry's index, not references, because the
        // history may change before the item is picked; jumpHistory() checks both again.
        auto* item = addClosureItem(*menu, title, [this, alive, id, index] {
            if (!alive.expired())
                jumpHistory(id, index);
        });
        item->setData(QVariant::fromValue(qlonglong(index)));
        item->setToolTip(qs(entry.location.isFolder() ? entry.location.folderPath() : title));
        item->setIcon(symbolIcon("folder"));
    }
    return menu;
}

void TabSet::jumpHistory(const Uuid& tab, std::int64_t index) {
    const auto found = indexOf(tab);
    if (!found)
        return;
    // The menu's tab may no longer be the active one. The switch must come before the history is
    // fetched, as activeTab() depends on it.
    if (std::int64_t(*found) != active_)
        switchTab(tab);
    auto& history = activeTab().history;
    if (index < 0 || index >= std::int64_t(history.entries.size()))
        return;
    // Saved before go() moves the history on, while the entry being left is still the current one.
    window_.pane().saveNavigation();
    history.go(index);
    window_.pane().activate(false);
    window_.app().persist();
}

void TabSet::openHistoryInTab(bool back) {
    window_.pane().saveNavigation();
    const auto& history = activeTab().history;
    const auto destinations = history.destinations(back);
    if (destinations.empty())
        return;
    TabState tab = activeTab().duplicated();
    // The new tab keeps the duplicate's settings but only this one entry, so its index must be 0.
    // The entry is copied before push_back(), which may move the tabs in memory and leave the
    // history reference dangling.
    tab.history.entries = {history.entries[std::size_t(destinations.front())]};
    tab.history.index = 0;
    tabs_.push_back(std::move(tab));
    active_ = std::int64_t(tabs_.size()) - 1;
    window_.pane().activate(true);
    window_.app().persist();
}

} // namespace ferrowin
