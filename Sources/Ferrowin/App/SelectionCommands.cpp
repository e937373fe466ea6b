// The commands on the selection of a browser window: the facts the menus read, paged selections
// prepared for a command, the select-by commands, the copied paths, Add to Bookmarks and Open
// Folder in Terminal, and their share of the window's validation.

#include "App/AppDelegate.hpp"
#include "App/BrowserSelectionState.hpp"
#include "App/BrowserWindow.hpp"
#include "App/MainMenu.hpp"
#include "Model/Localization.hpp"
#include "Model/PathHelpers.hpp"
#include "Selection/RelativePathSelection.hpp"
#include "Services/FolderTerminal.hpp"
#include "Text/ItemOrder.hpp"
#include "Views/ExpandableList.hpp"
#include "Views/NativeListingPages.hpp"
#include "Views/PagedPresentation.hpp"

#include <QClipboard>
#include <QGuiApplication>

#include <algorithm>

namespace ferrowin {
namespace {

using Projection = ListingActionProjection;
using Query = ListingSelectionQuery;

// The folders holding the paths, each once, in the order they first occur; absent when the list
// is empty or a path is not absolute.
std::optional<std::vector<std::string>> parentFolderPaths(const std::vector<std::string>& paths) {
    if (paths.empty())
        return std::nullopt;
    std::vector<std::string> parents;
    std::set<std::string> seen;
    for (const auto& path : paths) {
        if (!path.starts_with('/'))
            return std::nullopt;
        const auto slash = path.rfind('/');
        std::string parent = slash == 0 ? "/" : path.substr(0, slash);
        if (seen.insert(parent).second)
            parents.push_back(std::move(parent));
    }
    return parents;
}

} // namespace

Awaitable<PreparedFileSelection>
PagedActionPreparation::prepare(const PagedFileSelection& selection,
                                SelectionSummaryContext context) const {
    switch (kind) {
    case Kind::action:
        co_return co_await selection.preparedAction(projection, std::move(context));
    case Kind::operation:
        co_return co_await selection.preparedOperation(std::move(context), pruneDescendants);
    case Kind::rename:
        co_return co_await selection.preparedRename();
    case Kind::properties:
        break;
    }
    co_return co_await selection.preparedProperties();
}

BrowserSelectionState& BrowserWindow::selectionState() const {
    if (selectionState_)
        return *selectionState_;
    auto* self = const_cast<BrowserWindow*>(this);
    // The hooks run only from the state, which lives and dies with the window.
    SelectionQueryRunner::Hooks hooks;
    const auto stamp = [self] {
        SelectionQueryStamp stamp;
        auto* files = self->files_;
        stamp.windowGeneration = self->generation_;
        stamp.tab = self->activeTab().id;
        stamp.listGeneration = files->listGeneration();
        stamp.pagedSelectionID = files->pagedPresentation().pagedSelectionID();
        stamp.layoutID =
            files->isPaged() ? files->pagedRows().source()->layoutID() : files->residentLayoutID();
        stamp.mode = int(files->mode());
        stamp.expandable = files->expandable();
        stamp.expandedPaths = files->expandedPaths();
        return stamp;
    };
    hooks.currentStamp = stamp;
    hooks.capture = [self, stamp] {
        SelectionQueryCapture captured;
        captured.stamp = stamp();
        const auto& prepared = self->preparedFileSelection();
        captured.selectedPaths = prepared ? prepared->paths : self->storedSelection_;
        captured.pagedSelection = self->capturePagedSelection();
        auto children = self->outlineChildren();
        std::shared_ptr<ListingPageSource> source;
        std::vector<FileItem> shown;
        if (self->files_->isPaged()) {
            source = self->files_->pagedRows().source();
        } else {
            shown.assign(self->files_->items().begin(), self->files_->items().end());
            shown.insert(shown.end(), children.begin(), children.end());
        }
        captured.snapshot = FileViewQuerySnapshot::capture(
            std::move(source), ListingRows(std::move(children)), ListingRows(std::move(shown)),
            self->activeTab().showHidden);
        return captured;
    };
    const auto sourceID = [self]() -> std::optional<Uuid> {
        if (!self->files_->isPaged())
            return std::nullopt;
        return self->files_->pagedRows().source()->id();
    };
    hooks.currentSourceID = sourceID;
    hooks.apply = [self](const std::set<std::string>& paths) {
        self->files_->selectPaths(paths);
        self->files_->focus();
    };
    hooks.showError = [self](const std::string& message) { self->showError(message); };
    const auto evaluator = app_.backgroundExecutor() ? app_.backgroundExecutor() : main_.executor;
    SelectionQueryAvailability::Hooks availability;
    availability.currentSourceID = sourceID;
    availability.answered = [self] { MainMenu::revalidate(*self); };
    availability.error = [self](const std::string& message) { self->showListingFailure(message); };
    selectionState_ = std::make_unique<BrowserSelectionState>(
        *self, main_.executor, evaluator, app_.clock(), std::move(hooks), std::move(availability));
    return *selectionState_;
}

void BrowserWindow::cancelSelectionWork() {
    if (!selectionState_)
        return;
    auto& state = *selectionState_;
    state.menuCache.cancel();
    state.query.cancel();
    state.pagedActionTasks.clear();
    state.focusResultTask = {};
}

// Paged selections prepared for a command.

bool BrowserWindow::deferPagedAction(std::function<void(BrowserWindow&)> action,
                                     PagedActionPreparation preparation,
                                     std::optional<PagedFileSelection> captured) {
    auto& state = selectionState();
    if (state.prepared)
        return false;
    auto selection = captured ? std::move(captured) : capturePagedSelection();
    if (!selection)
        return false;
    // No menu summary reads the page source while the command waits for it.
    if (state.menuCache.computing())
        state.menuCache.cancel();
    const Uuid request = Uuid::random();
    state.pagedActionTasks[request] =
        Task::start(main_.executor,
                    [alive = weak(), self = this, request, generation = generation_,
                     listGeneration = files_->listGeneration(), context = selectionSummaryContext(),
                     selection = std::move(*selection), preparation,
                     action = std::move(action)]() -> Awaitable<void> {
                        co_await continueLater();
                        std::optional<PreparedFileSelection> prepared;
                        std::exception_ptr failure;
                        try {
                            auto resolved = co_await preparation.prepare(selection, context);
                            prepared = std::move(resolved);
                        } catch (...) {
                            failure = std::current_exception();
                        }
                        const bool cancelled = co_await cancellationRequested();
                        if (alive.expired())
                            co_return;
                        const bool current = !cancelled && self->generation_ == generation &&
                                             self->files_->listGeneration() == listGeneration;
                        auto& state = self->selectionState();
                        if (current && prepared) {
                            state.prepared = std::move(prepared);
                            action(*self);
                            state.prepared.reset();
                        } else if (current && failure) {
                            self->showError(pagedFailureText(failure));
                        }
                        if (alive.expired())
                            co_return;
                        state.pagedActionTasks.erase(request);
                        if (current && state.pagedActionTasks.empty())
                            self->selectionMenusDidChange();
                    });
    return true;
}

const std::optional<PreparedFileSelection>& BrowserWindow::preparedFileSelection() const {
    return selectionState().prepared;
}

std::size_t BrowserWindow::pagedActionCount() const {
    return selectionState_ ? selectionState_->pagedActionTasks.size() : 0;
}

std::optional<PagedFileSelection> BrowserWindow::capturePagedSelection() const {
    return files_->pagedPresentation().capturePagedSelection();
}

std::vector<FileItem> BrowserWindow::outlineChildren() const {
    std::vector<FileItem> children;
    auto* outline = files_->expandableList();
    if (!outline || !files_->expandable() || files_->mode() != ViewMode::list)
        return children;
    for (const auto& folder : files_->expandedPaths()) {
        const auto level = outline->childIndexes.find(folder);
        if (level == outline->childIndexes.end())
            continue;
        for (const auto& [path, node] : level->second)
            if (auto item = node->item())
                children.push_back(std::move(*item));
    }
    return children;
}

std::vector<FileItem> BrowserWindow::selectedItems() const {
    return files_->metadata(storedSelection_);
}

std::vector<FileItem> BrowserWindow::sortedSelectedItems() const {
    auto items = selectedItems();
    const auto& sort = activeTab().sort;
    std::stable_sort(items.begin(), items.end(),
                     [&sort](const FileItem& a, const FileItem& b) { return ordered(sort, a, b); });
    return items;
}

// Selection menu facts.

SelectionMenuCache& BrowserWindow::selectionMenuCache() const {
    return selectionState().menuCache;
}

SelectionSummaryContext BrowserWindow::selectionSummaryContext() const {
    const auto folder = location().path();
    if (searchVisible_ || !folder || !folderContext_ || folderContext_->path != *folder)
        return {folder, std::nullopt};
    return {folder, folder};
}

SelectionMenuKey BrowserWindow::selectionMenuKey() const {
    SelectionMenuKey key;
    auto& paged = files_->pagedPresentation();
    const bool isPaged = files_->isPaged();
    if (isPaged)
        key.source = files_->pagedRows().source()->id();
    key.snapshot = files_->displayedSnapshotID();
    key.generation = files_->listGeneration();
    key.gesture = paged.pagedSelectionID();
    key.mode = files_->mode();
    key.expandable = files_->expandable();
    key.expanded = files_->expandedPaths();
    const auto& prepared = preparedFileSelection();
    key.count = isPaged    ? paged.pagedNativeSelectionCount()
                : prepared ? std::int64_t(prepared->paths.size())
                           : std::int64_t(storedSelection_.size());
    key.context = selectionSummaryContext();
    return key;
}

std::int64_t BrowserWindow::menuSelectionCount() const {
    if (const auto& prepared = preparedFileSelection())
        return std::int64_t(prepared->paths.size());
    if (files_->isPaged())
        return files_->pagedPresentation().pagedNativeSelectionCount();
    return std::int64_t(storedSelection_.size());
}

SelectionMenuPresentation BrowserWindow::selectionMenuFacts() const {
    auto& state = selectionState();
    SelectionMenuPresentation facts;
    if (const auto& prepared = state.prepared) {
        facts.summary = prepared->action ? prepared->action->summary
                        : prepared->operation
                            ? prepared->operation->summary
                            : SelectionMenuSummary(prepared->items, selectionSummaryContext());
        facts.count = std::int64_t(prepared->paths.size());
        facts.complete = facts.summary->count == facts.count;
        return facts;
    }
    const auto key = selectionMenuKey();
    if (state.pagedActionTasks.empty())
        state.menuCache.request(key);
    if (state.menuCache.key() == key) {
        facts.summary = state.menuCache.value();
        facts.error = state.menuCache.error();
    }
    facts.count = key.source && facts.summary ? facts.summary->count : key.count;
    facts.complete = facts.summary && facts.summary->count == facts.count;
    return facts;
}

void BrowserWindow::selectionMenusDidChange() {
    auto& state = selectionState();
    if (state.pendingContextMenu && state.pendingContextKey) {
        // Only what the open menu showed must still hold; the count may have been refined.
        const auto& shown = *state.pendingContextKey;
        if (shown.generation == files_->listGeneration() &&
            shown.gesture == files_->pagedPresentation().pagedSelectionID() &&
            shown.mode == files_->mode() && shown.context == selectionSummaryContext()) {
            refillContextMenu(*state.pendingContextMenu);
        }
    }
    if (files_->isPaged())
        updateCountStatus();
    MainMenu::revalidate(*this);
}

// Select by query.

void BrowserWindow::beginSelectionQuery(BrowserSelectionQuery query) {
    selectionState().query.begin(std::move(query));
}

const SelectionQueryRunner& BrowserWindow::selectionQuery() const {
    return selectionState().query;
}

const SelectionQueryAvailability& BrowserWindow::queryAvailability() const {
    return selectionState().availability;
}

bool BrowserWindow::residentRowMatches(const std::function<bool(const FileItem&)>& test) const {
    if (files_->isPaged()) {
        for (const auto& [row, item] : files_->pagedRows().cachedRows())
            if (test(item))
                return true;
    } else {
        for (const auto& item : files_->items())
            if (test(item))
                return true;
    }
    const auto children = outlineChildren();
    return std::any_of(children.begin(), children.end(), test);
}

bool BrowserWindow::canSelectEmptyFiles() const {
    bool hidden = activeTab().showHidden;
    if (files_->isPaged()) {
        auto source = files_->pagedRows().source();
        auto& availability = selectionState().availability;
        availability.request(source);
        if (availability.availability() && availability.availability()->emptyFiles)
            return true;
        hidden = source->hidden();
    }
    return residentRowMatches([hidden](const FileItem& item) {
        return SelectEmptyFilesSelection::matches(item, hidden);
    });
}

bool BrowserWindow::canSelectSymbolicLinks() const {
    bool hidden = activeTab().showHidden;
    if (files_->isPaged()) {
        auto source = files_->pagedRows().source();
        auto& availability = selectionState().availability;
        availability.request(source);
        if (availability.availability() && availability.availability()->symbolicLinks)
            return true;
        hidden = source->hidden();
    }
    return residentRowMatches([hidden](const FileItem& item) {
        return SelectSymbolicLinksSelection::matches(item, hidden);
    });
}

std::optional<FileItem> BrowserWindow::singleSelectedItem() const {
    const auto& prepared = preparedFileSelection();
    const auto& paths = prepared ? prepared->paths : storedSelection_;
    if (paths.size() != 1)
        return std::nullopt;
    const auto items = prepared ? prepared->items : selectedItems();
    if (items.empty())
        return std::nullopt;
    return items.front();
}

void BrowserWindow::selectSameExtension() {
    if (deferPagedAction([](BrowserWindow& window) { window.selectSameExtension(); },
                         PagedActionPreparation::action(Projection::single)))
        return;
    const auto item = singleSelectedItem();
    if (!item)
        return;
    if (const auto extension = SameExtensionSelection::fileExtension(*item))
        beginSelectionQuery(
            BrowserSelectionQuery::matching(Query::sameExtension(*extension), (*item)->path));
}

void BrowserWindow::selectSameFileType() {
    if (deferPagedAction([](BrowserWindow& window) { window.selectSameFileType(); },
                         PagedActionPreparation::action(Projection::single)))
        return;
    const auto item = singleSelectedItem();
    if (!item)
        return;
    if (const auto type = SameFileTypeSelection::typeIdentifier(*item))
        beginSelectionQuery(
            BrowserSelectionQuery::matching(Query::sameFileType(*type), (*item)->path));
}

void BrowserWindow::selectMatching() {
    auto alive = weak();
    askName(L("Select Matching Names"), "*", L("Select"),
            [this, alive, generation = generation_](std::string pattern) {
                // An answer given after the window moved on belongs to what it showed then.
                if (alive.expired() || generation_ != generation)
                    return;
                beginSelectionQuery(BrowserSelectionQuery::matching(Query::names(pattern)));
            });
}

// Copied paths.

std::vector<std::string> BrowserWindow::orderedSelectionPaths() const {
    const auto& prepared = preparedFileSelection();
    if (prepared && prepared->action)
        return prepared->action->values;
    std::vector<std::string> paths;
    if (prepared) {
        auto items = prepared->items;
        const auto& sort = activeTab().sort;
        std::stable_sort(items.begin(), items.end(), [&sort](const FileItem& a, const FileItem& b) {
            return ordered(sort, a, b);
        });
        for (const auto& item : items)
            paths.push_back(item->path);
        return paths;
    }
    for (const auto& item : sortedSelectedItems())
        paths.push_back(item->path);
    return paths;
}

void BrowserWindow::copyLocation() {
    if (deferPagedAction([](BrowserWindow& window) { window.copyLocation(); },
                         PagedActionPreparation::action(Projection::paths)))
        return;
    const auto& prepared = preparedFileSelection();
    const auto& selected = prepared ? prepared->paths : storedSelection_;
    std::vector<std::string> lines(selected.begin(), selected.end());
    if (lines.empty())
        if (const auto folder = location().path())
            lines.push_back(*folder);
    writeClipboardText(lines);
}

std::optional<std::vector<std::string>> BrowserWindow::copiedPaths() const {
    if (!canCopyFileURLs())
        return std::nullopt;
    if (menuSelectionCount() == 0)
        return std::vector{location().folderPath()};
    return orderedSelectionPaths();
}

void BrowserWindow::copyShellQuotedPaths() {
    if (deferPagedAction([](BrowserWindow& window) { window.copyShellQuotedPaths(); },
                         PagedActionPreparation::action(Projection::orderedPaths)))
        return;
    if (const auto paths = copiedPaths(); paths && !paths->empty())
        writeClipboardText({ShellQuotedPaths::lines(*paths)});
}

void BrowserWindow::copyFileURLs() {
    if (deferPagedAction([](BrowserWindow& window) { window.copyFileURLs(); },
                         PagedActionPreparation::action(Projection::orderedPaths)))
        return;
    const auto paths = copiedPaths();
    if (!paths)
        return;
    std::vector<std::string> urls;
    for (const auto& path : *paths)
        urls.push_back(fileUrl(path, false));
    writeClipboardText(urls);
}

void BrowserWindow::copyRelativePaths() {
    if (deferPagedAction([](BrowserWindow& window) { window.copyRelativePaths(); },
                         PagedActionPreparation::action(Projection::orderedPaths)))
        return;
    const auto base = location().path();
    if (!canCopyRelativePaths() || !base)
        return;
    if (const auto relative = RelativePathSelection::paths(*base, orderedSelectionPaths()))
        writeClipboardText(*relative);
}

void BrowserWindow::copyParentFolderPaths() {
    if (deferPagedAction([](BrowserWindow& window) { window.copyParentFolderPaths(); },
                         PagedActionPreparation::action(Projection::orderedPaths)))
        return;
    if (!canCopyParentFolderPaths())
        return;
    if (const auto parents = parentFolderPaths(orderedSelectionPaths()))
        writeClipboardText(*parents);
}

bool BrowserWindow::canCopyFileURLs() const {
    if (menuSelectionCount() > 0) {
        const auto facts = selectionMenuFacts();
        return facts.complete && facts.count > 0;
    }
    const auto folder = location().path();
    return folder && !searchVisible_ && folderContext_ && folderContext_->path == *folder;
}

bool BrowserWindow::canCopyParentFolderPaths() const {
    const auto facts = selectionMenuFacts();
    return facts.complete && facts.count > 0 && facts.summary->parentPathsValid;
}

bool BrowserWindow::canCopyRelativePaths() const {
    const auto facts = selectionMenuFacts();
    return facts.complete && facts.count > 0 && facts.summary->relativePathsValid;
}

// Bookmarks and Terminal.

void BrowserWindow::bookmarkSelection() {
    if (deferPagedAction([](BrowserWindow& window) { window.bookmarkSelection(); },
                         PagedActionPreparation::action(Projection::navigationPaths)))
        return;
    const auto& prepared = preparedFileSelection();
    std::vector<std::string> paths;
    if (prepared && prepared->action) {
        paths = prepared->action->values;
    } else {
        for (const auto& item : prepared ? prepared->items : selectedItems())
            if (item.isNavigable())
                paths.push_back(item->path);
    }
    app_.addBookmarks(paths);
}

std::optional<std::string> BrowserWindow::terminalFolderPath() const {
    const Location shown = location();
    if (shown.kind() == Location::Kind::trash)
        return std::nullopt;
    if (menuSelectionCount() != 0) {
        const auto facts = selectionMenuFacts();
        if (!facts.complete || facts.count != 1 || facts.summary->count != 1)
            return std::nullopt;
        const auto& item = facts.summary->representative;
        if (!item || !item->isNavigable())
            return std::nullopt;
        return (*item)->path;
    }
    const auto folder = shown.path();
    if (searchVisible_ || !folder || !folderContext_ || folderContext_->path != *folder)
        return std::nullopt;
    return folder;
}

void BrowserWindow::openFolderInTerminal() {
    if (deferPagedAction([](BrowserWindow& window) { window.openFolderInTerminal(); },
                         PagedActionPreparation::action(Projection::single)))
        return;
    const auto folder = terminalFolderPath();
    if (!folder)
        return;
    if (const auto failure = FolderTerminal::open(*folder))
        showError(*failure);
}

// The router's share.

std::optional<bool> BrowserWindow::validateSelection(std::string_view action) const {
    if (action == "selectAll:" || action == "selectMatching:" || action == "invertSelection:")
        return true;
    if (action == "selectFiles:" || action == "selectFolders:")
        return files_->rowCount() > 0;
    if (action == "selectEmptyFiles:")
        return canSelectEmptyFiles();
    if (action == "selectSymbolicLinks:")
        return canSelectSymbolicLinks();
    if (action == "selectSameExtension:" || action == "selectSameFileType:") {
        const auto facts = selectionMenuFacts();
        if (!facts.complete || facts.count != 1 || facts.summary->count != 1 ||
            !facts.summary->representative)
            return false;
        const auto& item = *facts.summary->representative;
        return action == "selectSameExtension:"
                   ? SameExtensionSelection::fileExtension(item).has_value()
                   : SameFileTypeSelection::typeIdentifier(item).has_value();
    }
    if (action == "copyLocation:")
        return menuSelectionCount() > 0 || location().isFolder();
    if (action == "copyShellQuotedPaths:" || action == "copyFileURLs:")
        return canCopyFileURLs();
    if (action == "copyRelativePaths:")
        return canCopyRelativePaths();
    if (action == "copyParentFolderPaths:")
        return canCopyParentFolderPaths();
    if (action == "bookmarkSelection:") {
        const auto facts = selectionMenuFacts();
        return facts.complete && facts.count > 0 && facts.summary->allNavigable &&
               location().kind() != Location::Kind::trash;
    }
    if (action == "openFolderInTerminal:")
        return terminalFolderPath().has_value();
    return std::nullopt;
}

bool BrowserWindow::performSelection(std::string_view action) {
    const auto select = [this](Query::Kind kind) {
        beginSelectionQuery(BrowserSelectionQuery::matching(Query::of(kind)));
    };
    if (action == "selectFiles:")
        select(Query::Kind::files);
    else if (action == "selectFolders:")
        select(Query::Kind::folders);
    else if (action == "selectEmptyFiles:")
        select(Query::Kind::emptyFiles);
    else if (action == "selectSymbolicLinks:")
        select(Query::Kind::symbolicLinks);
    else if (action == "selectSameExtension:")
        selectSameExtension();
    else if (action == "selectSameFileType:")
        selectSameFileType();
    else if (action == "selectMatching:")
        selectMatching();
    else if (action == "invertSelection:")
        beginSelectionQuery(BrowserSelectionQuery::inverted());
    else if (action == "copyLocation:")
        QGuiApplication::keyboardModifiers() & Qt::ShiftModifier ? copyShellQuotedPaths()
                                                                 : copyLocation();
    else if (action == "copyShellQuotedPaths:")
        copyShellQuotedPaths();
    else if (action == "copyFileURLs:")
        copyFileURLs();
    else if (action == "copyRelativePaths:")
        copyRelativePaths();
    else if (action == "copyParentFolderPaths:")
        copyParentFolderPaths();
    else if (action == "bookmarkSelection:")
        bookmarkSelection();
    else if (action == "openFolderInTerminal:")
        openFolderInTerminal();
    else
        return false;
    return true;
}

} // namespace ferrowin
