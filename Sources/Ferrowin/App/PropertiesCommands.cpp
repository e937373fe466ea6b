// The window's Properties command and its other ways in (the breadcrumb and sidebar menus, a
// request from another application): each opens one Properties window on its selection, keeps
// it in the window's list and shifts it by 24 points for each one already open. A paged
// selection is resolved into its type table first, so that no row per item stays in memory.

#include "App/PropertiesCommands.hpp"
#include "App/AppDelegate.hpp"
#include "App/BatchRenameCommands.hpp"
#include "App/BrowserAutomaticRefresh.hpp"
#include "App/BrowserListingController.hpp"
#include "App/BrowserObservation.hpp"
#include "App/BrowserSelectionState.hpp"
#include "App/BrowserWindow.hpp"
#include "App/ClipboardCommands.hpp"
#include "App/CreationCommands.hpp"
#include "App/DropCommands.hpp"
#include "App/ExternalCommands.hpp"
#include "App/FolderPane.hpp"
#include "App/OpeningCommands.hpp"
#include "App/PropertiesWindow.hpp"
#include "App/SelectionCommands.hpp"
#include "App/TabSet.hpp"
#include "App/TransferCommands.hpp"
#include "App/TrashCommands.hpp"
#include "App/WindowCommands.hpp"
#include "Model/Localization.hpp"
#include "Views/FileViews.hpp"
#include "Views/PagedPresentation.hpp"
#include "Views/PagedSupport.hpp"

#include <algorithm>

namespace ferrowin {

std::optional<bool> PropertiesCommands::validate(Action action) const {
    // A paged selection is counted by its page source: its rows need not be held.
    // With nothing selected, the folder on show.
    if (action == Action::showProperties)
        return (context_.commands().selection().menuSelectionCount() > 0 ||
                context_.tabSet().location().isFolder()) &&
               !context_.closing();
    return std::nullopt;
}

bool PropertiesCommands::perform(Action action) {
    if (action != Action::showProperties)
        return false;
    showProperties();
    return true;
}

void PropertiesCommands::showProperties() {
    if (context_.closing())
        return;
    if (context_.commands().selection().menuSelectionCount() == 0) {
        if (const Location shown = context_.tabSet().location(); shown.isFolder())
            lookupProperties(shown.folderPath());
        return;
    }
    if (context_.pane().files()->isPaged()) {
        auto paged = context_.pane().files()->pagedPresentation().capturePagedSelection();
        if (!paged)
            return;
        // No menu summary reads the page source while Properties waits for it.
        if (auto& menus = context_.commands().selection().selectionState().menuCache;
            menus.computing())
            menus.cancel();
        auto alive = context_.weak();
        Task::detach(context_.mainThread().executor,
                     [this, alive, paged = std::move(*paged)]() -> Awaitable<void> {
                         std::optional<PreparedFileSelection> prepared;
                         std::optional<std::string> failure;
                         try {
                             prepared = co_await paged.preparedProperties();
                         } catch (...) {
                             if (isCancellation(std::current_exception()))
                                 throw;
                             failure = pagedFailureText(std::current_exception());
                         }
                         if (alive.expired() || context_.closing())
                             co_return;
                         if (failure)
                             co_return context_.showError(*failure);
                         if (!prepared || !prepared->properties)
                             co_return;
                         auto header = prepared->properties->header;
                         openProperties(new PropertiesWindow(std::move(header),
                                                             std::move(*prepared->properties),
                                                             context_.app(), &context_.widget()));
                     });
        return;
    }
    if (const auto items = context_.commands().trash().selectedRows(); items && !items->empty())
        openProperties(new PropertiesWindow(*items, context_.app(), &context_.widget()));
}

void PropertiesCommands::showPropertiesOf(const std::vector<FileItem>& items) {
    if (!items.empty() && !context_.closing())
        openProperties(new PropertiesWindow(items, context_.app(), &context_.widget()));
}

void PropertiesCommands::openProperties(PropertiesWindow* window) {
    window->setAttribute(Qt::WA_DeleteOnClose);
    const int offset = int(24 * (propertiesWindows_.size() % 8));
    propertiesWindows_.emplace_back(window);
    auto alive = context_.weak();
    window->onDismiss = [this, alive, window] {
        if (alive.expired())
            return;
        std::erase_if(propertiesWindows_, [window](const QPointer<PropertiesWindow>& each) {
            return !each || each == window;
        });
        // Done hides the window; it goes once the current event has been answered.
        window->deleteLater();
    };
    window->present(&context_.widget(), offset);
}

std::vector<PropertiesWindow*> PropertiesCommands::propertiesWindows() const {
    std::vector<PropertiesWindow*> open;
    for (const auto& window : propertiesWindows_)
        if (window)
            open.push_back(window);
    return open;
}

void PropertiesCommands::propertiesOperationsChanged() {
    for (auto* window : propertiesWindows())
        window->operationsChanged();
}

void PropertiesCommands::lookupProperties(const std::string& path) {
    auto alive = context_.weak();
    context_.lookupItem(Service::metadata, path, [this, alive](FileItem item) {
        if (!alive.expired())
            showPropertiesOf({item});
    });
}

// The items another application named, each read by a worker first; one window for all that
// could be read, an error sheet for the first that could not.
void PropertiesCommands::showItemProperties(std::vector<std::string> paths) {
    auto client = context_.app().client();
    if (paths.empty() || !client || context_.closing())
        return;
    auto alive = context_.weak();
    Task::detach(context_.mainThread().executor,
                 [this, alive, client, paths = std::move(paths)]() -> Awaitable<void> {
                     std::vector<FileItem> items;
                     std::optional<std::string> failure;
                     for (const auto& path : paths) {
                         auto request = WorkerRequest::make(Service::metadata, path);
                         const Uuid id = request.id;
                         try {
                             auto stream = co_await client->start(std::move(request));
                             while (auto event = co_await stream.next()) {
                                 if (event->kind == EventKind::error && !failure)
                                     failure =
                                         event->message.value_or(L("The item is unavailable"));
                                 if (event->items && !event->items->empty())
                                     items.push_back(event->items->front());
                             }
                         } catch (...) {
                             if (isCancellation(std::current_exception()))
                                 throw;
                             if (!failure)
                                 failure = L("The item is unavailable");
                         }
                         co_await client->cancel(id);
                         if (alive.expired())
                             co_return;
                     }
                     if (alive.expired() || context_.closing())
                         co_return;
                     if (failure)
                         context_.showError(*failure);
                     showPropertiesOf(items);
                 });
}

} // namespace ferrowin
