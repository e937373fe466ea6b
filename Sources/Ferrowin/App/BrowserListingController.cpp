/*
 * Reads the active tab's location, or a search in it, into a ListingStore and shows the resulting
 * snapshots. load() resets the pane, puts up cached or kept rows that still fit, and starts a task
 * in which run() starts one consumer per worker request. The consumers feed batches to the store,
 * and run() hands the last snapshot to finish(). The pane's generation is the token of a load:
 * code resuming after a wait compares it and stops once a newer load has begun.
 * retainingCachedListing_ says that earlier rows stay up during the read, and failure_ holds the
 * load's error.
 */
#include "App/BrowserListingController.hpp"
#include "App/BatchRenameCommands.hpp"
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
#include "Browser/Sidebar.hpp"

#include "App/AppDelegate.hpp"
#include "App/BrowserAutomaticRefresh.hpp"
#include "App/BrowserObservation.hpp"
#include "App/BrowserWindow.hpp"
#include "Browser/CountStatus.hpp"
#include "Model/FailureText.hpp"
#include "Model/Localization.hpp"
#include "Model/ServiceError.hpp"
#include "Platform/UserFolders/HomeFolder.hpp"
#include "Selection/FileSelection.hpp"
#include "Text/SearchMatching.hpp"
#include "Views/FileRenameController.hpp"
#include "Views/NativeListingPages.hpp"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

namespace ferrowin {
namespace {

std::string listingErrorText(const std::exception_ptr& error) {
    return failureText(error, L("Folder unavailable"));
}

// The store ingests, spills and sorts off the main thread, which only receives its snapshots.
asio::any_io_executor storeExecutor(const AppDelegate& app) {
    // Without a background executor the store works on the main one, so a listing still loads.
    return app.backgroundExecutor() ? app.backgroundExecutor() : app.mainExecutor();
}

} // namespace

// What one load captured when it started.
struct BrowserListingController::LoadPlan {
    std::vector<WorkerRequest> requests;
    // Held here because model_ is replaced by the next load, while this one may still be waiting
    // on its own store.
    std::shared_ptr<ListingStore> store;
    Uuid token;
    std::optional<CachedListing> cached;
    NavigationEntry entry;
    Location location;
    bool searching = false;
    SearchOptions search;
    // The consumers of the requests: they end with the load's task, which alone holds the plan.
    std::vector<Task> children;
};

// The body of one load's task, kept alive with its coroutine.
struct BrowserListingController::LoadRun {
    BrowserListingController* controller;
    AliveToken alive;
    std::shared_ptr<LoadPlan> plan;
    Awaitable<void> operator()() {
        // The task may first run after its window is gone.
        if (alive.expired())
            co_return;
        co_await controller->run(alive, plan);
    }
};

// Feeds the events of one request to the store. It owns copies of the request and the store
// pointer, so it depends on the controller only while the alive token holds.
struct BrowserListingController::Consume {
    BrowserListingController* controller;
    AliveToken alive;
    WorkerRequest request;
    std::shared_ptr<ListingStore> store;
    Uuid token;
    Awaitable<void> operator()() {
        if (alive.expired())
            co_return;
        co_await controller->consume(request, store, token);
    }
};

// The first store has no rows, paging threshold or temporary directory; load() replaces it with
// one that has the real settings.
BrowserListingController::BrowserListingController(
    BrowserWindow& browser, std::int64_t pagingThreshold,
    std::optional<std::string> listingTemporaryDirectory)
    : browser_(browser), alive_(browser.weak()), pagingThreshold_(pagingThreshold),
      listingTemporaryDirectory_(std::move(listingTemporaryDirectory)),
      model_(std::make_shared<ListingStore>(storeExecutor(browser.app()), std::nullopt,
                                            std::nullopt, std::nullopt, journalRotationBytes,
                                            *browser.mainThread().clock)) {}

// Callbacks and other holders may share the enrichment, so it is cancelled outright and not just
// released.
BrowserListingController::~BrowserListingController() {
    if (enrichment_)
        enrichment_->cancel();
}

// The alive token is tested first, since browser_ must not be touched once the window is gone.
bool BrowserListingController::current(const Uuid& token) const {
    return !alive_.expired() && browser_.pane().generation() == token;
}

std::pair<FileSortOrder, bool> BrowserListingController::options() const {
    if (alive_.expired())
        return {FileSortOrder{}, false};
    return {browser_.tabSet().activeTab().sort, browser_.tabSet().activeTab().showHidden};
}

std::optional<BrowserListingController::CachedListing> BrowserListingController::cachedFor() const {
    const auto found = cache_.find(browser_.tabSet().activeTab().id);
    if (found == cache_.end() || !fits(found->second))
        return std::nullopt;
    return found->second;
}

// A cached listing is usable only for the same location, sort order and hidden-files setting,
// because its rows are already sorted and filtered. While the search bar is visible nothing fits.
bool BrowserListingController::fits(const CachedListing& listing) const {
    const auto& tab = browser_.tabSet().activeTab();
    return !browser_.pane().searchBar().visible() &&
           listing.location == browser_.tabSet().location() && listing.sort == tab.sort &&
           listing.hidden == tab.showHidden;
}

// A search makes one or two requests: spotlight, and a direct search of the folder as well unless
// the search is everywhere or looks into contents. A location without a folder path is searched
// from the home folder. Without a search there is exactly one request, whose service follows from
// the location's kind.
std::vector<WorkerRequest> BrowserListingController::requests(const Location& location,
                                                              bool searching) const {
    std::vector<WorkerRequest> made;
    if (searching) {
        const std::string path =
            location.isFolder() ? location.folderPath() : platform::homeFolder();
        const auto& search = browser_.pane().searchBar().options();
        made.push_back(WorkerRequest::make(Service::spotlight, path));
        if (!search.everywhere && !search.contents)
            made.push_back(WorkerRequest::make(Service::search, path));
        for (auto& request : made)
            request.search = search;
    } else if (location.isFolder()) {
        made.push_back(WorkerRequest::make(Service::directory, location.folderPath()));
    } else {
        const Service service = location.kind() == Location::Kind::recent  ? Service::recent
                                : location.kind() == Location::Kind::trash ? Service::trash
                                                                           : Service::volumes;
        made.push_back(WorkerRequest::make(service, ""));
    }
    for (auto& request : made)
        if (request.service != Service::volumes)
            request.basicMetadata = true;
    return made;
}

// The order matters: the old load is cancelled first, then the generation changes, then the store,
// the enrichment and the rows are replaced, and the task starts last, when the state it uses is
// complete.
void BrowserListingController::load() {
    if (alive_.expired())
        return;
    auto& window = browser_;
    window.pane().cancelLoading();
    FolderLoadState& state = window.pane().loadState();
    // From here on the previous load's token is stale, so its late snapshots and errors are
    // dropped by current().
    const Uuid token = state.generation = Uuid::random();

    if (window.pane().searchBar().visible() && !window.pane().searchBar().options().query.empty()) {
        const auto& search = window.pane().searchBar().options();
        const auto& minimum = search.minimumSizeBytes;
        const auto& maximum = search.maximumSizeBytes;
        std::optional<std::string> invalid;
        // One limit alone is accepted if it is not negative, and zero is allowed. A minimum of 10
        // with a maximum of 5 is refused, while 5 and 5 passes.
        if ((minimum && *minimum < 0) || (maximum && *maximum < 0) ||
            (minimum && maximum && *maximum < *minimum))
            invalid = "Invalid file size range";
        else if (!SearchMatching::validFileExtension(search))
            invalid = "Enter one valid file extension";
        // A refused search returns before the rows and the store are replaced, so the list stays
        // as it was under the message.
        if (invalid) {
            state.loading = false;
            window.pane().statusLine().stopLoadingButton()->hide();
            window.pane().statusLine().spinner()->hide();
            window.pane().statusLine().label()->setText(qs(L(*invalid)));
            return;
        }
    }

    state.loading = true;
    window.pane().statusLine().stopLoadingButton()->show();
    failure_.reset();
    state.statusNotice.reset();

    const auto cached = cachedFor();
    // Taken out of the member at once, so kept rows serve one load and cannot turn up in a later
    // one. A cached listing that fits goes before them.
    auto kept = std::exchange(keptForReload_, std::nullopt);
    if (cached || (kept && !fits(*kept)))
        kept.reset();
    const Location location = window.tabSet().location();
    const auto rememberedWritable = window.pane().folderWritable();
    const auto rememberedContext = window.pane().folderContext();
    state.folderWritable.reset();
    state.folderContext.reset();
    loadingFolderWritable_.reset();
    loadingFolderContext_.reset();
    // The folder's identity and writability are filled in from the cache, or from the previous
    // state if the path is the same, until the worker's directoryContext event brings fresh ones.
    if (location.isFolder()) {
        if (cached && cached->folderIdentity) {
            state.folderContext = FolderContext{location.folderPath(), *cached->folderIdentity};
            state.folderWritable = cached->folderWritable;
        } else if (rememberedContext && rememberedContext->path == location.folderPath()) {
            state.folderContext = rememberedContext;
            state.folderWritable = rememberedWritable;
        }
    }

    model_ = std::make_shared<ListingStore>(
        storeExecutor(window.app()),
        cached ? std::optional<ListingSnapshot>(cached->snapshot) : std::nullopt, pagingThreshold_,
        listingTemporaryDirectory_, journalRotationBytes, *window.mainThread().clock);
    // Revisions are compared within one store. If the old number, say 12, stayed, display() would
    // drop the snapshots of this store that carry a lower one.
    revision_ = 0;
    readingPaged_ = false;

    enrichment_.reset();
    if (auto client = window.app().client()) {
        MetadataEnrichment::Callbacks callbacks;
        // The callbacks may be called after the window has closed, so they hold their own copy of
        // the token and test it before they use this.
        auto alive = alive_;
        callbacks.preferredPaths = [this, alive] {
            return alive.expired() ? std::vector<std::string>{}
                                   : browser_.pane().files()->thumbnails().metadataPaths();
        };
        callbacks.options = [this, alive] {
            return alive.expired() ? std::pair{FileSortOrder{}, false} : options();
        };
        callbacks.publish = [this, alive, token](const ListingSnapshot& snapshot) {
            if (!alive.expired())
                display(snapshot, token);
        };
        callbacks.warning = [this, alive, token](const std::string& message) {
            // A warning must not overwrite the error text of a load that has already failed.
            if (alive.expired() || !current(token) || failure_)
                return;
            browser_.pane().loadState().statusNotice = message;
            browser_.pane().statusLine().label()->setText(qs(statusLine(message)));
        };
        // Bound to this load's store. The store must therefore be made first, and the enrichment
        // is made anew with each load.
        enrichment_ = std::make_shared<MetadataEnrichment>(
            window.mainThread().executor, model_, std::make_shared<ClientMetadataWorker>(client),
            window.app().metadataScheduler(), std::move(callbacks));
    }

    auto& tab = window.tabSet().activeTab();
    const NavigationEntry entry = tab.history.current();
    window.pane().files()->setListContext(tab.id, location,
                                          tab.expandedFolders.value_or(std::set<std::string>{}),
                                          kept && kept->snapshot.pageSource);
    // A reload of the location whose path the user is typing leaves the typing alone.
    if (!window.pane().locationBar()->field()->hasFocus() ||
        !(window.pane().locationBar()->location() == location))
        window.pane().locationBar()->update(location);
    window.sidebar()->select(location);
    window.setWindowTitle(qs(tab.displayName()));
    window.updateToolbar();
    window.tabSet().rebuildTabs();
    window.pane().applyPreferences();
    window.pane().emptyState().clear();

    if (cached) {
        // While this is set and the load runs, display() holds back partial snapshots; otherwise a
        // full list would shrink to the first batch and grow again.
        retainingCachedListing_ = true;
        markCachedListingUsed(tab.id);
        window.pane().files()->update(cached->snapshot, window.pane().selection());
        window.pane().files()->restoreScroll(entry.scroll);
    } else if (kept) {
        // Not handed to the new store: a paged listing's rows live in the database of the old.
        retainingCachedListing_ = true;
        window.pane().files()->update(kept->snapshot, window.pane().selection());
        window.pane().files()->restoreScroll(entry.scroll);
    } else {
        window.pane().files()->update(ListingSnapshot::empty(), window.pane().selection());
    }

    window.pane().statusLine().spinner()->show();
    window.pane().statusLine().label()->setText(
        qs(L(window.pane().searchBar().visible() ? "Searching…" : "Loading…")));

    // The plan fixes the search options, the history entry and the location of this moment, so
    // edits made during the read do not mix into its result.
    auto plan = std::make_shared<LoadPlan>();
    plan->searching =
        window.pane().searchBar().visible() && !window.pane().searchBar().options().query.empty();
    plan->requests = requests(location, plan->searching);
    plan->store = model_;
    plan->token = token;
    plan->cached = cached;
    plan->entry = entry;
    plan->location = location;
    plan->search = window.pane().searchBar().options();
    // cancel() needs these ids to stop the requests at the worker; ending the local task alone
    // would not name them.
    requestIDs_.clear();
    for (const auto& request : plan->requests)
        requestIDs_.push_back(request.id);
    task_ = Task::start(window.mainThread().executor, LoadRun{this, alive_, plan});
}

// Waits for all consumers, closes the store's input, then asks for the final snapshot. Window,
// cancellation and token are tested again after the waits, because the user may have gone
// elsewhere in the meantime.
Awaitable<void> BrowserListingController::run(AliveToken alive, std::shared_ptr<LoadPlan> plan) {
    // The consumers start side by side, so in a folder search the results of both services reach
    // the one store as they arrive.
    for (const auto& request : plan->requests)
        plan->children.push_back(
            Task::start(browser_.mainThread().executor,
                        Consume{this, alive, request, plan->store, plan->token}));
    try {
        for (const auto& child : plan->children)
            co_await child.join();
    } catch (...) {
        // A child ends on its own; a cancelled wait here stops the load below.
    }
    const bool stopped = co_await cancellationRequested();
    if (alive.expired() || stopped || !current(plan->token))
        co_return;
    // release() ends the hold that consume() sets for a paged folder. After a failure the
    // enrichment is cancelled instead, as details for an incomplete listing are not wanted.
    if (enrichment_) {
        if (failure_) {
            enrichment_->cancel();
        } else if (!enrichment_->isCancelled()) {
            enrichment_->release();
            enrichment_->finishInput();
        }
    }
    // Comes after the joins, when no consumer of this load will ingest another batch.
    co_await plan->store->finishEnumeration();
    if (alive.expired())
        co_return;
    // Read now and not from the plan, so a sort order changed during the load applies to the final
    // snapshot.
    const auto [sort, hidden] = options();
    std::optional<ListingSnapshot> comparing;
    // Only a cached listing is compared. Kept rows leave plan->cached empty, since they belong to
    // another store.
    if (retainingCachedListing_ && plan->cached)
        comparing = plan->cached->snapshot;
    auto snapshot = co_await plan->store->snapshot(sort, hidden, std::move(comparing));
    const bool cancelled = co_await cancellationRequested();
    if (alive.expired() || cancelled || !current(plan->token))
        co_return;
    finish(*plan, snapshot);
}

void BrowserListingController::finish(const LoadPlan& plan, const ListingSnapshot& snapshot) {
    auto& window = browser_;
    // With earlier rows on show the user may have scrolled during the read, so the present
    // position is kept. A list that began empty goes back to the position in the history entry.
    const double scroll = retainingCachedListing_
                              ? window.pane().files()->widgets().scrollOrigin().y()
                              : plan.entry.scroll;
    // Must precede display(), which ignores snapshots while earlier rows are retained and the pane
    // is loading.
    window.pane().loadState().loading = false;
    window.pane().statusLine().stopLoadingButton()->hide();
    // When a refresh fails over retained rows, they stay and the flag stays set; resort()
    // recognises this state and loads again.
    if (!(retainingCachedListing_ && failure_)) {
        display(snapshot, plan.token);
        retainingCachedListing_ = false;
    }
    window.pane().statusLine().spinner()->hide();
    // Tested after display(), which can itself set failure_ when the snapshot carries a failure. A
    // failed load does not start the watch, move the focus or use up a waiting rename or reveal.
    if (failure_) {
        window.pane().statusLine().label()->setText(qs(statusLine(*failure_)));
        return;
    }
    if (!plan.searching)
        window.pane().observation().start(plan.location);
    const auto renamed = window.pane().takeRenameAfterLoad();
    // The row must be selected, present and scrolled into view before its name can be edited,
    // hence this order. The saved scroll position is skipped, as it could move the row away again.
    if (renamed) {
        const std::string& path = *renamed;
        window.pane().keepSelection({path});
        window.pane().files()->update(snapshot, window.pane().selection());
        window.pane().files()->reveal(path);
        // What an operation just created is named in place.
        window.pane().files()->renameController().editName(path);
    } else {
        window.pane().files()->restoreScroll(scroll);
    }
    if (auto reveal = window.pane().takeRevealAfterLoad())
        window.pane().files()->reveal(*reveal);
    // The wider-search choice is passed as true only for a search that was not already everywhere.
    if (snapshot.count() == 0) {
        window.pane().emptyState().showEmpty(
            qs(L(plan.searching ? "No results in this location" : "This folder is empty")),
            plan.searching && !plan.search.everywhere);
    }
    // The focus moves to the list on request from the search bar; otherwise it moves only if no
    // new name and no text field is being edited, so typing is not interrupted.
    if (window.pane().searchBar().takeFocusResults()) {
        window.pane().focusFirstResult(snapshot.pageSource);
        window.pane().files()->widgets().focus();
    } else if (!renamed && !window.pane().textFieldBeingEdited()) {
        window.pane().files()->widgets().focus();
    }
}

// Runs until the stream ends, the load becomes stale or the store fails. Problems are recorded
// through showLoadError() and not thrown, so run() can still finish with the rows that did arrive.
Awaitable<void> BrowserListingController::consume(WorkerRequest request,
                                                  std::shared_ptr<ListingStore> store, Uuid token) {
    auto alive = alive_;
    if (alive.expired())
        co_return;
    auto client = browser_.app().client();
    if (!client)
        co_return;
    // Copied out because the request itself is moved into the client below.
    const Uuid id = request.id;
    const auto service = request.service;
    const std::string path = request.path;
    std::optional<std::string> error;
    try {
        auto stream = co_await client->start(std::move(request));
        for (;;) {
            auto event = co_await stream.next();
            if (!event)
                break;
            const bool cancelled = co_await cancellationRequested();
            if (alive.expired() || cancelled || !current(token))
                co_return;
            auto& window = browser_;
            if (event->kind == EventKind::directoryContext) {
                const Location shown = window.tabSet().location();
                // A context counts only if it comes from a directory read of the very folder on
                // show; searches and other services are passed over.
                if (service != Service::directory || !shown.isFolder() ||
                    shown.folderPath() != path)
                    continue;
                std::string binding;
                try {
                    binding = FileSelection::destinationBinding(event->folderIdentity);
                } catch (const ServiceError&) {
                    // An identity that gives no binding costs just this event; the read goes on
                    // and the provisional context stays.
                    continue;
                }
                window.app().fileDrops().remember(path, event->folderDevice, binding);
                loadingFolderWritable_ = event->folderWritable;
                loadingFolderContext_ = FolderContext{path, binding};
                // With retained rows the new context waits in the loading fields until display()
                // shows the new rows, so the rows and their folder's identity change together.
                if (!retainingCachedListing_) {
                    window.pane().loadState().folderWritable = loadingFolderWritable_;
                    window.pane().loadState().folderContext = loadingFolderContext_;
                }
            } else if (event->kind == EventKind::batch && event->items) {
                // Acknowledged on receipt, so that the worker reads the next batch while this
                // one is ingested: the stream then holds at most that one, and the worker stays
                // within two batches of the store instead of waiting for every ingest.
                co_await client->acknowledge(id);
                if (alive.expired() || !current(token))
                    co_return;
                // Asked for with each batch, so rows arriving after a change of sort order or
                // hidden files follow the new setting.
                const auto [sort, hidden] = options();
                auto snapshot = co_await store->ingest(std::move(*event->items), sort, hidden);
                if (alive.expired())
                    co_return;
                // The store need not return a snapshot for a batch; the rows are then taken in
                // without a redraw.
                if (snapshot) {
                    display(*snapshot, token);
                    // display() has already reported the failure; the worker is told to stop,
                    // since further batches would have nowhere to go.
                    if (snapshot->failure) {
                        co_await client->cancel(id);
                        co_return;
                    }
                    // Once a large folder pages, details cycles during the read rewrite rows
                    // still being written and compete with the read itself: they wait for its
                    // end and then serve the rows on screen first.
                    if (snapshot->pageSource && current(token) && enrichment_ && !readingPaged_) {
                        // The flag makes the hold happen once per load; load() resets it and run()
                        // releases the hold.
                        readingPaged_ = true;
                        enrichment_->hold();
                    }
                }
                const bool stopped = co_await cancellationRequested();
                if (alive.expired())
                    co_return;
                if (!stopped && current(token) && enrichment_)
                    enrichment_->kick();
            } else if (event->kind == EventKind::warning) {
                const std::string text =
                    event->message.value_or(L("Some entries could not be read"));
                window.pane().loadState().statusNotice = text;
                window.pane().statusLine().label()->setText(qs(text));
            } else if (event->kind == EventKind::error) {
                // An error event does not leave the loop, so rows the worker still sends are taken
                // in as well.
                showLoadError(event->message.value_or(L("Folder unavailable")), token);
            }
        }
    } catch (...) {
        // A cancelled read is a normal end and shows no message.
        if (!isCancellation(std::current_exception()))
            error = listingErrorText(std::current_exception());
    }
    if (!error || alive.expired())
        co_return;
    const bool cancelled = co_await cancellationRequested();
    if (!alive.expired() && !cancelled && current(token))
        showLoadError(*error, token);
}

// The single way for a snapshot to reach the view, whether from a batch, the enrichment, a new
// sort order or the end of a load.
void BrowserListingController::display(const ListingSnapshot& snapshot, const Uuid& token) {
    // Results can arrive out of order. With revision 7 on show, 6 is dropped, while another 7 is
    // accepted, so the same contents can be shown again in a new order.
    if (!current(token) || snapshot.revision < revision_)
        return;
    auto& window = browser_;
    if (snapshot.failure) {
        if (enrichment_)
            enrichment_->cancel();
        showLoadError(*snapshot.failure, token);
        return;
    }
    // Retained rows give way only when the load has ended without an error; until then new
    // snapshots go no further than the store.
    if (retainingCachedListing_ && (window.pane().isLoading() || failure_))
        return;
    revision_ = snapshot.revision;
    const Location shown = window.tabSet().location();
    if (loadingFolderContext_ && shown.isFolder() &&
        shown.folderPath() == loadingFolderContext_->path) {
        window.pane().loadState().folderContext = loadingFolderContext_;
        window.pane().loadState().folderWritable = loadingFolderWritable_;
    }
    // The selection is cut down only once reading has ended: in a partial listing a selected file
    // may just not have arrived yet. Paged snapshots are left out of this check. A selected path
    // missing from the index is kept if the view can restore it inside an expanded folder.
    if (!window.pane().isLoading() && !snapshot.pageSource) {
        std::set<std::string> kept;
        for (const auto& path : window.pane().selection())
            if (snapshot.index.contains(path) ||
                window.pane().files()->canRestoreExpandedSelection(path, snapshot))
                kept.insert(path);
        window.pane().keepSelection(std::move(kept));
    }
    window.pane().files()->update(snapshot, window.pane().selection());
    window.pane().updateCountStatus();
    if (snapshot.count() > 0)
        window.pane().emptyState().hide();
    // Searches, failed loads, unfinished reads and locations other than folders are not remembered
    // from here.
    if (!window.pane().isLoading() && !failure_ && !window.pane().searchBar().visible() &&
        shown.isFolder())
        rememberListing(snapshot);
}

// Sets failure_, which run(), finish() and display() then consult, so an error reported by one
// consumer decides how the whole load ends.
void BrowserListingController::showLoadError(const std::string& message, const Uuid& token) {
    if (alive_.expired())
        return;
    std::string text = L(message);
    if (!current(token))
        return;
    auto& window = browser_;
    // Earlier rows are still visible, so the text says that they are a saved listing and not the
    // result of this read.
    if (retainingCachedListing_)
        text = L("Refresh failed · Showing saved listing\n") + text;
    failure_ = text;
    window.pane().loadState().statusNotice = text;
    window.pane().statusLine().label()->setText(qs(text));
    // The message replaces the list area only if there are no rows; otherwise the status line
    // alone carries it.
    if (window.pane().files()->rowCount() == 0) {
        window.pane().emptyState().showMessage(qs(L(message)));
    }
    window.pane().statusLine().spinner()->hide();
}

// Can be called repeatedly: the ids are taken out on the first call, so a second one finds none
// and sends nothing to the worker.
void BrowserListingController::cancel() {
    retainingCachedListing_ = false;
    if (enrichment_)
        enrichment_->cancel();
    enrichment_.reset();
    task_ = {};
    auto ids = std::exchange(requestIDs_, {});
    if (alive_.expired() || ids.empty())
        return;
    // A listing stopped while it is read stays as far as it got, and its order's index is built
    // for the snapshots that follow.
    if (model_ && browser_.pane().isLoading())
        Task::detach(browser_.mainThread().executor, [store = model_]() -> Awaitable<void> {
            co_await store->finishEnumeration();
        });
    // Detached because the worker must be told even if the window closes next. The task holds the
    // client and the ids itself and does not use the controller.
    if (auto client = browser_.app().client())
        Task::detach(browser_.mainThread().executor, [client, ids]() -> Awaitable<void> {
            for (const auto& id : ids)
                co_await client->cancel(id);
        });
}

// Sorts the rows already in the store without reading the folder again, then saves the
// application's state.
void BrowserListingController::resort() {
    if (alive_.expired())
        return;
    auto& window = browser_;
    // After a failed refresh the rows on show are not those of model_, which may hold a partial
    // read or none, so sorting it would replace them; the folder is read again instead.
    if (retainingCachedListing_ && failure_) {
        load();
        window.app().persist();
        return;
    }
    retainingCachedListing_ = false;
    const auto [sort, hidden] = options();
    window.pane().files()->setListOptions(sort, hidden);
    // Captured before the wait: if another load starts meanwhile, display() drops this result,
    // though the state is still saved.
    const Uuid token = window.pane().generation();
    auto store = model_;
    auto alive = alive_;
    Task::detach(window.mainThread().executor,
                 [this, alive, store, token, sort, hidden]() -> Awaitable<void> {
                     auto snapshot = co_await store->snapshot(sort, hidden);
                     if (alive.expired())
                         co_return;
                     display(snapshot, token);
                     browser_.app().persist();
                 });
}

// Keeps one listing per tab, at most cacheLimit in all, and gives up the one unused for longest
// when a new tab needs room.
void BrowserListingController::rememberListing(const ListingSnapshot& snapshot) {
    if (alive_.expired())
        return;
    auto& window = browser_;
    const auto& tab = window.tabSet().activeTab();
    // Paged or very long listings are not cached, and the tab's older entry goes too, as it would
    // show outdated rows on the next load.
    if (snapshot.pageSource || snapshot.count() > cachedRowLimit) {
        cache_.erase(tab.id);
        markCachedListingUsed(tab.id);
        return;
    }
    // Replacing a tab's own entry needs no room, so nothing is evicted then. Ids without an entry
    // are swept out first, so that the front of the order names a listing that really exists.
    if (!cache_.contains(tab.id) && cache_.size() >= cacheLimit) {
        std::erase_if(cacheOrder_, [this](const Uuid& id) { return !cache_.contains(id); });
        const Uuid victim = cacheOrder_.empty() ? cache_.begin()->first : cacheOrder_.front();
        cache_.erase(victim);
        std::erase(cacheOrder_, victim);
    }
    cache_[tab.id] = cachedListing(snapshot);
    markCachedListingUsed(tab.id);
}

// If the cache accepts the snapshot, load() finds it there. If it is paged or too long, it goes
// into keptForReload_ instead, which the next load uses up.
void BrowserListingController::keepThroughReload(const ListingSnapshot& snapshot) {
    rememberListing(snapshot);
    if (alive_.expired() || cache_.contains(browser_.tabSet().activeTab().id))
        return;
    keptForReload_ = cachedListing(snapshot);
}

// Does nothing while a load runs or when the list is not paged.
void BrowserListingController::keepPagedRowsThroughReload() {
    auto* files = browser_.pane().files();
    if (alive_.expired() || browser_.pane().isLoading() || !files->isPaged())
        return;
    // Just the id and the page source are filled in: the rows are reached through that source and
    // need not be copied.
    ListingSnapshot shown;
    shown.id = files->resident().displayedSnapshotID().value_or(Uuid::random());
    shown.pageSource = files->pagedRows().source();
    keepThroughReload(shown);
}

// Stores the sort order and hidden setting with the rows, as fits() compares both before the
// listing is used again.
BrowserListingController::CachedListing
BrowserListingController::cachedListing(const ListingSnapshot& snapshot) const {
    const auto& tab = browser_.tabSet().activeTab();
    const Location location = browser_.tabSet().location();
    CachedListing made{location,       snapshot,     tab.sort,
                       tab.showHidden, std::nullopt, browser_.pane().folderWritable()};
    // The identity is recorded only if the known context is for this same path; otherwise load()
    // would take another folder's identity for this one.
    if (browser_.pane().folderContext() && location.isFolder() &&
        browser_.pane().folderContext()->path == location.folderPath())
        made.folderIdentity = browser_.pane().folderContext()->identity;
    return made;
}

void BrowserListingController::markCachedListingUsed(const Uuid& tab) {
    // The order runs from least to most recently used. With A, B, C and A used again, A is removed
    // here and appended below, giving B, C, A.
    std::erase_if(cacheOrder_, [&](const Uuid& id) { return id == tab || !cache_.contains(id); });
    if (cache_.contains(tab))
        cacheOrder_.push_back(tab);
}

void BrowserListingController::forget(const Uuid& tab) {
    cache_.erase(tab);
    // With its entry gone, the tab is only swept out of the order and not appended again.
    markCachedListingUsed(tab);
}

} // namespace ferrowin
