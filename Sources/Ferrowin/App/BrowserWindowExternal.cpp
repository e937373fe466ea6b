// Jobs whose sources came from outside the application (files another application put on the
// clipboard) carry no bindings: their items are looked up through a worker, bound to what the
// lookup found and validated again before the job is queued.

#include "App/AppDelegate.hpp"
#include "App/BrowserWindow.hpp"
#include "App/ExternalFileNavigation.hpp"
#include "Model/Localization.hpp"
#include "Model/ServiceError.hpp"
#include "Selection/FileSelection.hpp"

namespace ferrowin {

bool BrowserWindow::prepareExternal(Job job) {
    if (closing_) {
        showError(L("This window is closing. Paste or drag the files in another window."));
        return false;
    }
    if (job.sources.empty() || job.sources.size() > 10'000) {
        showError(L("Select up to 10,000 files for one operation."));
        return false;
    }
    auto client = app_.client();
    if (!client) {
        showError(L("The selected file details are incomplete. Refresh the folder and select "
                    "the items again."));
        return false;
    }
    auto alive = weak();
    Task::spawn(app_.mainExecutor(), [this, alive, client, job]() mutable -> Awaitable<void> {
        std::vector<FileItem> items;
        for (const auto& path : job.sources) {
            auto item = co_await ExternalFileNavigation::metadata(path, client);
            if (alive.expired())
                co_return;
            if (item)
                items.push_back(std::move(*item));
        }
        if (!app_.isWindow(this))
            co_return;
        try {
            job.sourceIdentities = FileSelection::bindings(items, job.sources);
            job.parentIdentities =
                withDestination(FileSelection::sourceParentBindings(items, job.sources), job);
            FileSelection::validateBindings(job);
            FileSelection::validateDestructiveSources(job);
        } catch (const ServiceError& error) {
            showError(error.message());
            co_return;
        }
        app_.enqueue(std::move(job), this);
    });
    return true;
}

} // namespace ferrowin
