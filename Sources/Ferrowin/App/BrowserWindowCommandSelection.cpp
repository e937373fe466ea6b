// What a command on the selection acts on: the selection prepared on a paged listing's page
// source while the command runs again with it, else the resident selection. Either way the
// whole selection, never the part of a paged listing that happens to be loaded.

#include "App/AppDelegate.hpp"
#include "App/BrowserWindow.hpp"
#include "Model/Localization.hpp"
#include "Model/ServiceError.hpp"
#include "Protocol/JobOutputBudget.hpp"
#include "Selection/FileSelection.hpp"

#include <algorithm>

namespace ferrowin {
namespace {

constexpr const char* detailsIncomplete =
    "The selected file details are incomplete. Refresh the folder and select the items again.";

} // namespace

const std::set<std::string>& BrowserWindow::commandPaths() const {
    const auto& prepared = preparedFileSelection();
    return prepared ? prepared->paths : storedSelection_;
}

std::vector<FileItem> BrowserWindow::commandItems() const {
    const auto& prepared = preparedFileSelection();
    return prepared ? prepared->items : selectedItems();
}

std::vector<std::string> BrowserWindow::boundSelectionPaths() const {
    const auto& prepared = preparedFileSelection();
    if (prepared && prepared->operation)
        return prepared->operation->sources;
    const auto& paths = commandPaths();
    return {paths.begin(), paths.end()};
}

// The archive an extract command takes: the selected item with the smallest path, however many
// are selected (a paged listing prepares just that one).
std::optional<FileItem> BrowserWindow::smallestSelectedItem() const {
    const auto items = commandItems();
    if (items.empty())
        return std::nullopt;
    return *std::min_element(items.begin(), items.end(), [](const FileItem& a, const FileItem& b) {
        return a->path < b->path;
    });
}

BrowserWindow::CommandSources
BrowserWindow::operationSources(bool pruneDescendants,
                                const std::optional<std::vector<std::string>>& requested) const {
    CommandSources result;
    if (const auto& prepared = preparedFileSelection(); prepared && prepared->operation) {
        const auto& operation = *prepared->operation;
        result.sources = requested ? *requested : operation.sources;
        auto bindings = operation.bindings(result.sources);
        result.entries = std::move(bindings.entries);
        result.parents = std::move(bindings.parents);
        return result;
    }
    const auto items = selectedItems();
    // A selected item whose details are not here must not silently drop out of the job.
    if (items.size() != storedSelection_.size())
        throw ServiceError(L(detailsIncomplete));
    result.sources = requested          ? *requested
                     : pruneDescendants ? FileSelection::topLevel(items)
                                        : boundSelectionPaths();
    result.entries = FileSelection::bindings(items, result.sources);
    result.parents = FileSelection::sourceParentBindings(items, result.sources);
    return result;
}

std::optional<Job> BrowserWindow::selectionJob(OperationKind kind, bool pruneDescendants,
                                               const std::string& destination) {
    CommandSources selected;
    try {
        selected = operationSources(pruneDescendants);
    } catch (const std::exception& error) {
        showError(error.what());
        return std::nullopt;
    }
    if (selected.sources.empty())
        return std::nullopt;
    Job job = Job::make(kind, std::move(selected.sources), destination, std::nullopt, app_.clock());
    job.sourceIdentities = std::move(selected.entries);
    job.parentIdentities = std::move(selected.parents);
    // A job its helper would refuse is refused here, before a confirmation or a sheet.
    try {
        JobOutputBudget::validate(job);
    } catch (const std::exception& error) {
        showError(error.what());
        return std::nullopt;
    }
    return job;
}

// The helper checks the job again; a refusal here is shown at once and queues nothing.
bool BrowserWindow::enqueueFromCommand(Job job) {
    try {
        JobOutputBudget::validate(job);
        app_.enqueue(std::move(job), this);
        return true;
    } catch (const std::exception& error) {
        showError(error.what());
        return false;
    }
}

} // namespace ferrowin
