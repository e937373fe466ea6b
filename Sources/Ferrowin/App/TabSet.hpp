#pragma once
// The tabs of a browser window: each tab's state and history, the active tab, the tab strip
// and its menus, the closed tabs it reopens, the tab overview and tab dragging between
// windows. Switching shows the active tab in the window's folder pane.

#include "App/TabOverviewWindow.hpp"
#include "Browser/NativeTabStrip.hpp"
#include "Session/WindowState.hpp"

#include <QPointer>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QFrame;
class QMenu;

namespace ferrowin {

class BrowserWindow;

class TabSet final {
public:
    TabSet(BrowserWindow& window, std::vector<TabState> tabs, std::int64_t active);

    // Tabs and navigation.
    const std::vector<TabState>& tabs() const noexcept { return tabs_; }
    std::int64_t active() const noexcept { return active_; }
    TabState& activeTab() { return tabs_[static_cast<std::size_t>(active_)]; }
    const TabState& activeTab() const { return tabs_[static_cast<std::size_t>(active_)]; }
    Location location() const { return activeTab().history.current().location; }
    Location newBrowsingLocation() const;
    void switchTab(Uuid id);
    void addTab(const Location& location);
    void closeTab(Uuid id);
    void rebuildTabs();
    TabState makeBrowsingTab(const Location& location) const;
    void addBackgroundTabs(const std::vector<Location>& locations);
    // Tab commands and their menu.
    QMenu* tabContextMenu(Uuid id);
    void duplicateTab(Uuid id);
    void reopenClosedTab();
    void closeOtherTabs(Uuid id);
    void closeTabs(Uuid id, bool toRight);
    void moveTab(Uuid id, int offset);
    void detachTab(Uuid id, const std::string& frame);
    void setTabName(Uuid id, std::optional<std::string> name);
    void renameTab(Uuid id);
    void showTabOverview();
    TabOverviewWindow* tabOverview() const { return tabOverviewWindow_; }
    // Tab dragging between windows.
    bool receiveTab(Uuid id, BrowserWindow* source, int index);
    void detachDraggedTab(Uuid id, QPoint globalPoint);
    // The tab strip's rectangle on the screen.
    QRect tabStripScreenRect() const;
    // History.
    QMenu* historyMenu(bool back);
    void jumpHistory(const Uuid& tab, std::int64_t index);
    void openHistoryInTab(bool back);
    NativeTabStrip* tabStrip() const noexcept { return tabStrip_; }
    QWidget* tabBar() const noexcept { return tabBar_; }
    // The bar above the file area holding the tab strip, made once by the window.
    void buildTabBar(QWidget* parent);
    std::optional<std::size_t> indexOf(Uuid id) const;
    bool stripRightToLeft() const;

private:
    class ButtonHost;

    BrowserWindow& window_;
    std::vector<TabState> tabs_;
    std::shared_ptr<ButtonHost> buttonHost_;
    std::int64_t active_ = 0;
    NativeTabStrip* tabStrip_ = nullptr;
    QFrame* tabBar_ = nullptr;
    QPointer<TabOverviewWindow> tabOverviewWindow_;
};

} // namespace ferrowin
