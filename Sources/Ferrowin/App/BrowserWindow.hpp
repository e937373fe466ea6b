#pragma once
// A browser window as the application shell sees it: its tabs with their histories, the active
// tab, its frame, its undo manager and the selection to reveal. Until the real browser exists
// the window shows only where its active tab is and what is selected there.

#include "Model/Job.hpp"
#include "Model/WindowState.hpp"
#include "Operations/FileOperationUndoManager.hpp"

#include <QMainWindow>

#include <functional>
#include <optional>
#include <set>
#include <string>

class QLabel;

namespace ferrowin {

class AppDelegate;

class BrowserWindow final : public QMainWindow {
public:
    BrowserWindow(AppDelegate& app, WindowState state);
    ~BrowserWindow() override;

    const std::vector<TabState>& tabs() const noexcept { return tabs_; }
    std::int64_t active() const noexcept { return active_; }
    TabState& activeTab() { return tabs_[static_cast<std::size_t>(active_)]; }
    // Where New Window opens from here: the active tab's current location.
    Location newBrowsingLocation() const;

    // Writes the selection into the active tab's current history entry.
    void saveNavigation();
    // The repaired state as the session saves it.
    WindowState capture();
    // The frame as stored: bottom-left origin on the primary screen; empty before it is shown.
    std::string frameText() const;

    void switchTab(const Uuid& id);
    void navigate(const Location& location);
    void addTab(const Location& location);
    void setSelection(std::set<std::string> selection, std::optional<std::string> reveal);
    const std::set<std::string>& selection() const noexcept { return selection_; }
    // Lists the active tab's folder again (the real window's listing controller does this).
    void load() { refresh(); }
    void applyPreferences() { refresh(); }

    // Commands this window performs for the router, by action name ("newTab:").
    bool validate(std::string_view action) const;
    void perform(std::string_view action);

    // An error of a command, as a sheet with "Unable to complete action".
    void showError(const std::string& message);
    void updateOperationSummary() {}
    void refreshAfterOperation(const Job&) {}
    void cancelLoading() {}

    FileOperationUndoManager fileUndoManager;
    // Re-validates this window's menu items; set by the main menu.
    std::function<void()> menuRefresh;

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void closeTab();

    AppDelegate& app_;
    std::vector<TabState> tabs_;
    std::int64_t active_ = 0;
    double sidebarWidth_ = 210;
    std::set<std::string> selection_;
    std::optional<std::string> revealSelection_;
    QLabel* location_;
    QLabel* selected_;
};

} // namespace ferrowin
