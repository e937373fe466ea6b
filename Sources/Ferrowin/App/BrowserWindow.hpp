#pragma once
// One browser window: it wires its parts together. The tab set holds the tabs with their
// histories and the active tab; the folder pane shows the active tab's folder (location bar,
// search, file views, status line and the listing); the window's commands, one family per
// idea, run typed actions through the command context this window gives them. The window
// itself keeps the frame, the sidebar, the toolbar and the operations summary. Every operation
// runs on the main thread; every task and callback holds the window weakly and checks its
// generation after each wait.

#include "App/CommandContext.hpp"
#include "App/WorkerItemLookup.hpp"
#include "Browser/SharedControls.hpp"
#include "Model/Job.hpp"
#include "Operations/FileOperationUndoManager.hpp"
#include "Session/WindowState.hpp"

#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAbstractButton;
class QButtonGroup;
class QFrame;
class QMenu;
class QSplitter;
class QToolBar;

namespace ferrowin {

class FolderPane;
class OperationsView;
class TabSet;
class WindowCommands;

// The containing-folder bindings of a job with its destination folder's added, as the queue
// requires of every job that creates items in a folder.
IdentityMap withDestination(IdentityMap parents, const Job& job);

class BrowserWindow final : public QMainWindow, public CommandContext {
public:
    static constexpr double minimumWidth = 760, minimumHeight = 450;

    BrowserWindow(AppDelegate& app, WindowState state, std::int64_t pagingThreshold,
                  std::optional<std::string> listingTemporaryDirectory = std::nullopt);
    ~BrowserWindow() override;

    // The window's parts.
    TabSet& tabSet() const noexcept override { return *tabSet_; }
    FolderPane& pane() const noexcept override { return *pane_; }
    WindowCommands& commands() const noexcept override { return *commands_; }

    // Commands this window performs for the router, by action.
    bool validate(Action action) const override;
    void perform(Action action) override;

    // Toolbar and menus.
    void updateToolbar() override;
    QMenu* viewOptionsMenu();
    QMenu* mainMenu();
    const std::map<std::string, QAbstractButton*>& toolbarButtons() const noexcept {
        return toolbarButtons_;
    }
    // The main menu's validation of this window's items, installed by the main menu, and its
    // run whenever the window's state may change what they allow.
    void setMenuRefresh(std::function<void()> refresh) { menuRefresh_ = std::move(refresh); }
    void refreshMenus() const override {
        if (menuRefresh_)
            menuRefresh_();
    }
    void scheduleMenuValidation() override;

    // Operations summary.
    void updateOperationSummary();
    // The summary and the operations list brought up to date once the events at hand are
    // handled: a running job's reports come in bursts, and what they show is their last.
    void scheduleOperationSummary();
    void showOperationDetails();
    // The File Operations list of the popover, made on its first show.
    OperationsView* operationView() const;
    QMenu* operationLocationMenu(const Job& job);
    void showOperationLocation(const FilePair& target, bool temporary);
    void refreshAfterOperation(const Job& job);
    bool cancelOperation();

    // The repaired state as the session saves it.
    WindowState capture();
    // The frame as stored: bottom-left origin on the primary screen; empty before it is shown.
    std::string frameText() const;
    double sidebarWidth() const;

    // The command context.
    AppDelegate& app() const noexcept override { return app_; }
    QWidget& widget() noexcept override { return *this; }
    Sidebar* sidebar() const noexcept override { return sidebar_; }
    const MainThread& mainThread() const noexcept override { return main_; }
    FileOperationUndoManager& fileUndoManager() noexcept override { return fileUndoManager_; }
    AliveToken weak() const override { return alive_.token(); }
    bool closing() const noexcept override { return closing_; }
    bool hasSheet() const override;
    void enqueue(Job job) override;
    bool isOpen() const override;
    BrowserWindow& window() noexcept override { return *this; }
    void showError(const std::string& message) override;
    void askName(const std::string& title, const std::string& value, const std::string& action,
                 std::function<void(std::string)> completion) override;
    void lookupItem(Service service, const std::string& path,
                    std::function<void(FileItem)> completion,
                    std::function<void(const std::string&)> failed = {}) override;
    // A reload of the folder on show keeps a lookup; another tab or location ends it.
    void dropStaleLookup();

    // The windows of the application, most recently activated first.
    static std::vector<BrowserWindow*>& activationOrder();

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    // Escape that no view took: stops a load, else closes the search.
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void keepNormalFrame();
    void buildViews();
    void buildToolbar();
    class SidebarAnswers;
    void wireSidebar();
    void restoreFrame(const std::string& frame);
    void finishClose();

    AppDelegate& app_;
    MainThread main_;
    double sidebarWidth_ = 210;
    bool sidebarSettled_ = false;
    // The frame of the window while it was last neither maximised nor full screen, which it
    // returns to; saved in place of the maximised one.
    QRect normalFrame_;
    bool closing_ = false;
    FileOperationUndoManager fileUndoManager_;
    std::unique_ptr<TabSet> tabSet_;
    std::unique_ptr<FolderPane> pane_;
    std::unique_ptr<WindowCommands> commands_;

    Sidebar* sidebar_ = nullptr;
    QSplitter* split_ = nullptr;
    QToolBar* toolbar_ = nullptr;
    QButtonGroup* viewControl_ = nullptr;
    std::map<std::string, QAbstractButton*> toolbarButtons_;
    WorkerItemLookup itemLookup_{main_.executor};
    QPointer<QFrame> operationPopover_;
    QPointer<OperationsView> operationView_;
    std::function<void()> menuRefresh_;
    bool menuValidationPending_ = false;
    bool operationSummaryPending_ = false;
    Alive alive_;
};

} // namespace ferrowin
