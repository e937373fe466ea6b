#pragma once
// What a command family reaches of its window: the application, the window's parts (its tab
// set, its folder pane and the other families), the sheets every command may show and the
// worker lookup of one item. The browser window is the one implementation; a family holds it
// by this interface only.

#include "App/Actions.hpp"
#include "Model/FileItem.hpp"
#include "Model/Job.hpp"
#include "Protocol/Service.hpp"
#include "Runtime/Alive.hpp"

#include <functional>
#include <string>

class QWidget;

namespace ferrowin {

class AppDelegate;
class BrowserWindow;
class FileOperationUndoManager;
class FolderPane;
class Sidebar;
class TabSet;
class WindowCommands;
struct MainThread;

class CommandContext {
public:
    virtual ~CommandContext() = default;

    virtual AppDelegate& app() const noexcept = 0;
    // The window as the parent of the sheets, menus and windows a command opens.
    virtual QWidget& widget() noexcept = 0;
    virtual TabSet& tabSet() const noexcept = 0;
    virtual FolderPane& pane() const noexcept = 0;
    virtual WindowCommands& commands() const noexcept = 0;
    virtual Sidebar* sidebar() const noexcept = 0;
    virtual const MainThread& mainThread() const noexcept = 0;
    virtual FileOperationUndoManager& fileUndoManager() noexcept = 0;
    // Expires when the window goes: every task and callback of a command checks it.
    virtual AliveToken weak() const = 0;
    virtual bool closing() const noexcept = 0;
    virtual bool hasSheet() const = 0;

    // An error of a command, as a sheet with "Unable to complete action".
    virtual void showError(const std::string& message) = 0;
    // A name prompt as a sheet; the completion gets the text when the action is chosen.
    virtual void askName(const std::string& title, const std::string& value,
                         const std::string& action,
                         std::function<void(std::string)> completion) = 0;
    // Asks a worker for one item ("resolve-link", "metadata"); at most one lookup runs, and a
    // newer lookup, another tab or another location silences an older one (a reload of the
    // folder on show does not). A failure goes to `failed` when given, else to an alert.
    virtual void lookupItem(Service service, const std::string& path,
                            std::function<void(FileItem)> completion,
                            std::function<void(const std::string&)> failed = {}) = 0;
    virtual void updateToolbar() = 0;
    virtual void refreshMenus() const = 0;
    // The same once the current event has been handled: the changes of one event-loop turn
    // (selection, location, listing, focus) validate once. A disabled action's shortcut is
    // dropped, so a key arriving first has the pending validation run before it is matched.
    virtual void scheduleMenuValidation() = 0;
    virtual bool validate(Action action) const = 0;
    // A job of a command to the operation queue, on behalf of this window.
    virtual void enqueue(Job job) = 0;
    // Whether the window is still one of the application's (not closed).
    virtual bool isOpen() const = 0;
    // The window itself, for the application's services that key on it (its clipboard, the
    // batch rename sheet, the menu validation).
    virtual BrowserWindow& window() noexcept = 0;
    virtual void perform(Action action) = 0;
};

} // namespace ferrowin
