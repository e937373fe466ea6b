/*
 * Keeps at most one pending refresh and carries it out in a task. request() stores or merges it,
 * operationsChanged() starts the task once no running job touches the location shown, and fire()
 * waits out an inline rename, takes a snapshot of the rows and starts the load. The pending entry
 * records generation, tab and location, and is dropped if one of them has changed by the time it
 * fires. The static affects() and effect() judge a job against a location from their arguments
 * alone.
 */
#include "App/BrowserAutomaticRefresh.hpp"
#include "App/BatchRenameCommands.hpp"
#include "App/BrowserObservation.hpp"
#include "App/ClipboardCommands.hpp"
#include "App/CreationCommands.hpp"
#include "App/DropCommands.hpp"
#include "App/ExternalCommands.hpp"
#include "App/FolderPane.hpp"
#include "App/OpeningCommands.hpp"
#include "App/PropertiesCommands.hpp"
#include "App/SelectionCommands.hpp"
#include "App/TabSet.hpp"
#include "App/TransferCommands.hpp"
#include "App/TrashCommands.hpp"
#include "App/WindowCommands.hpp"

#include "App/AppDelegate.hpp"
#include "App/BrowserListingController.hpp"
#include "App/BrowserWindow.hpp"
#include "Model/PathText.hpp"
#include "Operations/OperationController.hpp"
#include "Runtime/Async.hpp"
#include "Views/FileRenameController.hpp"

#include <algorithm>
#include <vector>

namespace ferrowin {
namespace {

// Copies, archives, extractions and links leave their sources' folders as they were.
bool readsSourcesOnly(OperationKind kind) {
    return kind == OperationKind::copy || kind == OperationKind::archive ||
           kind == OperationKind::extract || kind == OperationKind::link;
}

} // namespace

struct BrowserAutomaticRefresh::Wait {
    BrowserAutomaticRefresh* refresh;
    AliveToken alive;
    Uuid id;
    Awaitable<void> operator()() {
        // The task may first run after its window is gone.
        if (alive.expired())
            co_return;
        co_await refresh->fire(alive, id);
    }
};

BrowserAutomaticRefresh::BrowserAutomaticRefresh(BrowserWindow& browser)
    : browser_(browser), alive_(browser.weak()) {}

BrowserAutomaticRefresh::~BrowserAutomaticRefresh() = default;

// A new load gives the pane a new generation, so a request made before it no longer matches, even
// for the same tab and folder.
bool BrowserAutomaticRefresh::matches(const Pending& pending) const {
    return pending.generation == browser_.pane().generation() &&
           pending.tab == browser_.tabSet().activeTab().id &&
           pending.location == browser_.tabSet().location();
}

void BrowserAutomaticRefresh::dropCachedListings(const Location& location) {
    auto& controller = browser_.pane().listingController();
    // The ids are collected first because forget() erases from the map being walked here.
    std::vector<Uuid> stale;
    for (const auto& [tab, cached] : controller.cache())
        if (cached.location == location)
            stale.push_back(tab);
    for (const auto& tab : stale)
        controller.forget(tab);
}

void BrowserAutomaticRefresh::request(std::optional<SelectionEffect> selection) {
    if (alive_.expired())
        return;
    dropCachedListings(browser_.tabSet().location());
    // Requests for the same target merge. A Rename stored for a new folder survives a following
    // request without a selection, while a later selection replaces it.
    if (pending_ && matches(*pending_)) {
        if (selection)
            pending_->selection = std::move(selection);
    } else {
        cancel();
        pending_ =
            Pending{Uuid::random(), browser_.pane().generation(), browser_.tabSet().activeTab().id,
                    browser_.tabSet().location(), std::move(selection)};
    }
    operationsChanged();
}

void BrowserAutomaticRefresh::operationsChanged() {
    // task_ also serves as the mark that a refresh is under way, so repeated calls do not start a
    // second one.
    if (pending_ && !task_ && !operationRunsHere())
        task_ = Task::start(browser_.mainThread().executor, Wait{this, alive_, pending_->id});
}

void BrowserAutomaticRefresh::cancel() {
    task_ = {};
    pending_.reset();
}

Awaitable<void> BrowserAutomaticRefresh::fire(AliveToken alive, Uuid id) {
    // Only an inline rename of the file views holds a refresh back, tested every 0.25 s: a
    // reload would rebuild the row under the typing. The location bar or the search field being
    // edited does not, so a listing never stays stale because the focus sits in a text field;
    // the reload leaves that focus where it is.
    while (!alive.expired() && renaming()) {
        try {
            co_await browser_.app().clock().sleepFor(editingPoll);
        } catch (...) {
            if (isCancellation(std::current_exception()))
                co_return;
            throw;
        }
    }
    // After a wait the window may be gone, the task cancelled or the request replaced; the id
    // tells a replaced request from the one this task was started for.
    bool cancelled = co_await cancellationRequested();
    if (alive.expired() || cancelled || !pending_ || pending_->id != id)
        co_return;
    // The rows on show stay while the folder is read again (the watch kept them current), paged
    // ones too: the list does not go blank under a key the user presses meanwhile.
    std::optional<ListingSnapshot> shown;
    if (const auto store = browser_.pane().listingController().model();
        store && !browser_.pane().isLoading()) {
        const auto& tab = browser_.tabSet().activeTab();
        // Taken while the pane is idle, so these are the rows of a finished read and not of one
        // still going on.
        shown = co_await store->snapshot(tab.sort, tab.showHidden);
        cancelled = co_await cancellationRequested();
        if (alive.expired() || cancelled || !pending_ || pending_->id != id)
            co_return;
    }
    // The request is moved out and both members are emptied before the reload, so that a request
    // arriving from here on is stored as a new one with its own task.
    const Pending pending = std::move(*pending_);
    pending_.reset();
    // The task ends here: what follows does not wait.
    task_ = {};
    // The user may have changed tab or folder during the waits; the refresh then ends without
    // touching what is shown now.
    if (!matches(pending))
        co_return;
    auto& window = browser_;
    std::optional<std::string> focus;
    if (pending.selection) {
        if (const auto* reveal = std::get_if<Reveal>(&*pending.selection)) {
            window.pane().keepSelection(reveal->paths);
            // The selection goes into the history entry as well as the pane, so both agree when
            // load() reads the current entry.
            window.tabSet().activeTab().history.current().selection = reveal->paths;
            focus = reveal->focus;
        } else {
            window.pane().renameAfterLoad(std::get<Rename>(*pending.selection).path);
        }
    }
    // Loading is tested again because a load may have begun during the snapshot's wait; its
    // partial rows must not be replaced by the older ones.
    if (shown && !browser_.pane().isLoading()) {
        window.pane().saveNavigation();
        window.pane().listingController().keepThroughReload(*shown);
        window.pane().load();
    } else {
        window.pane().reload();
    }
    window.pane().revealAfterLoad(focus);
}

bool BrowserAutomaticRefresh::operationRunsHere() const {
    const auto& operations = browser_.app().operations();
    if (!operations)
        return false;
    const Location& shown = browser_.tabSet().location();
    // Jobs in a state other than running do not hold a refresh back.
    return std::any_of(operations->jobs().begin(), operations->jobs().end(), [&](const Job& job) {
        return job.state == JobState::running && affects(job, shown);
    });
}

bool BrowserAutomaticRefresh::renaming() const {
    const FileViews* files = browser_.pane().files();
    if (!files)
        return false;
    auto& controller = const_cast<FileViews*>(files)->renameController();
    return files->editingName() || controller.pendingInlineRename().has_value();
}

bool BrowserAutomaticRefresh::affects(const Job& job, const Location& location) {
    if (location.kind() == Location::Kind::trash)
        return true;
    if (!location.isFolder())
        return false;
    const std::string& folder = location.folderPath();
    if (folder == job.destination)
        return true;
    // The closing slash keeps siblings apart: for "/a/b" the prefix is "/a/b/", which "/a/bc" does
    // not start with. The root already ends in one and would otherwise become "//".
    const std::string prefix = folder == "/" ? "/" : folder + "/";
    // A job that only reads its sources leaves their folders as they were: listing them again
    // would only drop the rows a selection there is made of.
    const bool changesSources = !readsSourcesOnly(job.kind);
    std::vector<std::string> touched;
    for (const auto& pair : job.results) {
        if (changesSources && !pair.source.empty())
            touched.push_back(pair.source);
        if (!pair.destination.empty())
            touched.push_back(pair.destination);
    }
    // The sources are looked at besides the results because a running job may not have results
    // yet.
    if (changesSources)
        for (const auto& source : job.sources)
            if (!source.empty())
                touched.push_back(source);
    for (const auto& path : touched) {
        const std::string parent = PathText::deletingLastComponent(path);
        // Deeper changes count too: with "/a" shown, the path "/a/x/y" has the parent "/a/x",
        // which starts with "/a/".
        if (parent == folder || parent.starts_with(prefix))
            return true;
    }
    // The shown folder may itself be a source or lie inside one: moving "/a" affects a window that
    // shows "/a/b/c".
    if (changesSources)
        for (const auto& source : job.sources)
            if (!source.empty() && (folder == source || folder.starts_with(source + "/")))
                return true;
    return false;
}

// Gives an effect only when the job's destination is exactly the folder shown, not one above or
// below it.
std::optional<BrowserAutomaticRefresh::SelectionEffect>
BrowserAutomaticRefresh::effect(const Job& job, const Location& shown, bool ownsCreation) {
    if (!shown.isFolder() || shown.folderPath() != job.destination)
        return std::nullopt;
    const auto revealResults = [&job]() -> SelectionEffect {
        Reveal reveal;
        for (const auto& pair : job.results)
            reveal.paths.insert(pair.destination);
        // The focus comes from the job's own order; the set of paths is sorted and would give the
        // alphabetically first one instead.
        if (!job.results.empty())
            reveal.focus = job.results.front().destination;
        return reveal;
    };
    switch (job.kind) {
    case OperationKind::createFolder:
        if (job.results.empty())
            return std::nullopt;
        return Rename{job.results.front().destination};
    case OperationKind::createFile:
        if (!ownsCreation)
            return std::nullopt;
        return revealResults();
    case OperationKind::link:
        return revealResults();
    case OperationKind::group: {
        Reveal reveal;
        // Without a grouped folder the Reveal stays empty but is still returned, and fire() then
        // records an empty selection.
        if (job.groupedFolder) {
            reveal.paths.insert(*job.groupedFolder);
            reveal.focus = job.groupedFolder;
        }
        return reveal;
    }
    default:
        return std::nullopt;
    }
}

} // namespace ferrowin
