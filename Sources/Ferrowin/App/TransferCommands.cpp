// Copy To, Move To and Extract To: the selection goes to a folder the user picks in the
// destination chooser, bound to the identity the chooser's worker check read. The window keeps
// one chooser at a time; an answer of a chooser it has replaced or of a closed window is
// dropped.

#include "App/AppDelegate.hpp"
#include "App/BrowserWindow.hpp"
#include "Model/Localization.hpp"
#include "Model/ServiceError.hpp"
#include "Selection/FileSelection.hpp"
#include "Text/LanguageRules.hpp"

#include <algorithm>

namespace ferrowin {

std::optional<bool> BrowserWindow::validateTransfers(std::string_view action) const {
    if (action == "copyTo:")
        return menuSelectionCount() > 0;
    if (action == "moveTo:")
        return menuSelectionCount() > 0 && !(location() == Location::trash());
    if (action == "extractTo:" || action == "cancelExternalSelections:")
        return true;
    return std::nullopt;
}

bool BrowserWindow::performTransfers(std::string_view action) {
    if (action == "copyTo:")
        chooseTransferDestination(false);
    else if (action == "moveTo:")
        chooseTransferDestination(true);
    else if (action == "extractTo:")
        extractTo();
    else if (action == "cancelExternalSelections:")
        cancelExternalSelections();
    else
        return false;
    return true;
}

Job BrowserWindow::transferJob(bool move) {
    const auto kind = move ? OperationKind::move : OperationKind::copy;
    // A paged selection comes prepared with its sources and their bindings from the listing.
    if (const auto& prepared = preparedFileSelection(); prepared && prepared->operation) {
        const auto& operation = *prepared->operation;
        if (operation.sources.empty())
            throw ServiceError(L("Select items to copy or move."));
        Job job = Job::make(kind, operation.sources, "", std::nullopt, app_.clock());
        auto bindings = operation.bindings(operation.sources);
        job.sourceIdentities = std::move(bindings.entries);
        job.parentIdentities = std::move(bindings.parents);
        return job;
    }
    const auto items = files_->metadata(storedSelection_);
    // A selected row whose details are not here must not silently drop out of the job.
    if (items.size() != storedSelection_.size())
        throw ServiceError(L("The selected file details are incomplete. Refresh the folder and "
                             "select the items again."));
    const auto sources = FileSelection::topLevel(items);
    if (sources.empty())
        throw ServiceError(L("Select items to copy or move."));
    Job job = Job::make(kind, sources, "", std::nullopt, app_.clock());
    job.sourceIdentities = FileSelection::bindings(items, sources);
    job.parentIdentities = FileSelection::sourceParentBindings(items, sources);
    return job;
}

void BrowserWindow::chooseTransferDestination(bool move) {
    // A paged selection is resolved first; the command then runs again with it prepared.
    if (deferPagedAction([move](BrowserWindow& window) { window.chooseTransferDestination(move); },
                         PagedActionPreparation::operation(true)))
        return;
    Job job;
    try {
        job = transferJob(move);
    } catch (const ServiceError& error) {
        showError(error.message());
        return;
    }
    const std::string message =
        Localization::count("destination.items", std::int64_t(job.sources.size()),
                            Localization::bundle(), Localization::currentLocale());
    auto alive = weak();
    chooseDestination(L(move ? "Move" : "Copy"), message,
                      [this, alive, job](FolderSelection folder) mutable {
                          if (alive.expired())
                              return;
                          job.destination = folder.path();
                          job.destinationIdentity = folder.identity();
                          job.parentIdentities =
                              withDestination(job.parentIdentities.value_or(IdentityMap{}), job);
                          app_.enqueue(std::move(job), this);
                      });
}

void BrowserWindow::chooseDestination(const std::string& prompt, const std::string& message,
                                      std::function<void(FolderSelection)> completion) {
    if (destinationChooser_ && !destinationChooser_->finished())
        destinationChooser_->cancelChooser();
    destinationChooserGeneration_ = Uuid::random();
    const Uuid generation = destinationChooserGeneration_;
    std::map<std::string, std::string> known;
    if (folderContext_)
        known.emplace(folderContext_->path, folderContext_->identity);
    const Location shown = location();
    std::optional<std::string> initial;
    if (shown.isFolder())
        initial = shown.folderPath();
    auto alive = weak();
    auto* chooser = new DestinationChooser(
        app_.client(), main_, initial, std::move(known), prompt, message,
        [this, alive, generation, completion](DestinationChooser::Result result) {
            if (alive.expired() || destinationChooserGeneration_ != generation ||
                !app_.isWindow(this))
                return;
            if (destinationChooser_)
                destinationChooser_->deleteLater();
            destinationChooser_ = nullptr;
            if (auto* failure = std::get_if<std::string>(&result)) {
                showError(*failure);
                return;
            }
            if (auto& folder = std::get<std::optional<FolderSelection>>(result))
                completion(*folder);
        },
        this);
    destinationChooser_ = chooser;
    if (chooser->finished())
        return;
    chooser->present();
}

void BrowserWindow::extractTo() {
    if (deferPagedAction([](BrowserWindow& window) { window.extractTo(); },
                         PagedActionPreparation::action(ListingActionProjection::minimumPath)))
        return;
    const auto& prepared = preparedFileSelection();
    const auto items = prepared ? prepared->items : files_->metadata(storedSelection_);
    if (items.empty())
        return;
    // Only the archive with the smallest path is extracted, however many are selected.
    const FileItem archive =
        *std::min_element(items.begin(), items.end(),
                          [](const FileItem& a, const FileItem& b) { return a->path < b->path; });
    auto alive = weak();
    chooseDestination(L("Extract To"), L("Choose a folder for the extracted files."),
                      [this, alive, archive](FolderSelection folder) {
                          if (!alive.expired())
                              extract(archive, folder.path(), folder.identity());
                      });
}

} // namespace ferrowin
