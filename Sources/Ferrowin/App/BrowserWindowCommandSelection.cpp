// What a command on the selection acts on: the selection prepared on a paged listing's page
// source while the command runs again with it, else the resident selection. Either way the
// whole selection, never the part of a paged listing that happens to be loaded.

#include "App/AppDelegate.hpp"
#include "App/BrowserWindow.hpp"
#include "Model/Localization.hpp"
#include "Model/ServiceError.hpp"
#include "Protocol/JobOutputBudget.hpp"
#include "Selection/FileSelection.hpp"
#include "Selection/SelectionSupport.hpp"

#include <algorithm>

namespace ferrowin {
namespace {

// Drops, pastes and other applications' selections hand the queue at most this many items; a
// command's own job stays within the same bound.
constexpr std::size_t maximumJobSources = 10'000;

} // namespace

// What its helper would refuse, refused before anything is queued or confirmed.
void BrowserWindow::checkQueueable(const Job& job) {
    if (job.sources.size() > maximumJobSources)
        throw ServiceError(L("Select up to 10,000 files for one operation."));
    JobOutputBudget::validate(job);
}
const std::set<std::string>& BrowserWindow::commandPaths() const {
    const auto& prepared = preparedFileSelection();
    return prepared ? prepared->paths : storedSelection_;
}

std::vector<FileItem> BrowserWindow::commandItems() const {
    const auto& prepared = preparedFileSelection();
    return prepared ? prepared->items : selectedItems();
}

// A selected item whose details are not here must not silently drop out of a command.
std::vector<FileItem> BrowserWindow::completeSelectedItems() const {
    auto items = selectedItems();
    if (items.size() != storedSelection_.size())
        throw ServiceError(L(selectionsupport::incompleteDetails));
    return items;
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
    const auto items = completeSelectedItems();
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
    try {
        checkQueueable(job);
    } catch (const std::exception& error) {
        showError(error.what());
        return std::nullopt;
    }
    return job;
}

// A refusal is shown at once and queues nothing.
bool BrowserWindow::enqueueFromCommand(Job job) {
    try {
        checkQueueable(job);
        app_.enqueue(std::move(job), this);
        return true;
    } catch (const std::exception& error) {
        showError(error.what());
        return false;
    }
}

} // namespace ferrowin
