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

// Three answers are possible: true or false decides an action of this group, and nullopt says the
// action belongs elsewhere, so it must not be read as "disabled". Copying out of the trash is
// allowed, moving out of it is not.
std::optional<bool> BrowserWindow::validateTransfers(std::string_view action) const {
    if (action == "copyTo:")
        return menuSelectionCount() > 0;
    if (action == "moveTo:")
        return menuSelectionCount() > 0 && !(location() == Location::trash());
    if (action == "extractTo:" || action == "cancelExternalSelections:")
        return true;
    return std::nullopt;
}

// The result tells whether the action was recognised, not whether anything was queued: a command
// that ends early on an empty selection or an error still returns true.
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

// Builds the job without a destination; chooseTransferDestination() fills that in once the user
// has answered. Sources and both identity maps come from one operationSources() call, so they
// describe the same selection. An empty selection throws a ServiceError, which the caller shows.
Job BrowserWindow::transferJob(bool move) {
    auto selected = operationSources(true);
    if (selected.sources.empty())
        throw ServiceError(L("Select items to copy or move."));
    Job job = Job::make(move ? OperationKind::move : OperationKind::copy, selected.sources, "",
                        std::nullopt, app_.clock());
    job.sourceIdentities = std::move(selected.entries);
    job.parentIdentities = std::move(selected.parents);
    return job;
}

// Runs in up to three passes: a paged selection is prepared and the command re-entered, the job is
// built and measured, then the chooser opens. The job is complete except for its destination
// before the user sees a folder, so a later change of the selection does not alter what is
// transferred.
void BrowserWindow::chooseTransferDestination(bool move) {
    // A paged selection is resolved first; the command then runs again with it prepared.
    if (deferPagedAction([move](BrowserWindow& window) { window.chooseTransferDestination(move); },
                         PagedActionPreparation::operation(true)))
        return;
    Job job;
    try {
        job = transferJob(move);
        // A selection too large for one operation is refused before a folder is chosen: what
        // does not fit into the shortest destination fits into none.
        Job shortest = job;
        // "/" is the shortest absolute path, one character, so the trial copy has the smallest
        // size the finished job could have. The real job keeps its empty destination.
        shortest.destination = "/";
        checkQueueable(shortest);
    } catch (const ServiceError& error) {
        showError(error.message());
        return;
    }
    const std::string message =
        Localization::count("destination.items", std::int64_t(job.sources.size()),
                            Localization::bundle(), Localization::currentLocale());
    // The token is tested before a member is touched, because the answer arrives after this method
    // has returned and the window may be gone by then.
    auto alive = weak();
    chooseDestination(L(move ? "Move" : "Copy"), message,
                      [this, alive, job](FolderSelection folder) mutable {
                          if (alive.expired())
                              return;
                          // Path and identity are set before withDestination() runs, since it
                          // reads both from the job to add the folder to the parent identities.
                          job.destination = folder.path();
                          job.destinationIdentity = folder.identity();
                          job.parentIdentities =
                              withDestination(job.parentIdentities.value_or(IdentityMap{}), job);
                          enqueueFromCommand(std::move(job));
                      });
}

// Opens the one chooser of the window and hands a chosen folder to `completion`. Failures are
// shown here, and a chooser closed without a folder runs nothing, so callers handle success alone.
void BrowserWindow::chooseDestination(const std::string& prompt, const std::string& message,
                                      std::function<void(FolderSelection)> completion) {
    if (destinationChooser_ && !destinationChooser_->finished())
        destinationChooser_->cancelChooser();
    // A fresh generation marks the chooser opened below as the current one. The callback keeps its
    // own copy, and an earlier chooser that answers after this point finds the two unequal and is
    // ignored.
    destinationChooserGeneration_ = Uuid::random();
    const Uuid generation = destinationChooserGeneration_;
    // The folder on show goes along with the identity its listing already has; without a folder
    // context the map stays empty.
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
            // The token comes first in the test, as the other two conditions read members of the
            // window.
            if (alive.expired() || destinationChooserGeneration_ != generation ||
                !app_.isWindow(this))
                return;
            // The chooser is still running this callback, so its deletion waits for the event
            // loop. The pointer is cleared before `completion` runs, which leaves the window free
            // to open another chooser from there.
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
    // A chooser that is already finished after construction has nothing left to ask and is not put
    // on screen.
    if (chooser->finished())
        return;
    chooser->present();
}

void BrowserWindow::extractTo() {
    if (deferPagedAction([](BrowserWindow& window) { window.extractTo(); },
                         PagedActionPreparation::action(ListingActionProjection::minimumPath)))
        return;
    // One archive is extracted however many items are selected: the one with the smallest path,
    // matching the projection a paged selection is resolved with.
    const auto archive = smallestSelectedItem();
    if (!archive)
        return;
    auto alive = weak();
    // The item is copied into the callback, so the archive stays the one picked now even if the
    // selection changes while the chooser is open.
    chooseDestination(L("Extract To"), L("Choose a folder for the extracted files."),
                      [this, alive, archive = *archive](FolderSelection folder) {
                          if (!alive.expired())
                              extract(archive, folder.path(), folder.identity());
                      });
}

} // namespace ferrowin
