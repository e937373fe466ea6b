// Files dragged onto the window: the folder rows and the folder on show in the file views, the
// sidebar's places, the breadcrumbs and the tabs. The application's drop resolver answers what
// a drag may do; a drop becomes one job bound to the dragged items, their folders and the
// destination, queued at once when the drag started here and after the outside-selection check
// when it came from another application.

#include "App/DropCommands.hpp"
#include "App/AppDelegate.hpp"
#include "App/BatchRenameCommands.hpp"
#include "App/BrowserAutomaticRefresh.hpp"
#include "App/BrowserListingController.hpp"
#include "App/BrowserObservation.hpp"
#include "App/BrowserWindow.hpp"
#include "App/ClipboardCommands.hpp"
#include "App/CreationCommands.hpp"
#include "App/ExternalCommands.hpp"
#include "App/FolderPane.hpp"
#include "App/OpeningCommands.hpp"
#include "App/PropertiesCommands.hpp"
#include "App/SelectionCommands.hpp"
#include "App/TabSet.hpp"
#include "App/TransferCommands.hpp"
#include "App/TrashCommands.hpp"
#include "App/WindowCommands.hpp"
#include "Browser/Sidebar.hpp"
#include "Codec/Utf8.hpp"
#include "Model/Localization.hpp"
#include "Model/PathText.hpp"
#include "Model/ServiceError.hpp"
#include "Selection/FileSelection.hpp"

namespace ferrowin {

std::optional<std::string> DropCommands::dropFolderIdentity(const std::string& path,
                                                            std::optional<Uuid> tab) const {
    if (tab && *tab != context_.tabSet().activeTab().id) {
        const auto* controller = context_.pane().existingListingController();
        if (!controller)
            return std::nullopt;
        const auto& cache = controller->cache();
        const auto found = cache.find(*tab);
        if (found == cache.end() || !found->second.location.isFolder() ||
            found->second.location.folderPath() != path)
            return std::nullopt;
        return found->second.folderIdentity;
    }
    try {
        return context_.commands().clipboard().clipboardDestinationBinding(path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

Qt::DropAction DropCommands::dropOperation(const Location& target, const QMimeData& data,
                                           std::optional<Uuid> tab, bool accepting) {
    auto& drops = context_.app().fileDrops();
    if (target == Location::trash())
        return drops.trashOperation(data, accepting);
    if (!target.isFolder())
        return Qt::IgnoreAction;
    return drops.operation(data, target.folderPath(), std::nullopt,
                           dropFolderIdentity(target.folderPath(), tab), accepting);
}

Qt::DropAction DropCommands::dropOperation(const QMimeData& data,
                                           const std::optional<std::string>& into, bool accepting) {
    auto& drops = context_.app().fileDrops();
    if (into) {
        const auto items = context_.pane().files()->metadata({*into});
        const std::optional<std::int64_t> device =
            items.empty() ? std::nullopt : items.front()->folderDevice;
        return drops.operation(data, *into, device, dropFolderIdentity(*into, std::nullopt),
                               accepting);
    }
    if (context_.pane().searchBar().visible())
        return Qt::IgnoreAction;
    const Location shown = context_.tabSet().location();
    if (shown == Location::trash())
        return drops.trashOperation(data, accepting);
    if (!shown.isFolder())
        return Qt::IgnoreAction;
    return drops.operation(data, shown.folderPath(), std::nullopt,
                           dropFolderIdentity(shown.folderPath(), std::nullopt), accepting);
}

namespace {

// What a drop's operation makes of its items, and the word for an item it leaves out.
struct DropKind {
    OperationKind kind;
    std::string done;
};
DropKind dropKind(Qt::DropAction operation) {
    if (operation == Qt::CopyAction)
        return {OperationKind::copy, L("copied")};
    if (operation == Qt::LinkAction)
        return {OperationKind::link, L("linked")};
    return {OperationKind::move, L("moved")};
}

} // namespace

void DropCommands::dropped(std::vector<std::string> paths, const Location& at,
                           Qt::DropAction operation) {
    if (paths.empty())
        return;
    FileDropResolver::Selection bound;
    try {
        bound = context_.app().fileDrops().consume(paths, at, operation);
    } catch (const ServiceError& error) {
        context_.showError(error.message());
        return;
    }
    const DropKind made = dropKind(operation);
    // A name that is no UTF-8 cannot travel to a helper: it is named, and the rest go on.
    std::string leftOut;
    std::erase_if(paths, [&](const std::string& path) {
        if (text::isValidUtf8(path))
            return false;
        leftOut += (leftOut.empty() ? "" : "\n") +
                   L("An item whose name is not valid UTF-8 was not %@. It stays in its folder: %@",
                     made.done, PathText::deletingLastComponent(path));
        return true;
    });
    if (!leftOut.empty())
        context_.showError(leftOut);
    if (paths.empty())
        return;
    // Only a move drops on the Trash; drops on the Recent items or the Volumes do nothing.
    if ((at == Location::trash() && made.kind != OperationKind::move) ||
        (!at.isFolder() && !(at == Location::trash())))
        return;
    Job job =
        at.isFolder()
            ? Job::make(made.kind, paths, at.folderPath(), std::nullopt, context_.app().clock())
            : Job::make(OperationKind::trash, paths, "", std::nullopt, context_.app().clock());
    job.destinationIdentity = bound.destinationIdentity;
    if (!bound.sourceBindings) {
        context_.commands().external().prepare(std::move(job));
        return;
    }
    job.sourceIdentities = bound.sourceBindings;
    job.parentIdentities = at.isFolder()
                               ? withDestination(bound.sourceParents.value_or(IdentityMap{}), job)
                               : bound.sourceParents;
    context_.enqueue(std::move(job));
}

} // namespace ferrowin
