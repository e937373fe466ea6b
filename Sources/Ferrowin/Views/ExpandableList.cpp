/*
 * Keeps an outline of files in which folders open in place, and joins the Qt tree, its model and
 * the loaded nodes. Top-level rows are built by a task and put in place by applyRootNodes; the
 * rows inside folders are looked up by path in children_. Expanding and collapsing come in through
 * the tree's signals and update expandedPaths_, which later rebuilds use to open the same folders
 * again. Fresh values of renderID_ and listGeneration_ make results that arrive late fall away.
 * The flags object, which may be shared through the services, tells when the list changes itself
 * and when it needs a reload.
 */
#include "Views/ExpandableList.hpp"

#include "Listing/ListingPageSource.hpp"
#include "Model/Localization.hpp"
#include "Model/PathText.hpp"
#include "Text/ItemOrder.hpp"

#include <QHeaderView>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace ferrowin {

// Compares whole path components: "/a/b/c" is below "/a/b" because the character at index 4 is a
// slash, while "/a/bc" is not. The root needs its own case, as its path already ends in the slash.
bool isAtOrBelow(const std::string& path, const std::string& folder) {
    if (path == folder)
        return true;
    if (folder == "/")
        return path.starts_with('/');
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

std::shared_ptr<ExpandableList> ExpandableList::create(Services services, QWidget* parent) {
    return std::make_shared<ExpandableList>(std::move(services), parent);
}

ExpandableList::ExpandableList(Services services, QWidget* parent)
    : services_(std::move(services)),
      flags_(services_.flags ? services_.flags : std::make_shared<ListPresentationFlags>()),
      outline_(new FileOutline(parent)) {
    nodeBuilder_ = std::make_shared<OutlineNodeBuilder>(services_.background);
    OutlineModel::Source source;
    source.children = [this](const FileNode* node) -> const std::vector<FileNodePtr>& {
        return childrenOf(node);
    };
    source.expandable = [this](const FileNode& node) { return isExpandable(node); };
    source.pagedItem = [this](std::int64_t row) -> std::optional<FileItem> {
        const auto host = host_.lock();
        return host ? host->pagedItem(row) : std::nullopt;
    };
    model_ = new OutlineModel(std::move(source), outline_);
    outline_->setModel(model_);
    QHeaderView* header = outline_->header();
    QObject::connect(header, &QHeaderView::sectionMoved, outline_, [this, header] {
        // Moves the file area makes itself are not reported.
        const auto host = host_.lock();
        if (!host || flags_->updating)
            return;
        std::vector<std::string> keys;
        // Walking by visual position gives the keys in the order on screen; hidden columns are
        // left out.
        for (int visual = 0; visual < header->count(); ++visual) {
            const int logical = header->logicalIndex(visual);
            if (!header->isSectionHidden(logical))
                keys.push_back(model_->columnKey(logical));
        }
        host->columnsChanged(keys);
    });
    QObject::connect(outline_, &QTreeView::expanded, outline_, [this](const QModelIndex& index) {
        FileNode* raw = OutlineModel::nodeOf(index);
        if (!raw)
            return;
        // The index yields only a raw pointer, while shouldExpand needs the shared one, so it is
        // looked up among the parent's rows.
        FileNodePtr held;
        for (const auto& row : model_->rowsOf(OutlineModel::nodeOf(index.parent())))
            if (row.get() == raw)
                held = row;
        // A refused folder closes again at once. The flag keeps the collapsed handler from
        // treating this as the user's doing and dropping state.
        if (held && !shouldExpand(held)) {
            collapsingItself_ = true;
            outline_->collapse(index);
            collapsingItself_ = false;
        }
    });
    QObject::connect(outline_, &QTreeView::collapsed, outline_, [this](const QModelIndex& index) {
        if (collapsingItself_)
            return;
        if (const FileNode* node = OutlineModel::nodeOf(index))
            didCollapse(*node);
    });
}

ExpandableList::~ExpandableList() {
    // Without a parent widget the outline is the list's own.
    if (outline_ && !outline_->parent())
        delete outline_.data();
    for (auto& [path, entry] : children_.enrichment)
        entry.second->cancel();
    // The coroutine can outlive the list, so it captures the workers and the id, not this.
    for (const auto& [path, id] : children_.requests)
        Task::detach(services_.main, [workers = services_.workers, id = id]() -> Awaitable<void> {
            co_await workers->cancel(id);
        });
}

const std::vector<FileNodePtr>& ExpandableList::childrenOf(const FileNode* node) const {
    // The result is a reference, so "no rows" needs a vector that outlives the call.
    static const std::vector<FileNodePtr> noChildNodes;
    if (flags_->discardedOutlinePresentation)
        return noChildNodes;
    // Null stands for the invisible top level, as in the model's calls.
    if (!node)
        return rootNodes_;
    if (!node->mayHaveChildren() || !node->hasItem())
        return noChildNodes;
    const auto found = children_.nodes.find(node->path());
    return found == children_.nodes.end() ? noChildNodes : found->second;
}

bool ExpandableList::isExpandable(const FileNode& node) const {
    const auto item = node.item();
    if (!item || !expandable_ || !item->isNavigable() || (*item)->isSymlink)
        return false;
    const std::string& path = (*item)->path;
    // A folder not yet loaded counts as expandable, since its contents are unknown; once loaded,
    // it does so only when it has rows.
    if (!children_.loaded.contains(path))
        return true;
    const auto found = children_.nodes.find(path);
    return found != children_.nodes.end() && !found->second.empty();
}

QPoint ExpandableList::scrollOrigin() const {
    // While a host exists, it owns the visible scroll position; the outline's own bars serve only
    // without one. scrollTo follows the same rule, so that reading and writing agree.
    if (const auto host = host_.lock())
        return host->visibleScrollOrigin();
    return QPoint(outline_->horizontalScrollBar()->value(), outline_->verticalScrollBar()->value());
}

void ExpandableList::scrollTo(QPoint point) {
    if (const auto host = host_.lock())
        return host->scrollVisibleView(point);
    outline_->horizontalScrollBar()->setValue(point.x());
    outline_->verticalScrollBar()->setValue(point.y());
}

void ExpandableList::withUpdating(const std::function<void()>& change) {
    // The earlier value is put back rather than false, so a nested call does not end the outer
    // one's protection.
    const bool before = flags_->updating;
    flags_->updating = true;
    change();
    flags_->updating = before;
}

// List context and options.

void ExpandableList::clearChildren() {
    // Drops loaded rows and what is recorded about them, but not requests, tasks, the queue or
    // enrichment. Both callers run cancelChildLoading first.
    children_.nodes.clear();
    children_.indexes.clear();
    children_.entryCounts.clear();
    children_.loaded.clear();
    children_.errors.clear();
    children_.limited.clear();
    children_.publishedRevision.clear();
    children_.publishedID.clear();
}

// Starts over for another folder: nodes, children and expansion are all replaced. The new
// generation keeps a build begun for the former folder from being applied.
void ExpandableList::setListContext(std::set<std::string> expanded) {
    cancelOutlinePreparation();
    cancelChildLoading();
    held_.clear();
    listGeneration_ = Uuid::random();
    expandedPaths_ = std::move(expanded);
    nodes_.clear();
    rootNodes_.clear();
    clearChildren();
    flags_->listNeedsReload = true;
}

// Unlike setListContext, this keeps the top-level nodes and expandedPaths_, so the old rows remain
// until the reload and open folders can be restored. False means that nothing changed and no
// reload was asked for.
bool ExpandableList::setListOptions(FileSortOrder sort, bool hidden) {
    if (sort == listSort_ && hidden == listHidden_)
        return false;
    withUpdating([&] {
        listSort_ = sort;
        listHidden_ = hidden;
        cancelOutlinePreparation();
        cancelChildLoading();
        listGeneration_ = Uuid::random();
        clearChildren();
        flags_->listNeedsReload = true;
    });
    return true;
}

void ExpandableList::setExpandable(bool on) {
    if (on == expandable_)
        return;
    // A position saved by an earlier change that is not yet applied wins over the current one,
    // which may already have moved.
    const QPoint kept = flags_->discardedListScroll.value_or(scrollOrigin());
    withUpdating([&] {
        expandable_ = on;
        if (!on) {
            cancelOutlinePreparation();
            // didCollapse removes the closed paths, so they are copied first and put back below;
            // turning expansion on again can then reopen the same folders.
            const auto remembered = expandedPaths_;
            cancelChildLoading();
            // Each open top-level folder closes with everything inside it.
            const auto roots = model_->rowsOf(nullptr);
            for (const auto& root : roots)
                if (outline_->isExpanded(model_->indexOf(root.get())))
                    didCollapse(*root);
            // The folders were already handled one by one above; the flag keeps the tree's signals
            // from doing it twice.
            collapsingItself_ = true;
            outline_->collapseAll();
            collapsingItself_ = false;
            expandedPaths_ = remembered;
        }
        flags_->discardedListScroll = kept;
        flags_->listNeedsReload = true;
    });
}

// The top level.

void ExpandableList::cancelOutlinePreparation() {
    // prepareRootNodes lowered the reload flag when it started this build. Stopping it leaves the
    // rows undelivered, so the flag is raised again.
    if (renderTask_)
        flags_->listNeedsReload = true;
    renderTask_ = Task();
    renderID_ = Uuid::random();
    // Deferred scrolling, renaming and revealing belong to the rows that were awaited and go with
    // them.
    pendingScroll_.reset();
    pendingInlineRename_.reset();
    pendingReveal_.reset();
}

// One build of the top level, carrying everything it needs by value. It holds the list only
// weakly, so a running build does not keep a closed list alive.
struct ExpandableList::RootBuild {
    std::weak_ptr<ExpandableList> weak;
    Uuid id;
    Uuid generation;
    ListingRows rows;
    FileNodeIndex reuse;
    std::shared_ptr<OutlineNodeBuilder> builder;
    std::shared_ptr<ListingPageSource> paged;
    std::string loading;

    Awaitable<void> operator()() {
        std::optional<PreparedOutlineNodes> prepared;
        try {
            if (paged) {
                auto built = co_await builder->preparePaged(paged->count(), loading);
                prepared = std::move(built);
            } else {
                auto built = co_await builder->prepare(std::move(rows), std::move(reuse));
                prepared = std::move(built);
            }
        } catch (...) {
            // A failed build leaves nothing to apply; the code below still runs, so that the task
            // handle is released.
            prepared.reset();
        }
        const bool cancelled = co_await cancellationRequested();
        auto self = weak.lock();
        if (!self)
            co_return;
        // The list may have moved on during the build: a newer build changes renderID_, a new
        // folder, order or hidden setting changes listGeneration_, and the view may have left list
        // mode or lost expansion. In each case the result is dropped.
        if (prepared && !cancelled && self->renderID_ == id &&
            self->listGeneration_ == generation && self->flags_->mode == ViewMode::list &&
            self->expandable_)
            self->applyRootNodes(std::move(*prepared), paged != nullptr);
        // An older build never forgets a newer build's task.
        if (self->renderID_ == id)
            self->renderTask_ = Task();
    }
};

void ExpandableList::prepareRootNodes(ListingRows rows, std::shared_ptr<ListingPageSource> paged) {
    renderID_ = Uuid::random();
    flags_->listNeedsReload = false;
    // The current index is passed as a copy, so nodes_ stays usable for lookups while the build
    // runs.
    RootBuild build{weak_from_this(), renderID_,    listGeneration_,  std::move(rows),
                    nodes_,           nodeBuilder_, std::move(paged), L("Loading…")};
    renderTask_ = Task::start(services_.main, std::move(build));
}

// Puts a finished build on screen, and the order matters. The discarded flag is cleared before
// sync, because childrenOf reports no rows while it is set. Folders are opened before selection
// and scrolling, which may need rows inside them, and deferred actions come last, when the rows
// are in place.
void ExpandableList::applyRootNodes(PreparedOutlineNodes prepared, bool paged) {
    withUpdating([&] {
        const QPoint kept = flags_->discardedListScroll.value_or(scrollOrigin());
        rootNodes_ = std::move(prepared.nodes);
        nodes_ = std::move(prepared.index);
        const auto host = host_.lock();
        if (paged && host)
            host->refreshPagedIndex();
        flags_->discardedOutlinePresentation = false;
        model_->sync(nullptr);
        restoreExpansion();
        if (host)
            host->restoreVisibleSelection();
        restoreOutlineScroll(kept);
        flags_->discardedListScroll.reset();
        renderTask_ = Task();
        finishDeferredOutlineActions();
    });
}

// Updates rows in place when only their metadata changed. False means that no node was written and
// this snapshot needs another way in; a build still in progress is also a refusal, since its
// result would replace these nodes.
bool ExpandableList::patchRootNodes(const ListingSnapshot& snapshot,
                                    std::optional<Uuid> previousID) {
    if (renderTask_ || !updateListNodes(snapshot, previousID, rootNodes_))
        return false;
    // The same snapshot id means nothing new, so no row is redrawn.
    if (snapshot.changedIndices && previousID != snapshot.id) {
        std::set<const FileNode*> changed;
        for (const auto position : *snapshot.changedIndices)
            if (position >= 0 && std::size_t(position) < rootNodes_.size())
                changed.insert(rootNodes_[std::size_t(position)].get());
        model_->refreshRows(nullptr, [&](const FileNode& node) { return changed.contains(&node); });
    }
    return true;
}

void ExpandableList::discardRootNodes() {
    cancelOutlinePreparation();
    // With this flag childrenOf answers with no rows at every level, so the sync below empties the
    // model. Loaded children and expandedPaths_ are kept for the next applyRootNodes.
    flags_->discardedOutlinePresentation = true;
    rootNodes_.clear();
    nodes_.clear();
    model_->sync(nullptr);
}

// Decides whether the snapshot can be written onto existing nodes. It must be unpaged, have the
// same number of rows and follow directly on the one shown, with a list of at most patchLimit
// changed positions. If the list shows A and the snapshot C came after B, C's predecessor is B and
// the answer is false.
bool ExpandableList::updateListNodes(const ListingSnapshot& snapshot,
                                     std::optional<Uuid> previousID,
                                     const std::vector<FileNodePtr>& ordered) {
    if (snapshot.pageSource || snapshot.items.count() != std::int64_t(ordered.size()))
        return false;
    if (previousID && snapshot.id == *previousID)
        return true;
    if (!previousID || snapshot.predecessor != previousID || !snapshot.changedIndices ||
        snapshot.changedIndices->size() > patchLimit)
        return false;
    // Writes are collected first and applied only when every position passes. A mismatch at the
    // third of three changes thus leaves the first two rows untouched.
    std::vector<std::pair<FileNode*, FileItem>> writes;
    for (const auto position : *snapshot.changedIndices) {
        if (position < 0 || position >= snapshot.items.count())
            return false;
        const FileItem& next = snapshot.items[position];
        const auto old = ordered[std::size_t(position)]->item();
        // A different path, or a change in being a directory, symlink or navigable, alters what
        // the row is or whether it can open, so metadata alone is not enough.
        if (!old || (*old)->path != next->path || (*old)->isDirectory != next->isDirectory ||
            (*old)->isSymlink != next->isSymlink || old->isNavigable() != next.isNavigable())
            return false;
        writes.emplace_back(ordered[std::size_t(position)].get(), next);
    }
    for (auto& [node, item] : writes)
        node->updateMetadata(std::move(item));
    return true;
}

// Expansion.

bool ExpandableList::hasRow(const FileNode& node) const {
    // A valid index is not enough: a row inside a closed folder is in the model but not on screen,
    // so every ancestor must be open.
    QModelIndex at = model_->indexOf(&node);
    if (!at.isValid())
        return false;
    for (QModelIndex parent = at.parent(); parent.isValid(); parent = parent.parent())
        if (!outline_->isExpanded(parent))
            return false;
    return true;
}

// Records the folder as open and asks for its rows. At expansionLimit a new path is refused, but
// one already recorded passes, so restoring expansion works at the limit too.
bool ExpandableList::shouldExpand(const FileNodePtr& node) {
    if (!node)
        return false;
    const std::string path = node->path();
    if (!expandedPaths_.contains(path) && expandedPaths_.size() >= expansionLimit)
        return false;
    expandedPaths_.insert(path);
    requestChildren(node);
    model_->sync(node.get());
    return true;
}

void ExpandableList::restoreExpansion() {
    if (!expandable_)
        return;
    // A copy is walked because expanding runs shouldExpand, which inserts into expandedPaths_.
    // Shorter paths come first, so "/a" is opened before "/a/b", whose row must be visible to be
    // opened.
    std::vector<std::string> ordered(expandedPaths_.begin(), expandedPaths_.end());
    std::stable_sort(
        ordered.begin(), ordered.end(),
        [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
    for (const auto& path : ordered) {
        const FileNodePtr found = node(path);
        if (!found)
            continue;
        const auto item = found->item();
        // Folders that cannot be opened now are skipped but stay in expandedPaths_, so a later
        // call can open them once their parent's rows are there.
        if (!item || !item->isNavigable() || (*item)->isSymlink || !hasRow(*found))
            continue;
        // A closed row is expanded, which reaches shouldExpand through the signal. An open row
        // sends no signal, so its children are requested directly.
        const QModelIndex at = model_->indexOf(found.get());
        // Expanding records the folder and requests its rows.
        if (!outline_->isExpanded(at))
            outline_->expand(at);
        else if (requestChildren(found))
            model_->sync(found.get());
    }
}

// A pending target outranks the fallback and can survive several calls, because the view may be
// too short until folders have loaded. With a target of 900 and a reach of 600, it is kept while
// requests or queued folders remain; it is dropped once the view is within one pixel or nothing is
// left to load.
void ExpandableList::restoreOutlineScroll(QPoint fallback) {
    const bool pending = pendingScroll_.has_value();
    const QPoint target = pendingScroll_.value_or(fallback);
    scrollTo(target);
    if (!pending)
        return;
    if (std::abs(scrollOrigin().y() - target.y()) <= 1 ||
        (children_.requests.empty() && children_.queue.empty()))
        pendingScroll_.reset();
}

// Runs the reveal, then the rename, each only if its row is visible; otherwise it stays pending
// for a later call.
void ExpandableList::finishDeferredOutlineActions() {
    if (pendingReveal_) {
        if (const auto found = node(*pendingReveal_); found && hasRow(*found)) {
            // The path is copied and the pending value cleared before the host is called, so a
            // call back into this function does not repeat the action.
            const std::string path = *pendingReveal_;
            pendingReveal_.reset();
            if (const auto host = host_.lock())
                host->reveal(path);
            else
                outline_->scrollTo(model_->indexOf(found.get()));
        }
    }
    if (pendingInlineRename_) {
        if (const auto found = node(*pendingInlineRename_); found && hasRow(*found)) {
            const std::string path = *pendingInlineRename_;
            pendingInlineRename_.reset();
            if (const auto host = host_.lock())
                host->editName(path);
        }
    }
}

// Walks up from the item's folder until it meets a top-level row, and every folder on the way must
// be recorded as open. With "/d" listed, "/d/a/b/x" needs "/d/a/b" and "/d/a" open, and the row
// "/d/a" navigable. Reaching "/" ends the walk with false.
bool ExpandableList::canRestoreExpandedSelection(const std::string& path,
                                                 const ListingSnapshot& roots) const {
    if (!expandable_)
        return false;
    std::string folder = PathText::deletingLastComponent(path);
    for (;;) {
        if (folder == "/" || !expandedPaths_.contains(folder))
            return false;
        if (const auto row = roots.index.position(folder))
            return *row < roots.items.count() && roots.items[*row].isNavigable();
        folder = PathText::deletingLastComponent(folder);
    }
}

// Forgets the folder and everything below it as open, and stops the work under way for them. Rows
// already loaded are kept unless their loading was unfinished or failed, so they can be shown
// again on reopening.
void ExpandableList::didCollapse(const FileNode& closed) {
    const std::string folder = closed.path();
    if (folder.empty())
        return;
    held_.forgetBelow(folder);
    std::erase_if(expandedPaths_, [&](const std::string& p) { return isAtOrBelow(p, folder); });
    for (auto it = children_.requests.begin(); it != children_.requests.end();) {
        if (!isAtOrBelow(it->first, folder)) {
            ++it;
            continue;
        }
        children_.tasks.erase(it->first);
        Task::detach(services_.main,
                     [workers = services_.workers, id = it->second]() -> Awaitable<void> {
                         co_await workers->cancel(id);
                     });
        it = children_.requests.erase(it);
    }
    // The loop above dropped only tasks with a matching request; this one removes those that have
    // none.
    for (auto it = children_.tasks.begin(); it != children_.tasks.end();) {
        if (isAtOrBelow(it->first, folder))
            it = children_.tasks.erase(it);
        else
            ++it;
    }
    // Paths are gathered first, as erasing from the map while walking it would invalidate the
    // iterator.
    std::vector<std::string> enriched;
    for (const auto& [path, entry] : children_.enrichment)
        if (isAtOrBelow(path, folder))
            enriched.push_back(path);
    for (const auto& path : enriched) {
        children_.enrichment.at(path).second->cancel();
        children_.enrichment.erase(path);
        // Enrichment was cut off midway, so these rows are dropped and the folder counts as not
        // loaded.
        forgetChildState(path);
    }
    std::erase_if(children_.queue, [&](const std::string& p) { return isAtOrBelow(p, folder); });
    // A folder that failed or never finished loading starts afresh when it is opened again.
    const bool failed = children_.errors.erase(folder) > 0;
    if (failed || !children_.loaded.contains(folder))
        forgetChildState(folder);
    if (const auto host = host_.lock())
        host->refreshPagedIndex();
    pumpChildren();
}

// Clears one folder's loaded state but leaves its error entry; didCollapse erases that itself.
void ExpandableList::forgetChildState(const std::string& path) {
    children_.loaded.erase(path);
    children_.nodes.erase(path);
    children_.indexes.erase(path);
    children_.entryCounts.erase(path);
    children_.publishedRevision.erase(path);
    children_.publishedID.erase(path);
    children_.limited.erase(path);
}

// Lookups.

FileNodePtr ExpandableList::node(const std::string& path) const {
    // Top-level nodes are looked up directly, others through their parent folder's index: "/d/a/x"
    // is sought in the index of "/d/a". Null also results when that folder's rows are not loaded.
    if (const auto root = nodes_.find(path); root != nodes_.end())
        return root->second;
    const auto level = children_.indexes.find(PathText::deletingLastComponent(path));
    if (level == children_.indexes.end())
        return nullptr;
    const auto found = level->second.find(path);
    return found == level->second.end() ? nullptr : found->second;
}

std::optional<FileItem> ExpandableList::listItem(const QModelIndex& index) const {
    FileNode* found = OutlineModel::nodeOf(index);
    if (!found)
        return std::nullopt;
    const auto host = host_.lock();
    if (found->rootRow() && host) {
        // A paged row takes its current item from the host and stores it on the node. When the
        // host has none, the node's own item is the answer.
        if (auto item = host->pagedItem(*found->rootRow())) {
            found->setPagedMetadata(item);
            return item;
        }
    }
    return found->item();
}

ListingRows ExpandableList::selectionItems() const {
    std::vector<FileItem> result;
    // The vector serves as a stack, so nested folders need no recursion. Taking from the back
    // means the items do not come in display order: top-level rows a, b give b, then a.
    std::vector<FileNodePtr> work(rootNodes_.begin(), rootNodes_.end());
    while (!work.empty()) {
        const FileNodePtr next = std::move(work.back());
        work.pop_back();
        const auto item = next->item();
        // Nodes without an item, such as rows whose metadata has not arrived, are left out.
        if (!item)
            continue;
        result.push_back(*item);
        if (expandedPaths_.contains((*item)->path))
            if (const auto children = children_.nodes.find((*item)->path);
                children != children_.nodes.end())
                work.insert(work.end(), children->second.begin(), children->second.end());
    }
    return ListingRows(std::move(result));
}

} // namespace ferrowin
