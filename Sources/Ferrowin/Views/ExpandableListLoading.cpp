// The loading of opened folders, the publication of their rows, and what waits while a name is
// edited inline.

#include "Views/ExpandableList.hpp"

#include "Model/FailureText.hpp"
#include "Model/Localization.hpp"
#include "Model/ServiceError.hpp"
#include "Protocol/WorkerRequest.hpp"

#include <algorithm>
#include <numeric>

namespace ferrowin {

namespace {

std::string loadFailureText(const std::exception_ptr& error) {
    return failureText(error, "Cannot read this folder");
}

} // namespace

// Requests and the queue.

bool ExpandableList::requestChildren(const FileNodePtr& folder) {
    // Refusing a folder that is loaded, loading or queued lets callers ask repeatedly without
    // starting a second load. Symbolic links are refused even when their item is navigable.
    if (!expandable_ || !folder)
        return false;
    const auto item = folder->item();
    if (!item || !item->isNavigable() || (*item)->isSymlink)
        return false;
    const std::string path = (*item)->path;
    if (children_.loaded.contains(path) || children_.requests.contains(path) ||
        std::find(children_.queue.begin(), children_.queue.end(), path) != children_.queue.end())
        return false;
    // The sum covers what has been received so far, so several folders can start while it is below
    // the cap and exceed it together later. `take()` therefore applies the cap again to each
    // batch.
    const std::int64_t held =
        std::accumulate(children_.entryCounts.begin(), children_.entryCounts.end(), std::int64_t(0),
                        [](std::int64_t sum, const auto& entry) { return sum + entry.second; });
    if (held < entryLimit) {
        children_.nodes[path] = {FileNode::message(L("Loading…"))};
        children_.queue.push_back(path);
        pumpChildren();
        return true;
    }
    // At the cap the folder gets a message instead of a load. Marking it loaded makes later
    // requests return early, so it does not enter the queue while that mark stands.
    children_.nodes[path] = {
        FileNode::message(L("Open this folder to see its contents; expanded-list limit reached."))};
    children_.indexes[path] = {};
    children_.loaded.insert(path);
    reloadChildrenWhenReady(*folder);
    return true;
}

// A started load occupies an entry in `tasks` until `cleanUp()` erases it and calls this again.
// With six folders queued, four start and two wait; the first load to finish starts the fifth.
void ExpandableList::pumpChildren() {
    while (!children_.queue.empty() && children_.tasks.size() < concurrentLoads) {
        const std::string path = children_.queue.front();
        children_.queue.pop_front();
        startLoad(path);
    }
}

// One folder's load, run as a task. It holds the list weakly, so a running load does not by itself
// keep the list alive, and `request.id` tells it apart from a later load of the same folder.
// `startLoad()` fills the fields by position, so their order here must match the order there.
struct ExpandableList::ChildLoad {
    std::weak_ptr<ExpandableList> weak;
    std::string path;
    Uuid generation;
    WorkerRequest request;
    std::shared_ptr<ListingStore> store;
    FileSortOrder sort;
    bool hidden = false;
    std::shared_ptr<MetadataEnrichment> enrichment;
    std::shared_ptr<MetadataWorker> workers;
    asio::any_io_executor main;
    // Entries this load has taken so far, counted as received, before the store applies the sort
    // order and hidden choice.
    std::int64_t accepted = 0;

    // The list is gone, the context changed or the task was cancelled.
    Awaitable<bool> stale() const {
        // The list is locked only after the wait, so the generation compared is the one in force
        // when the caller resumes.
        const bool cancelled = co_await cancellationRequested();
        const auto self = weak.lock();
        co_return cancelled || !self || self->listGeneration_ != generation;
    }

    // Reads the worker's stream batch by batch: trim to the cap, ingest, publish, start the detail
    // work, acknowledge. `complete` and `failure` decide the ending; a load that became stale sets
    // neither and goes straight to `cleanUp()`.
    Awaitable<void> operator()() {
        if (weak.expired())
            co_return;
        bool complete = false;
        std::exception_ptr failure;
        try {
            auto stream = co_await workers->start(request);
            for (;;) {
                auto event = co_await stream.next();
                if (!event) {
                    // The end of the stream counts as complete here; `completed()` checks for
                    // staleness again before it publishes anything.
                    complete = true;
                    break;
                }
                const bool dropped = co_await stale();
                if (dropped)
                    break;
                if (event->kind == EventKind::error)
                    throw ServiceError(event->message.value_or("Cannot read this folder"));
                if (event->kind != EventKind::batch)
                    continue;
                // An empty or absent item list skips ingestion but is still acknowledged below.
                std::vector<FileItem> items = event->items.value_or(std::vector<FileItem>{});
                if (!items.empty()) {
                    const bool cut = take(items);
                    auto snapshot = co_await store->ingest(std::move(items), sort, hidden, false);
                    if (snapshot) {
                        if (const auto self = weak.lock())
                            co_await self->displayChildren(std::move(*snapshot), path, generation,
                                                           false);
                    }
                    // Ingesting and displaying both suspend, so the earlier staleness answer no
                    // longer holds and is asked for again before the enrichment is started.
                    const bool late = co_await stale();
                    if (!late)
                        enrichment->kick();
                    if (cut) {
                        // The rest of the batch is not acknowledged.
                        if (!late)
                            if (const auto self = weak.lock()) {
                                // Set before `completed()` runs, so that the final publication
                                // appends the row saying that the limit was reached. A cut load
                                // ends as complete, not as failed.
                                self->children_.limited.insert(path);
                                complete = true;
                            }
                        break;
                    }
                }
                co_await workers->acknowledge(request.id);
            }
        } catch (...) {
            // C++ does not allow `co_await` inside a handler, so the exception is kept and dealt
            // with after the block.
            failure = std::current_exception();
        }
        if (failure)
            co_await failed(failure);
        else if (complete)
            co_await completed();
        cleanUp();
    }

    // Takes what the cap allows of a batch into the count; true when it cut the batch.
    bool take(std::vector<FileItem>& items) {
        // The load's own count is left out of `others` because `accepted` already stands for it.
        // With 70,000 entries in other folders and 29,800 accepted, the allowance is 200: a batch
        // of 500 is resized to 200, `accepted` becomes 30,000 and the result is true. A batch that
        // fits exactly is not cut; only a further non-empty batch, with an allowance of 0, marks
        // the folder as limited.
        const auto self = weak.lock();
        std::int64_t others = 0;
        for (const auto& [folder, count] : self->children_.entryCounts)
            if (folder != path)
                others += count;
        // The lower bound of 0 matters because the value is converted to an unsigned size next,
        // where a negative number would become a huge allowance.
        const std::int64_t allowance = std::max<std::int64_t>(entryLimit - others - accepted, 0);
        const std::size_t taken = std::min(items.size(), std::size_t(allowance));
        const bool cut = taken < items.size();
        items.resize(taken);
        accepted += std::int64_t(taken);
        // Stored at once, so that other loads running at the same time see the reduced allowance
        // with their next batch.
        self->children_.entryCounts[path] = accepted;
        return cut;
    }

    // Publishes the final snapshot with the list's current sort order and hidden choice, not those
    // captured when the load began. Only this publication passes `complete` as true, and the
    // enrichment is told that its input has ended after the rows are out.
    Awaitable<void> completed() {
        const bool dropped = co_await stale();
        if (dropped)
            co_return;
        auto self = weak.lock();
        auto snapshot = co_await store->snapshot(self->listSort_, self->listHidden_, std::nullopt);
        co_await self->displayChildren(std::move(snapshot), path, generation, true);
        if (!enrichment->isCancelled())
            enrichment->finishInput();
    }

    // The enrichment is cancelled even when the load is stale, but the message is shown only when
    // it is not. The folder is marked loaded so that the next `requestChildren()` does not
    // immediately repeat the failing load.
    Awaitable<void> failed(std::exception_ptr error) {
        enrichment->cancel();
        const bool dropped = co_await stale();
        const auto self = weak.lock();
        if (!self)
            co_return;
        if (const auto entry = self->children_.enrichment.find(path);
            entry != self->children_.enrichment.end() && entry->second.first == request.id)
            self->children_.enrichment.erase(entry);
        if (dropped)
            co_return;
        const std::string description = loadFailureText(error);
        self->children_.loaded.insert(path);
        self->children_.errors[path] = description;
        self->showChildMessage(path, L(description) + L(" · Collapse and expand to retry"));
    }

    // Runs at the end of every load, whether it completed, failed or was dropped.
    void cleanUp() {
        // Harmless when the worker has already ended.
        Task::detach(main, [workers = workers, id = request.id]() -> Awaitable<void> {
            co_await workers->cancel(id);
        });
        const auto self = weak.lock();
        if (!self || self->listGeneration_ != generation)
            return;
        // A newer load may own the path by now, or cancellation may have removed the entry.
        // Without the id comparison this load would erase the newer one's task and free a slot
        // that is still in use.
        const auto running = self->children_.requests.find(path);
        if (running == self->children_.requests.end() || running->second != request.id)
            return;
        self->children_.requests.erase(running);
        self->children_.tasks.erase(path);
        self->pumpChildren();
        if (self->pendingScroll_)
            self->restoreOutlineScroll(self->scrollOrigin());
    }
};

// Registers the request and the enrichment under the same id before the task starts, because
// `failed()`, `cleanUp()` and the callbacks compare their id with those entries.
void ExpandableList::startLoad(const std::string& path) {
    const Uuid generation = listGeneration_;
    const FileSortOrder sort = listSort_;
    const bool hidden = listHidden_;
    WorkerRequest request = WorkerRequest::make(Service::directory, path);
    request.basicMetadata = true;
    const Uuid id = request.id;
    children_.requests[path] = id;
    // The new load has a store of its own. A higher revision remembered from an earlier store
    // would make `displayChildren()` refuse this one's snapshots.
    children_.publishedRevision.erase(path);
    children_.publishedID.erase(path);
    auto store =
        std::make_shared<ListingStore>(services_.background, std::nullopt, std::nullopt,
                                       std::nullopt, childJournalRotationBytes, *services_.clock);
    // The enrichment is owned by the list and owns its callbacks, so they hold the list weakly; a
    // strong pointer would form a cycle.
    const std::weak_ptr<ExpandableList> weak = weak_from_this();
    // The callbacks act only while this load's enrichment is the folder's.
    const auto current = [weak, path, id, generation]() -> std::shared_ptr<ExpandableList> {
        auto self = weak.lock();
        if (!self || self->listGeneration_ != generation)
            return nullptr;
        const auto entry = self->children_.enrichment.find(path);
        return entry != self->children_.enrichment.end() && entry->second.first == id ? self
                                                                                      : nullptr;
    };
    MetadataEnrichment::Callbacks callbacks;
    // Reads the list's options at each call, so a changed sort order is picked up; the captured
    // values serve only when the list is gone.
    callbacks.options = [weak, sort, hidden] {
        const auto self = weak.lock();
        return self ? std::pair{self->listSort_, self->listHidden_} : std::pair{sort, hidden};
    };
    callbacks.publish = [current, main = services_.main, path,
                         generation](const ListingSnapshot& snapshot) {
        if (!current())
            return;
        std::weak_ptr<ExpandableList> held = current();
        // The snapshot is copied into the task, since the callback's reference need not last until
        // it runs. `displayChildren()` checks the generation again by then.
        Task::detach(main, [held, snapshot, path, generation]() -> Awaitable<void> {
            if (const auto self = held.lock())
                co_await self->displayChildren(snapshot, path, generation, false);
        });
    };
    callbacks.warning = [current, path](const std::string& message) {
        const auto self = current();
        if (!self)
            return;
        // Recording the message also makes later publications take the full rebuild in
        // `displayChildren()`, which appends the warning row again after replacing the rows.
        self->children_.errors[path] = message;
        self->appendChildMetadataWarning(message, path);
        if (const auto folder = self->node(path))
            self->withUpdating([&] {
                self->reloadChildrenWhenReady(*folder);
                self->restoreHostSelection();
            });
    };
    // Compares only the id and not the generation, so the entry is also removed after the list has
    // moved on, while a newer load's entry stays.
    callbacks.finished = [weak, path, id] {
        const auto self = weak.lock();
        if (!self)
            return;
        if (const auto entry = self->children_.enrichment.find(path);
            entry != self->children_.enrichment.end() && entry->second.first == id)
            self->children_.enrichment.erase(entry);
    };
    auto enrichment =
        std::make_shared<MetadataEnrichment>(services_.main, store, services_.workers,
                                             services_.metadataScheduler, std::move(callbacks));
    children_.enrichment[path] = {id, enrichment};
    ChildLoad load{weak, path,   generation, std::move(request), std::move(store),
                   sort, hidden, enrichment, services_.workers,  services_.main};
    children_.tasks[path] = Task::start(services_.main, std::move(load));
}

// Replaces all rows of the folder by one message. The empty index leaves no old rows for a later
// build to reuse, and the count of 0 gives the folder's share of the cap back to the others. If
// the folder has no node at present, only the state changes.
void ExpandableList::showChildMessage(const std::string& path, const std::string& text) {
    children_.nodes[path] = {FileNode::message(text)};
    children_.indexes[path] = {};
    children_.entryCounts[path] = 0;
    if (const auto folder = node(path))
        reloadChildrenWhenReady(*folder);
}

// Stops queued folders, running loads and detail work, but leaves published rows and their counts
// alone. With `requests` emptied, a load that still reaches `cleanUp()` finds no entry and does
// not pump the queue.
void ExpandableList::cancelChildLoading() {
    for (auto& [path, entry] : children_.enrichment)
        entry.second->cancel();
    children_.enrichment.clear();
    children_.tasks.clear();
    children_.queue.clear();
    // The ids are copied out because the map is cleared before the detached task uses them; that
    // task needs the workers, not the list.
    std::vector<Uuid> requests;
    for (const auto& [path, id] : children_.requests)
        requests.push_back(id);
    children_.requests.clear();
    if (requests.empty())
        return;
    Task::detach(services_.main, [workers = services_.workers, requests]() -> Awaitable<void> {
        for (const auto& id : requests)
            co_await workers->cancel(id);
    });
}

void ExpandableList::markChildLoadingStopped() {
    // Collected first, since `cancelChildLoading()` empties both the queue and the requests. A
    // folder whose listing had finished and only lacked details is not among them and keeps its
    // rows.
    std::set<std::string> unfinished(children_.queue.begin(), children_.queue.end());
    for (const auto& [path, id] : children_.requests)
        unfinished.insert(path);
    cancelChildLoading();
    for (const auto& path : unfinished) {
        children_.errors[path] = L("Loading stopped");
        children_.loaded.insert(path);
        showChildMessage(path, L("Loading stopped · Collapse and expand to retry"));
    }
}

// Publication.

Awaitable<void> ExpandableList::displayChildren(ListingSnapshot snapshot, std::string path,
                                                Uuid token, bool complete) {
    // Held while the nodes_ are built: the list must outlive this call.
    const auto self = shared_from_this();
    // While a name is being edited the snapshot is held back here, and `inlineEditingEnded()`
    // passes it through this method again.
    if (token != listGeneration_ || postponeChildDisplay(snapshot, path, token, complete))
        co_return;
    const bool cancelled = co_await cancellationRequested();
    if (cancelled || token != listGeneration_)
        co_return;
    // Done before the revision check: if the enrichment has already published something newer, the
    // final snapshot is refused but the folder still counts as loaded.
    if (complete)
        children_.loaded.insert(path);
    // With revision 7 on show, 6 is refused while 7 and 8 pass. Equal revisions are let through
    // because the final snapshot may be the one already shown.
    const auto admitted = [&] {
        const auto shown = children_.publishedRevision.find(path);
        return shown == children_.publishedRevision.end() || snapshot.revision >= shown->second;
    };
    if (!admitted())
        co_return;

    // The cheap path writes changed details into the existing nodes. Limited folders and those
    // with errors are excluded because they carry extra message rows that are not in the snapshot.
    const auto previous = children_.publishedID.find(path);
    const auto rows = children_.nodes.find(path);
    if (flags_->mode == ViewMode::list && expandable_ && !children_.limited.contains(path) &&
        !children_.errors.contains(path) && rows != children_.nodes.end() &&
        updateListNodes(snapshot,
                        previous == children_.publishedID.end()
                            ? std::nullopt
                            : std::optional<Uuid>(previous->second),
                        rows->second)) {
        withUpdating([&] {
            // Copied before the assignment below, because `previous` refers to the entry being
            // overwritten; read afterwards it would equal the new id and no row would be
            // refreshed.
            const std::optional<Uuid> old = previous == children_.publishedID.end()
                                                ? std::nullopt
                                                : std::optional<Uuid>(previous->second);
            children_.publishedID[path] = snapshot.id;
            children_.publishedRevision[path] = snapshot.revision;
            if (old != snapshot.id) {
                children_.metadataRevision = Uuid::random();
                const std::set<std::int64_t> changed(snapshot.changedIndices->begin(),
                                                     snapshot.changedIndices->end());
                if (const auto folder = node(path))
                    model_->refreshRows(folder.get(), [&](const FileNode& row) {
                        const auto at = snapshot.index.position(row.path());
                        return at && changed.contains(*at);
                    });
            }
            restoreHostSelection();
            finishDeferredOutlineActions();
            tellChildSnapshotChanged();
        });
        co_return;
    }

    // The index is copied, not moved out, so the rows on show keep theirs if the build fails or
    // its result is dropped.
    FileNodeIndex reuse;
    if (const auto found = children_.indexes.find(path); found != children_.indexes.end())
        reuse = found->second;
    PreparedOutlineNodes prepared;
    try {
        auto built = co_await nodeBuilder_->prepare(snapshot.items, std::move(reuse));
        prepared = std::move(built);
    } catch (...) {
        co_return;
    }
    // The build suspended this call, so everything is checked again. If revision 9 was published
    // while 8 was being built, 8 is dropped here.
    const bool late = co_await cancellationRequested();
    if (late || token != listGeneration_ || !admitted())
        co_return;
    const FileNodePtr folder = node(path);
    // Editing may have begun during the build. The built nodes are then discarded and the snapshot
    // is held for later.
    if (!folder || !expandable_ || postponeChildDisplay(snapshot, path, token, complete))
        co_return;
    // The scroll origin is read before the rows change and restored after folders are reopened.
    // The message rows must be appended before the reload, which brings the model in line with the
    // finished list.
    withUpdating([&] {
        const QPoint origin = scrollOrigin();
        auto& shown = children_.nodes[path];
        shown = std::move(prepared.nodes);
        children_.metadataRevision = Uuid::random();
        children_.indexes[path] = std::move(prepared.index);
        children_.publishedRevision[path] = snapshot.revision;
        children_.publishedID[path] = snapshot.id;
        if (children_.limited.contains(path))
            shown.push_back(FileNode::message(
                L("Open this folder for all items; expanded-list limit reached.")));
        if (const auto error = children_.errors.find(path); error != children_.errors.end())
            appendChildMetadataWarning(error->second, path);
        reloadChildrenWhenReady(*folder);
        restoreExpansion();
        restoreHostSelection();
        restoreOutlineScroll(origin);
        finishDeferredOutlineActions();
        tellChildSnapshotChanged();
    });
}

void ExpandableList::appendChildMetadataWarning(const std::string& message,
                                                const std::string& path) {
    const std::string suffix = L(" · Collapse and expand to retry details");
    auto& rows = children_.nodes[path];
    // Removes an earlier details warning so that repeated warnings do not pile up. Item rows and
    // messages with another ending, such as the limit notice, stay.
    std::erase_if(rows, [&](const FileNodePtr& row) {
        if (row->hasItem())
            return false;
        const auto text = row->message();
        return text && text->ends_with(suffix);
    });
    rows.push_back(FileNode::message(L(message) + suffix));
}

// Held back while a name is edited.

bool ExpandableList::hostIsEditingName() const {
    const auto host = host_.lock();
    return host && host->isEditingName();
}

void ExpandableList::restoreHostSelection() {
    if (const auto host = host_.lock())
        host->restoreVisibleSelection();
}

void ExpandableList::tellChildSnapshotChanged() {
    if (const auto host = host_.lock())
        host->childSnapshotDidChange();
}

// The folder's rows in `children_` have already changed by now; only the model's update waits. The
// path is held instead of the node, so the node is looked up afresh when editing ends.
void ExpandableList::reloadChildrenWhenReady(const FileNode& folder) {
    if (hostIsEditingName())
        held_.holdReload(folder.path(), listGeneration_);
    else
        model_->sync(&folder);
}

// True means the snapshot has been taken into keeping and the caller must not publish it.
bool ExpandableList::postponeChildDisplay(const ListingSnapshot& snapshot, const std::string& path,
                                          Uuid token, bool complete) {
    if (!hostIsEditingName())
        return false;
    held_.holdListing(path, snapshot, token, complete, listGeneration_);
    return true;
}

// Held listings go first, each through the full checks of `displayChildren()`, then the folders
// that only needed a reload. The list is locked anew for each one, so it can go away between them,
// and a folder without a node is skipped.
void ExpandableList::inlineEditingEnded() {
    auto held = held_.take(listGeneration_);
    if (!held)
        return;
    std::weak_ptr<ExpandableList> weak = weak_from_this();
    Task::detach(services_.main,
                 [weak, listings = std::move(held->listings),
                  reloads = std::move(held->reloads)]() -> Awaitable<void> {
                     for (const auto& [path, kept] : listings) {
                         const auto self = weak.lock();
                         if (!self)
                             co_return;
                         co_await self->displayChildren(kept.snapshot, path, kept.token,
                                                        kept.complete);
                     }
                     const auto self = weak.lock();
                     if (!self)
                         co_return;
                     for (const auto& path : reloads)
                         if (const auto folder = self->node(path))
                             self->model_->sync(folder.get());
                     self->restoreHostSelection();
                 });
}

} // namespace ferrowin
