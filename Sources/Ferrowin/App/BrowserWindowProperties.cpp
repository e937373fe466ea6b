// The window's Properties command and its other ways in (the breadcrumb and sidebar menus, a
// request from another application): each opens one Properties window on its selection, keeps
// it in the window's list and shifts it by 24 points for each one already open. A paged
// selection is resolved into its type table first, so that no row per item stays in memory.

#include "App/AppDelegate.hpp"
#include "App/BrowserSelectionState.hpp"
#include "App/BrowserWindow.hpp"
#include "App/PropertiesWindow.hpp"
#include "Model/Localization.hpp"
#include "Views/FileViews.hpp"
#include "Views/PagedPresentation.hpp"
#include "Views/PagedSupport.hpp"

#include <algorithm>

namespace ferrowin {

std::optional<bool> BrowserWindow::validateProperties(std::string_view action) const {
    // A paged selection is counted by its page source: its rows need not be held.
    // With nothing selected, the folder on show.
    if (action == "showProperties:")
        return (menuSelectionCount() > 0 || location().isFolder()) && !closing_;
    return std::nullopt;
}

bool BrowserWindow::performProperties(std::string_view action) {
    if (action != "showProperties:")
        return false;
    showProperties();
    return true;
}

void BrowserWindow::showProperties() {
    if (closing_)
        return;
    if (menuSelectionCount() == 0) {
        if (location().isFolder())
            lookupProperties(location().folderPath());
        return;
    }
    if (files_->isPaged()) {
        auto paged = files_->pagedPresentation().capturePagedSelection();
        if (!paged)
            return;
        // No menu summary reads the page source while Properties waits for it.
        if (auto& menus = selectionState().menuCache; menus.computing())
            menus.cancel();
        auto alive = weak();
        Task::detach(main_.executor, [this, alive, paged = std::move(*paged)]() -> Awaitable<void> {
            std::optional<PreparedFileSelection> prepared;
            std::optional<std::string> failure;
            try {
                prepared = co_await paged.preparedProperties();
            } catch (...) {
                if (isCancellation(std::current_exception()))
                    throw;
                failure = pagedFailureText(std::current_exception());
            }
            if (alive.expired() || closing_)
                co_return;
            if (failure)
                co_return showError(*failure);
            if (!prepared || !prepared->properties)
                co_return;
            auto header = prepared->properties->header;
            openProperties(new PropertiesWindow(std::move(header), std::move(*prepared->properties),
                                                app_, this));
        });
        return;
    }
    if (const auto items = selectedRows(); items && !items->empty())
        openProperties(new PropertiesWindow(*items, app_, this));
}

void BrowserWindow::showPropertiesOf(const std::vector<FileItem>& items) {
    if (!items.empty() && !closing_)
        openProperties(new PropertiesWindow(items, app_, this));
}

void BrowserWindow::openProperties(PropertiesWindow* window) {
    window->setAttribute(Qt::WA_DeleteOnClose);
    const int offset = int(24 * (propertiesWindows_.size() % 8));
    propertiesWindows_.emplace_back(window);
    auto alive = weak();
    window->onDismiss = [this, alive, window] {
        if (alive.expired())
            return;
        std::erase_if(propertiesWindows_, [window](const QPointer<PropertiesWindow>& each) {
            return !each || each == window;
        });
        // Done hides the window; it goes once the current event has been answered.
        window->deleteLater();
    };
    window->present(this, offset);
}

std::vector<PropertiesWindow*> BrowserWindow::propertiesWindows() const {
    std::vector<PropertiesWindow*> open;
    for (const auto& window : propertiesWindows_)
        if (window)
            open.push_back(window);
    return open;
}

void BrowserWindow::propertiesOperationsChanged() {
    for (auto* window : propertiesWindows())
        window->operationsChanged();
}

void BrowserWindow::lookupProperties(const std::string& path) {
    auto alive = weak();
    lookupItem("metadata", path, [this, alive](FileItem item) {
        if (!alive.expired())
            showPropertiesOf({item});
    });
}

// The items another application named, each read by a worker first; one window for all that
// could be read, an error sheet for the first that could not.
void BrowserWindow::showItemProperties(std::vector<std::string> paths) {
    auto client = app_.client();
    if (paths.empty() || !client || closing_)
        return;
    auto alive = weak();
    Task::detach(
        main_.executor, [this, alive, client, paths = std::move(paths)]() -> Awaitable<void> {
            std::vector<FileItem> items;
            std::optional<std::string> failure;
            for (const auto& path : paths) {
                auto request = WorkerRequest::make("metadata", path);
                const Uuid id = request.id;
                try {
                    auto stream = co_await client->start(std::move(request));
                    while (auto event = co_await stream.next()) {
                        if (event->kind == "error" && !failure)
                            failure = event->message.value_or(L("The item is unavailable"));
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
            if (alive.expired() || closing_)
                co_return;
            if (failure)
                showError(*failure);
            showPropertiesOf(items);
        });
}

} // namespace ferrowin
