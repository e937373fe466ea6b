#include "App/BrowserListingController.hpp"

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
    return app.backgroundExecutor() ? app.backgroundExecutor() : app.mainExecutor();
}

} // namespace

// What one load captured when it started.
struct BrowserListingController::LoadPlan {
    std::vector<WorkerRequest> requests;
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

BrowserListingController::BrowserListingController(BrowserWindow& browser)
    : browser_(browser), alive_(browser.weak()),
      model_(std::make_shared<ListingStore>(storeExecutor(browser.app_), std::nullopt, std::nullopt,
                                            std::nullopt, journalRotationBytes,
                                            *browser.main_.clock)) {}

BrowserListingController::~BrowserListingController() {
    if (enrichment_)
        enrichment_->cancel();
}

bool BrowserListingController::current(const Uuid& token) const {
    return !alive_.expired() && browser_.generation_ == token;
}

std::pair<FileSortOrder, bool> BrowserListingController::options() const {
    if (alive_.expired())
        return {FileSortOrder{}, false};
    return {browser_.activeTab().sort, browser_.activeTab().showHidden};
}

std::optional<BrowserListingController::CachedListing> BrowserListingController::cachedFor() const {
    const auto& tab = browser_.activeTab();
    const auto found = cache_.find(tab.id);
    if (found == cache_.end() || browser_.searchVisible_)
        return std::nullopt;
    const auto& cached = found->second;
    if (!(cached.location == browser_.location()) || !(cached.sort == tab.sort) ||
        cached.hidden != tab.showHidden)
        return std::nullopt;
    return cached;
}

std::vector<WorkerRequest> BrowserListingController::requests(const Location& location,
                                                              bool searching) const {
    std::vector<WorkerRequest> made;
    if (searching) {
        const std::string path =
            location.isFolder() ? location.folderPath() : platform::homeFolder();
        const auto& search = browser_.search_;
        made.push_back(WorkerRequest::make("spotlight", path));
        if (!search.everywhere && !search.contents)
            made.push_back(WorkerRequest::make("search", path));
        for (auto& request : made)
            request.search = search;
    } else if (location.isFolder()) {
        made.push_back(WorkerRequest::make("directory", location.folderPath()));
    } else {
        const char* service = location.kind() == Location::Kind::recent  ? "recent"
                              : location.kind() == Location::Kind::trash ? "trash"
                                                                         : "volumes";
        made.push_back(WorkerRequest::make(service, ""));
    }
    for (auto& request : made)
        if (request.serviceKind() != Service::volumes)
            request.basicMetadata = true;
    return made;
}

void BrowserListingController::load() {
    if (alive_.expired())
        return;
    auto& window = browser_;
    window.cancelLoading();
    const Uuid token = window.generation_ = Uuid::random();

    if (window.searchVisible_ && !window.search_.query.empty()) {
        const auto& search = window.search_;
        const auto& minimum = search.minimumSizeBytes;
        const auto& maximum = search.maximumSizeBytes;
        std::optional<std::string> invalid;
        if ((minimum && *minimum < 0) || (maximum && *maximum < 0) ||
            (minimum && maximum && *maximum < *minimum))
            invalid = "Invalid file size range";
        else if (!SearchMatching::validFileExtension(search))
            invalid = "Enter one valid file extension";
        if (invalid) {
            window.isLoading_ = false;
            window.stopLoadingButton_->hide();
            window.spinner_->hide();
            window.status_->setText(qs(L(*invalid)));
            return;
        }
    }

    window.isLoading_ = true;
    window.stopLoadingButton_->show();
    failure_.reset();
    window.statusNotice_.reset();

    const auto cached = cachedFor();
    const Location location = window.location();
    const auto rememberedWritable = window.folderWritable_;
    const auto rememberedContext = window.folderContext_;
    window.folderWritable_.reset();
    window.folderContext_.reset();
    loadingFolderWritable_.reset();
    loadingFolderContext_.reset();
    if (location.isFolder()) {
        if (cached && cached->folderIdentity) {
            window.folderContext_ = FolderContext{location.folderPath(), *cached->folderIdentity};
            window.folderWritable_ = cached->folderWritable;
        } else if (rememberedContext && rememberedContext->path == location.folderPath()) {
            window.folderContext_ = rememberedContext;
            window.folderWritable_ = rememberedWritable;
        }
    }

    model_ = std::make_shared<ListingStore>(
        storeExecutor(window.app_),
        cached ? std::optional<ListingSnapshot>(cached->snapshot) : std::nullopt,
        window.pagingThreshold_, window.listingTemporaryDirectory_, journalRotationBytes,
        *window.main_.clock);
    revision_ = 0;
    readingPaged_ = false;

    enrichment_.reset();
    if (auto client = window.app_.client()) {
        MetadataEnrichment::Callbacks callbacks;
        auto alive = alive_;
        callbacks.preferredPaths = [this, alive] {
            return alive.expired() ? std::vector<std::string>{}
                                   : browser_.files_->thumbnailMetadataPaths();
        };
        callbacks.options = [this, alive] {
            return alive.expired() ? std::pair{FileSortOrder{}, false} : options();
        };
        callbacks.publish = [this, alive, token](const ListingSnapshot& snapshot) {
            if (!alive.expired())
                display(snapshot, token);
        };
        callbacks.warning = [this, alive, token](const std::string& message) {
            if (alive.expired() || !current(token) || failure_)
                return;
            browser_.statusNotice_ = message;
            browser_.status_->setText(qs(statusLine(message)));
        };
        enrichment_ = std::make_shared<MetadataEnrichment>(
            window.main_.executor, model_, std::make_shared<ClientMetadataWorker>(client),
            window.app_.metadataScheduler(), std::move(callbacks));
    }

    auto& tab = window.activeTab();
    const NavigationEntry entry = tab.history.current();
    window.files_->setListContext(tab.id, location,
                                  tab.expandedFolders.value_or(std::set<std::string>{}));
    // A reload of the location whose path the user is typing leaves the typing alone.
    if (!window.locationBar_->field()->hasFocus() || !(window.locationBar_->location() == location))
        window.locationBar_->update(location);
    window.sidebar_->select(location);
    window.setWindowTitle(qs(tab.displayName()));
    window.updateToolbar();
    window.rebuildTabs();
    window.applyPreferences();
    window.emptyLabel_->clear();
    window.emptyLabel_->hide();
    window.everywhereButton_->hide();

    if (!cached) {
        window.files_->update(ListingSnapshot::empty(), window.currentSelection());
    } else {
        retainingCachedListing_ = true;
        markCachedListingUsed(tab.id);
        window.files_->update(cached->snapshot, window.currentSelection());
        window.files_->restoreScroll(entry.scroll);
    }

    window.spinner_->show();
    window.status_->setText(qs(L(window.searchVisible_ ? "Searching…" : "Loading…")));

    auto plan = std::make_shared<LoadPlan>();
    plan->searching = window.searchVisible_ && !window.search_.query.empty();
    plan->requests = requests(location, plan->searching);
    plan->store = model_;
    plan->token = token;
    plan->cached = cached;
    plan->entry = entry;
    plan->location = location;
    plan->search = window.search_;
    requestIDs_.clear();
    for (const auto& request : plan->requests)
        requestIDs_.push_back(request.id);
    task_ = Task::start(window.main_.executor, LoadRun{this, alive_, plan});
}

Awaitable<void> BrowserListingController::run(AliveToken alive, std::shared_ptr<LoadPlan> plan) {
    for (const auto& request : plan->requests)
        plan->children.push_back(Task::start(
            browser_.main_.executor, Consume{this, alive, request, plan->store, plan->token}));
    try {
        for (const auto& child : plan->children)
            co_await child.join();
    } catch (...) {
        // A child ends on its own; a cancelled wait here stops the load below.
    }
    const bool stopped = co_await cancellationRequested();
    if (alive.expired() || stopped || !current(plan->token))
        co_return;
    if (enrichment_) {
        if (failure_) {
            enrichment_->cancel();
        } else if (!enrichment_->isCancelled()) {
            enrichment_->release();
            enrichment_->finishInput();
        }
    }
    co_await plan->store->finishEnumeration();
    if (alive.expired())
        co_return;
    const auto [sort, hidden] = options();
    std::optional<ListingSnapshot> comparing;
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
    const double scroll =
        retainingCachedListing_ ? window.files_->visibleScrollOrigin().y() : plan.entry.scroll;
    window.isLoading_ = false;
    window.stopLoadingButton_->hide();
    if (!(retainingCachedListing_ && failure_)) {
        display(snapshot, plan.token);
        retainingCachedListing_ = false;
    }
    window.spinner_->hide();
    if (failure_) {
        window.status_->setText(qs(statusLine(*failure_)));
        return;
    }
    if (!plan.searching)
        window.observation().start(plan.location);
    const bool renaming = window.pendingSelection_.has_value();
    if (renaming) {
        const std::string path = *std::exchange(window.pendingSelection_, std::nullopt);
        window.storedSelection_ = {path};
        window.files_->update(snapshot, window.currentSelection());
        window.files_->reveal(path);
        // What an operation just created is named in place.
        window.files_->renameController().editName(path);
    } else {
        window.files_->restoreScroll(scroll);
    }
    if (auto reveal = std::exchange(window.revealSelection_, std::nullopt))
        window.files_->reveal(*reveal);
    if (snapshot.count() == 0) {
        window.emptyLabel_->show();
        if (window.emptyLabel_->text().isEmpty())
            window.emptyLabel_->setText(
                qs(L(plan.searching ? "No results in this location" : "This folder is empty")));
        window.everywhereButton_->setVisible(plan.searching && !plan.search.everywhere);
    }
    if (window.focusSearchResultsWhenReady_) {
        window.focusSearchResultsWhenReady_ = false;
        window.focusFirstResult(snapshot.pageSource);
        window.files_->focus();
    } else if (!renaming && !window.textFieldBeingEdited()) {
        window.files_->focus();
    }
}

Awaitable<void> BrowserListingController::consume(WorkerRequest request,
                                                  std::shared_ptr<ListingStore> store, Uuid token) {
    auto alive = alive_;
    if (alive.expired())
        co_return;
    auto client = browser_.app_.client();
    if (!client)
        co_return;
    const Uuid id = request.id;
    const auto service = request.serviceKind();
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
            if (event->kind == "directory-context") {
                const Location shown = window.location();
                if (service != Service::directory || !shown.isFolder() ||
                    shown.folderPath() != path)
                    continue;
                std::string binding;
                try {
                    binding = FileSelection::destinationBinding(event->folderIdentity);
                } catch (const ServiceError&) {
                    continue;
                }
                window.app().fileDrops().remember(path, event->folderDevice, binding);
                loadingFolderWritable_ = event->folderWritable;
                loadingFolderContext_ = FolderContext{path, binding};
                if (!retainingCachedListing_) {
                    window.folderWritable_ = loadingFolderWritable_;
                    window.folderContext_ = loadingFolderContext_;
                }
            } else if (event->kind == "batch" && event->items) {
                // Acknowledged on receipt, so that the worker reads the next batch while this
                // one is ingested: the stream then holds at most that one, and the worker stays
                // within two batches of the store instead of waiting for every ingest.
                co_await client->acknowledge(id);
                if (alive.expired() || !current(token))
                    co_return;
                const auto [sort, hidden] = options();
                auto snapshot = co_await store->ingest(std::move(*event->items), sort, hidden);
                if (alive.expired())
                    co_return;
                if (snapshot) {
                    display(*snapshot, token);
                    if (snapshot->failure) {
                        co_await client->cancel(id);
                        co_return;
                    }
                    // Once a large folder pages, details cycles during the read rewrite rows
                    // still being written and compete with the read itself: they wait for its
                    // end and then serve the rows on screen first.
                    if (snapshot->pageSource && current(token) && enrichment_ && !readingPaged_) {
                        readingPaged_ = true;
                        enrichment_->hold();
                    }
                }
                const bool stopped = co_await cancellationRequested();
                if (alive.expired())
                    co_return;
                if (!stopped && current(token) && enrichment_)
                    enrichment_->kick();
            } else if (event->kind == "warning") {
                const std::string text =
                    event->message.value_or(L("Some entries could not be read"));
                window.statusNotice_ = text;
                window.status_->setText(qs(text));
            } else if (event->kind == "error") {
                showLoadError(event->message.value_or(L("Folder unavailable")), token);
            }
        }
    } catch (...) {
        if (!isCancellation(std::current_exception()))
            error = listingErrorText(std::current_exception());
    }
    if (!error || alive.expired())
        co_return;
    const bool cancelled = co_await cancellationRequested();
    if (!alive.expired() && !cancelled && current(token))
        showLoadError(*error, token);
}

void BrowserListingController::display(const ListingSnapshot& snapshot, const Uuid& token) {
    if (!current(token) || snapshot.revision < revision_)
        return;
    auto& window = browser_;
    if (snapshot.failure) {
        if (enrichment_)
            enrichment_->cancel();
        showLoadError(*snapshot.failure, token);
        return;
    }
    if (retainingCachedListing_ && (window.isLoading_ || failure_))
        return;
    revision_ = snapshot.revision;
    const Location shown = window.location();
    if (loadingFolderContext_ && shown.isFolder() &&
        shown.folderPath() == loadingFolderContext_->path) {
        window.folderContext_ = loadingFolderContext_;
        window.folderWritable_ = loadingFolderWritable_;
    }
    if (!window.isLoading_ && !snapshot.pageSource) {
        std::set<std::string> kept;
        for (const auto& path : window.currentSelection())
            if (snapshot.index.contains(path) ||
                window.files_->canRestoreExpandedSelection(path, snapshot))
                kept.insert(path);
        window.storedSelection_ = std::move(kept);
    }
    window.files_->update(snapshot, window.currentSelection());
    window.updateCountStatus();
    if (snapshot.count() > 0) {
        window.emptyLabel_->hide();
        window.everywhereButton_->hide();
    }
    if (!window.isLoading_ && !failure_ && !window.searchVisible_ && shown.isFolder())
        rememberListing(snapshot);
}

void BrowserListingController::showLoadError(const std::string& message, const Uuid& token) {
    if (alive_.expired())
        return;
    std::string text = L(message);
    if (!current(token))
        return;
    auto& window = browser_;
    if (retainingCachedListing_)
        text = L("Refresh failed · Showing saved listing\n") + text;
    failure_ = text;
    window.statusNotice_ = text;
    window.status_->setText(qs(text));
    if (window.files_->rowCount() == 0) {
        window.emptyLabel_->setText(qs(L(message)));
        window.emptyLabel_->show();
    }
    window.spinner_->hide();
}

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
    if (model_ && browser_.isLoading_)
        Task::detach(browser_.main_.executor, [store = model_]() -> Awaitable<void> {
            co_await store->finishEnumeration();
        });
    if (auto client = browser_.app_.client())
        Task::detach(browser_.main_.executor, [client, ids]() -> Awaitable<void> {
            for (const auto& id : ids)
                co_await client->cancel(id);
        });
}

void BrowserListingController::resort() {
    if (alive_.expired())
        return;
    auto& window = browser_;
    if (retainingCachedListing_ && failure_) {
        load();
        window.app_.persist();
        return;
    }
    retainingCachedListing_ = false;
    const auto [sort, hidden] = options();
    window.files_->setListOptions(sort, hidden);
    const Uuid token = window.generation_;
    auto store = model_;
    auto alive = alive_;
    Task::detach(window.main_.executor,
                 [this, alive, store, token, sort, hidden]() -> Awaitable<void> {
                     auto snapshot = co_await store->snapshot(sort, hidden);
                     if (alive.expired())
                         co_return;
                     display(snapshot, token);
                     browser_.app_.persist();
                 });
}

void BrowserListingController::rememberListing(const ListingSnapshot& snapshot) {
    if (alive_.expired())
        return;
    auto& window = browser_;
    const auto& tab = window.activeTab();
    if (snapshot.pageSource || snapshot.count() > cachedRowLimit) {
        cache_.erase(tab.id);
        markCachedListingUsed(tab.id);
        return;
    }
    if (!cache_.contains(tab.id) && cache_.size() >= cacheLimit) {
        std::erase_if(cacheOrder_, [this](const Uuid& id) { return !cache_.contains(id); });
        const Uuid victim = cacheOrder_.empty() ? cache_.begin()->first : cacheOrder_.front();
        cache_.erase(victim);
        std::erase(cacheOrder_, victim);
    }
    const Location location = window.location();
    CachedListing entry{location,       snapshot,     tab.sort,
                        tab.showHidden, std::nullopt, window.folderWritable_};
    if (window.folderContext_ && location.isFolder() &&
        window.folderContext_->path == location.folderPath())
        entry.folderIdentity = window.folderContext_->identity;
    cache_[tab.id] = std::move(entry);
    markCachedListingUsed(tab.id);
}

void BrowserListingController::markCachedListingUsed(const Uuid& tab) {
    std::erase_if(cacheOrder_, [&](const Uuid& id) { return id == tab || !cache_.contains(id); });
    if (cache_.contains(tab))
        cacheOrder_.push_back(tab);
}

void BrowserListingController::forget(const Uuid& tab) {
    cache_.erase(tab);
    markCachedListingUsed(tab);
}

} // namespace ferrowin
