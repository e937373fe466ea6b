// Copy To, Move To and Extract To: the selection goes to a folder the user picks in the
// destination chooser, bound to the identity the chooser's worker check read. The window keeps
// one chooser at a time; an answer of a chooser it has replaced or of a closed window is
// dropped.

#include "App/TransferCommands.hpp"
#include "App/AppDelegate.hpp"
#include "App/BatchRenameCommands.hpp"
#include "App/BrowserAutomaticRefresh.hpp"
#include "App/BrowserListingController.hpp"
#include "App/BrowserObservation.hpp"
#include "App/BrowserWindow.hpp"
#include "App/ClipboardCommands.hpp"
#include "App/CreationCommands.hpp"
#include "App/DropCommands.hpp"
#include "App/ExternalCommands.hpp"
#include "App/FolderPane.hpp"
#include "App/OpeningCommands.hpp"
#include "App/PropertiesCommands.hpp"
#include "App/SelectionCommands.hpp"
#include "App/TabSet.hpp"
#include "App/TrashCommands.hpp"
#include "App/WindowCommands.hpp"
#include "Model/Localization.hpp"
#include "Model/ServiceError.hpp"
#include "Protocol/JobOutputBudget.hpp"
#include "Selection/FileSelection.hpp"
#include "Selection/SelectionSupport.hpp"
#include "Text/LanguageRules.hpp"

#include <algorithm>

namespace ferrowin {

// An empty optional means the action is none of the four this family handles; true or false tells
// whether one of its own is enabled. perform handles the same four, so an action added to one
// belongs in the other as well.
std::optional<bool> TransferCommands::validate(Action action) const {
    if (action == Action::copyTo)
        return context_.commands().selection().menuSelectionCount() > 0;
    // Move To is off while the tab shows the Trash; Copy To stays on there.
    if (action == Action::moveTo)
        return context_.commands().selection().menuSelectionCount() > 0 &&
               !(context_.tabSet().location() == Location::trash());
    // Both are enabled whatever is selected. extractTo itself returns quietly when it finds no
    // item.
    if (action == Action::extractTo || action == Action::cancelExternalSelections)
        return true;
    return std::nullopt;
}

// The result tells whether the action belongs to this family, not whether a job was queued: a
// refused selection or a dismissed chooser still gives true. Nothing here calls validate, so each
// command makes its own checks.
bool TransferCommands::perform(Action action) {
    if (action == Action::copyTo)
        chooseTransferDestination(false);
    else if (action == Action::moveTo)
        chooseTransferDestination(true);
    else if (action == Action::extractTo)
        extractTo();
    else if (action == Action::cancelExternalSelections)
        context_.commands().external().cancel();
    else
        return false;
    return true;
}

// Builds the job with everything but its destination, which stays empty until the chooser answers.
// It refuses by throwing ServiceError, for an empty selection as well as for missing details, and
// chooseTransferDestination turns that into a shown error.
Job TransferCommands::transferJob(bool move) {
    const auto kind = move ? OperationKind::move : OperationKind::copy;
    // A paged selection comes prepared with its sources and their bindings from the listing.
    if (const auto& prepared = context_.commands().selection().preparedFileSelection();
        prepared && prepared->operation) {
        const auto& operation = *prepared->operation;
        if (operation.sources.empty())
            throw ServiceError(L("Select items to copy or move."));
        Job job = Job::make(kind, operation.sources, "", std::nullopt, context_.app().clock());
        // The job needs both halves: the entries bind the sources themselves, the parents bind the
        // folders holding them.
        auto bindings = operation.bindings(operation.sources);
        job.sourceIdentities = std::move(bindings.entries);
        job.parentIdentities = std::move(bindings.parents);
        return job;
    }
    const auto items = context_.pane().files()->metadata(context_.pane().selection());
    // A selected row whose details are not here must not silently drop out of the job.
    if (items.size() != context_.pane().selection().size())
        throw ServiceError(L(selectionsupport::incompleteDetails));
    const auto sources = FileSelection::topLevel(items);
    if (sources.empty())
        throw ServiceError(L("Select items to copy or move."));
    Job job = Job::make(kind, sources, "", std::nullopt, context_.app().clock());
    // Both maps are looked up in the same items the sources were derived from, so paths and
    // identities come from one read of the listing.
    job.sourceIdentities = FileSelection::bindings(items, sources);
    job.parentIdentities = FileSelection::sourceParentBindings(items, sources);
    return job;
}

// The job is built and checked before the chooser opens and travels inside the completion. What
// the user selects while the chooser is up therefore changes nothing about what is copied or
// moved.
void TransferCommands::chooseTransferDestination(bool move) {
    // A paged selection is resolved first; the command then runs again with it prepared.
    if (context_.commands().selection().deferPagedAction(
            [move](BrowserWindow& window) {
                window.commands().transfers().chooseTransferDestination(move);
            },
            PagedActionPreparation::operation(true)))
        return;
    Job job;
    try {
        job = transferJob(move);
        // A selection too large for one operation is refused before a folder is chosen: what
        // does not fit into the shortest destination fits into none.
        Job shortest = job;
        // Only the copy gets this one-character destination; job keeps its empty one until a
        // folder is picked.
        shortest.destination = "/";
        JobOutputBudget::validate(shortest);
    } catch (const ServiceError& error) {
        context_.showError(error.message());
        return;
    }
    const std::string message =
        Localization::count("destination.items", std::int64_t(job.sources.size()),
                            Localization::bundle(), Localization::currentLocale());
    // The completion may run after the window is gone, so it tests this weak handle before it
    // touches the window's state.
    auto alive = context_.weak();
    chooseDestination(L(move ? "Move" : "Copy"), message,
                      [this, alive, job](FolderSelection folder) mutable {
                          if (alive.expired())
                              return;
                          // The path and identity have to be in place before withDestination is
                          // called, because it is handed the job. A job without parent bindings
                          // starts from an empty map.
                          job.destination = folder.path();
                          job.destinationIdentity = folder.identity();
                          job.parentIdentities =
                              withDestination(job.parentIdentities.value_or(IdentityMap{}), job);
                          // The captured job is moved out, which is why the lambda is mutable and
                          // why the completion serves one answer only.
                          context_.enqueue(std::move(job));
                      });
}

// Shared by the transfers and Extract To. The completion runs only when a folder was picked: a
// failure is shown here, and a chooser left without a choice ends quietly.
void TransferCommands::chooseDestination(const std::string& prompt, const std::string& message,
                                         std::function<void(FolderSelection)> completion) {
    if (destinationChooser_ && !destinationChooser_->finished())
        destinationChooser_->cancelChooser();
    // Each chooser gets a fresh token and its callback keeps a copy. Once this line has run, an
    // answer of the previous chooser no longer matches and is dropped.
    destinationChooserGeneration_ = Uuid::random();
    const Uuid generation = destinationChooserGeneration_;
    // The folder on screen already has a known identity, which is passed on to the chooser with
    // its path. The map stays empty when the pane has no folder context.
    std::map<std::string, std::string> known;
    if (context_.pane().folderContext())
        known.emplace(context_.pane().folderContext()->path,
                      context_.pane().folderContext()->identity);
    const Location shown = context_.tabSet().location();
    // Stays empty for a location that is not a folder, such as the Trash.
    std::optional<std::string> initial;
    if (shown.isFolder())
        initial = shown.folderPath();
    auto alive = context_.weak();
    auto* chooser = new DestinationChooser(
        context_.app().client(), context_.mainThread(), initial, std::move(known), prompt, message,
        [this, alive, generation, completion](DestinationChooser::Result result) {
            // The order matters: the weak handle comes first, because the generation and the
            // context may be read only while the window exists.
            if (alive.expired() || destinationChooserGeneration_ != generation ||
                !context_.isOpen())
                return;
            // Deletion is deferred because the chooser may still be on the call stack that
            // delivers this answer.
            if (destinationChooser_)
                destinationChooser_->deleteLater();
            destinationChooser_ = nullptr;
            if (auto* failure = std::get_if<std::string>(&result)) {
                context_.showError(*failure);
                return;
            }
            // An empty optional is an answer without a folder, so there is nothing to do and
            // nothing to report.
            if (auto& folder = std::get<std::optional<FolderSelection>>(result))
                completion(*folder);
        },
        &context_.widget());
    destinationChooser_ = chooser;
    // The chooser can already be finished when its constructor returns; presenting it then would
    // show a chooser whose answer has been given.
    if (chooser->finished())
        return;
    chooser->present();
}

// Picks the archive first and the folder second. Building the job and asking for a name are left
// to TrashCommands::extract, which Extract Here uses too.
void TransferCommands::extractTo() {
    if (context_.commands().selection().deferPagedAction(
            [](BrowserWindow& window) { window.commands().transfers().extractTo(); },
            PagedActionPreparation::action(ListingActionProjection::minimumPath)))
        return;
    const auto& prepared = context_.commands().selection().preparedFileSelection();
    const auto items =
        prepared ? prepared->items : context_.pane().files()->metadata(context_.pane().selection());
    if (items.empty())
        return;
    // Only the archive with the smallest path is extracted, however many are selected.
    const FileItem archive =
        *std::min_element(items.begin(), items.end(),
                          [](const FileItem& a, const FileItem& b) { return a->path < b->path; });
    // The archive is held by the completion, so a selection changed while the chooser is open does
    // not change which one is extracted. Of "/d/b.zip" and "/d/a.zip" it is "/d/a.zip", whatever
    // order the listing shows.
    auto alive = context_.weak();
    chooseDestination(L("Extract To"), L("Choose a folder for the extracted files."),
                      [this, alive, archive](FolderSelection folder) {
                          if (!alive.expired())
                              context_.commands().trash().extract(archive, folder.path(),
                                                                  folder.identity());
                      });
}

} // namespace ferrowin
