// The commands on the selection of a browser window: the facts the menus read, paged selections
// prepared for a command, the select-by commands, the copied paths, Add to Bookmarks and Open
// Folder in Terminal, and their share of the window's validation.

#include "App/SelectionCommands.hpp"
#include "App/AppDelegate.hpp"
#include "App/BatchRenameCommands.hpp"
#include "App/BrowserAutomaticRefresh.hpp"
#include "App/BrowserListingController.hpp"
#include "App/BrowserObservation.hpp"
#include "App/BrowserSelectionState.hpp"
#include "App/BrowserWindow.hpp"
#include "App/ClipboardCommands.hpp"
#include "App/CreationCommands.hpp"
#include "App/DropCommands.hpp"
#include "App/ExternalCommands.hpp"
#include "App/FolderPane.hpp"
#include "App/MainMenu.hpp"
#include "App/OpeningCommands.hpp"
#include "App/PropertiesCommands.hpp"
#include "App/TabSet.hpp"
#include "App/TransferCommands.hpp"
#include "App/TrashCommands.hpp"
#include "App/WindowCommands.hpp"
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
    // An empty list yields no value instead of an empty list, so a caller has one test for
    // "nothing to copy".
    if (paths.empty())
        return std::nullopt;
    std::vector<std::string> parents;
    std::set<std::string> seen;
    for (const auto& path : paths) {
        // One relative path rejects the whole list. The check also guarantees that rfind below
        // finds a slash.
        if (!path.starts_with('/'))
            return std::nullopt;
        const auto slash = path.rfind('/');
        // "/home/a.txt" gives "/home". For "/etc" the slash is at 0 and the cut would leave an
        // empty string, so the root is named directly.
        std::string parent = slash == 0 ? "/" : path.substr(0, slash);
        // The set detects repeats while the vector keeps the order of first occurrence. insert
        // copies the string, so it can still be moved afterwards.
        if (seen.insert(parent).second)
            parents.push_back(std::move(parent));
    }
    return parents;
}

} // namespace

// Turns a captured selection into concrete paths and facts in the form the command needs. The
// context is moved into the one call that uses it.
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
    // Leaves the switch for the return below it, so the coroutine returns a value on every path.
    case Kind::properties:
        break;
    }
    co_return co_await selection.preparedProperties();
}

// Built on first use, even from const queries such as menu validation. The cancel methods and
// pagedActionCount test state_ directly, so they don't create it just to find nothing.
BrowserSelectionState& SelectionCommands::selectionState() const {
    if (state_)
        return *state_;
    auto* self = &context_;
    // The hooks run only from the state, which lives and dies with the window.
    SelectionQueryRunner::Hooks hooks;
    // Collects what identifies the present view: tab, generations, layout, mode and expanded
    // folders. The same function serves as currentStamp and fills the captured stamp, so the two
    // can be compared field by field.
    const auto stamp = [self] {
        SelectionQueryStamp stamp;
        auto* files = self->pane().files();
        stamp.windowGeneration = self->pane().generation();
        stamp.tab = self->tabSet().activeTab().id;
        stamp.listGeneration = files->listGeneration();
        stamp.pagedSelectionID = files->pagedPresentation().pagedSelectionID();
        // Paged and resident lists keep their layout id in different places, and the page source
        // is read only when the list is paged.
        stamp.layoutID = files->isPaged() ? files->pagedRows().source()->layoutID()
                                          : files->resident().layoutID();
        stamp.mode = int(files->widgets().mode());
        stamp.expandable = files->widgets().expandable();
        stamp.expandedPaths = files->expandedPaths();
        return stamp;
    };
    hooks.currentStamp = stamp;
    hooks.capture = [self, stamp] {
        SelectionQueryCapture captured;
        captured.stamp = stamp();
        const auto& prepared = self->commands().selection().preparedFileSelection();
        // While a deferred command runs, its prepared paths take the place of the pane's
        // selection.
        captured.selectedPaths = prepared ? prepared->paths : self->pane().selection();
        captured.pagedSelection = self->commands().selection().capturePagedSelection();
        auto children = self->commands().selection().outlineChildren();
        std::shared_ptr<ListingPageSource> source;
        std::vector<FileItem> shown;
        // A paged list hands over its source and no rows. A resident list is copied row by row,
        // followed by the rows of expanded folders.
        if (self->pane().files()->isPaged()) {
            source = self->pane().files()->pagedRows().source();
        } else {
            shown.assign(self->pane().files()->resident().items().begin(),
                         self->pane().files()->resident().items().end());
            shown.insert(shown.end(), children.begin(), children.end());
        }
        // children was copied into shown above, so it can be moved from here.
        captured.snapshot = FileViewQuerySnapshot::capture(
            std::move(source), ListingRows(std::move(children)), ListingRows(std::move(shown)),
            self->tabSet().activeTab().showHidden);
        return captured;
    };
    // No value means that the list isn't paged.
    const auto sourceID = [self]() -> std::optional<Uuid> {
        if (!self->pane().files()->isPaged())
            return std::nullopt;
        return self->pane().files()->pagedRows().source()->id();
    };
    hooks.currentSourceID = sourceID;
    // Focus goes back to the list so that the keyboard acts on the new selection.
    hooks.apply = [self](const std::set<std::string>& paths) {
        self->pane().files()->selection().selectPaths(paths);
        self->pane().files()->widgets().focus();
    };
    hooks.showError = [self](const std::string& message) { self->showError(message); };
    // Without a background executor the queries are evaluated on the main thread.
    const auto evaluator = context_.app().backgroundExecutor() ? context_.app().backgroundExecutor()
                                                               : context_.mainThread().executor;
    SelectionQueryAvailability::Hooks availability;
    availability.currentSourceID = sourceID;
    // The menus were validated before the answer was known; validating again lets
    // canSelectEmptyFiles and canSelectSymbolicLinks use it.
    availability.answered = [self] { MainMenu::revalidate(self->window()); };
    availability.error = [self](const std::string& message) {
        self->pane().showListingFailure(message);
    };
    // The hooks reach back into this method through preparedFileSelection, so none of them may run
    // before state_ is assigned.
    state_ = std::make_unique<BrowserSelectionState>(self->window(), context_.mainThread().executor,
                                                     evaluator, context_.app().clock(),
                                                     std::move(hooks), std::move(availability));
    return *state_;
}

// Stops the menu summary, the running query and the focus task. Deferred commands go on;
// cancelPagedActions ends those.
void SelectionCommands::cancelSelectionWork() {
    if (!state_)
        return;
    auto& state = *state_;
    state.menuCache.cancel();
    state.query.cancel();
    state.focusResultTask = {};
}

// A deferred command that finds itself cancelled neither runs its action nor shows a message.
void SelectionCommands::cancelPagedActions() {
    if (state_)
        state_->pagedActionTasks.clear();
}

// Tab and location together say where a command was given. Sorting or reloading the same folder
// leaves them unchanged.
SelectionCommands::Place SelectionCommands::place() const {
    return {context_.tabSet().activeTab().id, context_.tabSet().location()};
}

bool SelectionCommands::shows(const Place& place) const {
    return place == this->place();
}

void SelectionCommands::tellNotRun() {
    context_.showError(L("The command did not run because another folder was opened meanwhile."));
}

// Paged selections prepared for a command.

bool SelectionCommands::deferPagedAction(std::function<void(BrowserWindow&)> action,
                                         PagedActionPreparation preparation,
                                         std::optional<PagedFileSelection> captured) {
    // Lets a command on a paged list wait for its paths. The command calls this first with an
    // action that calls the command again; true means it was deferred and must return. On the
    // second call the prepared selection is set, so this returns false and the command goes on
    // with it.
    auto& state = selectionState();
    // Without this test the repeated call would defer itself again without end.
    if (state.prepared)
        return false;
    // A selection the caller captured earlier has priority. With no paged selection the command
    // continues at once on the resident rows.
    auto selection = captured ? std::move(captured) : capturePagedSelection();
    if (!selection)
        return false;
    // No menu summary reads the page source while the command waits for it.
    if (state.menuCache.computing())
        state.menuCache.cancel();
    // Several commands can wait at the same time, so each task has its own key, under which it
    // removes itself at the end.
    const Uuid request = Uuid::random();
    // The place, summary context and selection are taken now, at the moment of the command, and
    // not when the paths are ready.
    state.pagedActionTasks[request] =
        Task::start(context_.mainThread().executor,
                    [alive = context_.weak(), self = &context_, request, pressedOn = place(),
                     context = selectionSummaryContext(), selection = std::move(*selection),
                     preparation, action = std::move(action)]() -> Awaitable<void> {
                        co_await continueLater();
                        std::optional<PreparedFileSelection> prepared;
                        // The error is stored because C++ doesn't allow co_await inside a catch
                        // handler, and the cancellation state must be awaited before deciding what
                        // to show.
                        std::exception_ptr failure;
                        try {
                            auto resolved = co_await preparation.prepare(selection, context);
                            prepared = std::move(resolved);
                        } catch (...) {
                            failure = std::current_exception();
                        }
                        const bool cancelled = co_await cancellationRequested();
                        // The window may have closed during the waits above, so self is not used
                        // before this test.
                        if (alive.expired())
                            co_return;
                        // A reload, a new sort or a stop meanwhile leaves the selected paths
                        // those the user pressed the command on; another folder does not.
                        auto& commands = self->commands().selection();
                        // Four outcomes follow: the action runs, the error is shown, the user is
                        // told that the folder changed, or, after a cancellation, nothing happens.
                        // An error that arrives in another folder counts as a changed folder.
                        const bool current = !cancelled && commands.shows(pressedOn);
                        auto& state = commands.selectionState();
                        if (current && prepared) {
                            // The prepared selection exists only while the action runs. If it
                            // stayed set, later commands and menus would work on these old paths
                            // instead of the current selection.
                            state.prepared = std::move(prepared);
                            action(self->window());
                            state.prepared.reset();
                        } else if (current && failure) {
                            self->showError(pagedFailureText(failure));
                        } else if (!cancelled) {
                            commands.tellNotRun();
                        }
                        if (alive.expired())
                            co_return;
                        state.pagedActionTasks.erase(request);
                        // selectionMenuFacts requests no summary while commands are waiting, so
                        // the menus are brought up to date once the last one has been removed.
                        if (current && state.pagedActionTasks.empty())
                            self->commands().selection().selectionMenusDidChange();
                    });
    return true;
}

// Has a value only while the action of a deferred command runs. Code that needs the selection asks
// here first and falls back to the pane.
const std::optional<PreparedFileSelection>& SelectionCommands::preparedFileSelection() const {
    return selectionState().prepared;
}

std::size_t SelectionCommands::pagedActionCount() const {
    return state_ ? state_->pagedActionTasks.size() : 0;
}

// deferPagedAction takes an absent value to mean that there is nothing to wait for.
std::optional<PagedFileSelection> SelectionCommands::capturePagedSelection() const {
    return context_.pane().files()->pagedPresentation().capturePagedSelection();
}

// Gathers the loaded rows below expanded folders, which aren't among the list's own top-level
// rows. The result is empty unless the expandable list exists and is the view in use.
std::vector<FileItem> SelectionCommands::outlineChildren() const {
    std::vector<FileItem> children;
    auto* outline = context_.pane().files()->expandableList();
    if (!outline || !context_.pane().files()->widgets().expandable() ||
        context_.pane().files()->widgets().mode() != ViewMode::list)
        return children;
    for (const auto& folder : context_.pane().files()->expandedPaths()) {
        // A folder can be marked as expanded without having loaded children; it contributes
        // nothing.
        const auto level = outline->children().indexes.find(folder);
        if (level == outline->children().indexes.end())
            continue;
        for (const auto& [path, node] : level->second)
            if (auto item = node->item())
                children.push_back(std::move(*item));
    }
    return children;
}

std::vector<FileItem> SelectionCommands::selectedItems() const {
    return context_.pane().files()->metadata(context_.pane().selection());
}

// Puts the rows into the order of the tab's sort. Because the sort is stable, rows that compare
// equal keep the order in which the pane gave them.
std::vector<FileItem> SelectionCommands::sortedSelectedItems() const {
    auto items = selectedItems();
    const auto& sort = context_.tabSet().activeTab().sort;
    std::stable_sort(items.begin(), items.end(),
                     [&sort](const FileItem& a, const FileItem& b) { return ordered(sort, a, b); });
    return items;
}

// Selection menu facts.

SelectionMenuCache& SelectionCommands::selectionMenuCache() const {
    return selectionState().menuCache;
}

// The second value is the folder itself if the pane really shows it: no search is open and the
// loaded folder context has the same path. While a folder is loading or a search is shown it is
// absent.
SelectionSummaryContext SelectionCommands::selectionSummaryContext() const {
    const auto folder = context_.tabSet().location().path();
    if (context_.pane().searchBar().visible() || !folder || !context_.pane().folderContext() ||
        context_.pane().folderContext()->path != *folder)
        return {folder, std::nullopt};
    return {folder, folder};
}

// Gathers everything the menu summary depends on. selectionMenuFacts uses a cached summary only if
// its key equals this one, so a new influence on the summary has to be added here as well.
SelectionMenuKey SelectionCommands::selectionMenuKey() const {
    SelectionMenuKey key;
    auto& paged = context_.pane().files()->pagedPresentation();
    const bool isPaged = context_.pane().files()->isPaged();
    // Set for paged lists only; selectionMenuFacts relies on this to tell the two kinds apart.
    if (isPaged)
        key.source = context_.pane().files()->pagedRows().source()->id();
    key.snapshot = context_.pane().files()->resident().displayedSnapshotID();
    key.generation = context_.pane().files()->listGeneration();
    key.gesture = paged.pagedSelectionID();
    key.mode = context_.pane().files()->widgets().mode();
    key.expandable = context_.pane().files()->widgets().expandable();
    key.expanded = context_.pane().files()->expandedPaths();
    const auto& prepared = preparedFileSelection();
    // The paged view counts its selection without listing the paths. Otherwise the prepared paths
    // go before the pane's selection.
    key.count = isPaged    ? paged.pagedNativeSelectionCount()
                : prepared ? std::int64_t(prepared->paths.size())
                           : std::int64_t(context_.pane().selection().size());
    key.context = selectionSummaryContext();
    return key;
}

// Looks at the prepared selection first, so a deferred command sees the number of paths it was
// given even though the list is paged.
std::int64_t SelectionCommands::menuSelectionCount() const {
    if (const auto& prepared = preparedFileSelection())
        return std::int64_t(prepared->paths.size());
    if (context_.pane().files()->isPaged())
        return context_.pane().files()->pagedPresentation().pagedNativeSelectionCount();
    return std::int64_t(context_.pane().selection().size());
}

// Returns what is known now without waiting. Callers must test complete before they use the
// summary: it is true only if a summary exists and covers the whole count.
SelectionMenuPresentation SelectionCommands::selectionMenuFacts() const {
    auto& state = selectionState();
    SelectionMenuPresentation facts;
    // Prepared selections may already carry a summary from their action or operation; without one
    // it is computed from the items.
    if (const auto& prepared = state.prepared) {
        facts.summary = prepared->action ? prepared->action->summary
                        : prepared->operation
                            ? prepared->operation->summary
                            : SelectionMenuSummary(prepared->items, selectionSummaryContext());
        facts.count = std::int64_t(prepared->paths.size());
        // If the summary counts 2 items for 3 prepared paths, the facts stay incomplete and the
        // commands that need them all are refused.
        facts.complete = facts.summary->count == facts.count;
        return facts;
    }
    const auto key = selectionMenuKey();
    // A waiting command has priority over the page source, so no new summary is started until it
    // has finished. deferPagedAction cancels a running one for the same reason.
    if (state.pagedActionTasks.empty())
        state.menuCache.request(key);
    // The cache may still hold the answer for an earlier selection, which must not be shown for
    // this one.
    if (state.menuCache.key() == key) {
        facts.summary = state.menuCache.value();
        facts.error = state.menuCache.error();
    }
    // For a paged list the summary's own count replaces the view's count. For a resident list the
    // key's count stands, so a summary of 4 for 5 selected rows is incomplete.
    facts.count = key.source && facts.summary ? facts.summary->count : key.count;
    facts.complete = facts.summary && facts.summary->count == facts.count;
    return facts;
}

// To be called when the summary or the prepared state behind the menus has changed. It refreshes
// an open context menu, the count shown for a paged list, and the main menu.
void SelectionCommands::selectionMenusDidChange() {
    auto& state = selectionState();
    if (state.pendingContextMenu && state.pendingContextKey) {
        // Only what the open menu showed must still hold; the count may have been refined.
        const auto& shown = *state.pendingContextKey;
        if (shown.generation == context_.pane().files()->listGeneration() &&
            shown.gesture == context_.pane().files()->pagedPresentation().pagedSelectionID() &&
            shown.mode == context_.pane().files()->widgets().mode() &&
            shown.context == selectionSummaryContext()) {
            context_.commands().refillContextMenu(*state.pendingContextMenu);
        }
    }
    // The count of a paged selection can be corrected by the summary, so the status is written
    // again.
    if (context_.pane().files()->isPaged())
        context_.pane().updateCountStatus();
    MainMenu::revalidate(context_.window());
}

// Select by query.

void SelectionCommands::beginSelectionQuery(BrowserSelectionQuery query) {
    selectionState().query.begin(std::move(query));
}

const SelectionQueryRunner& SelectionCommands::selectionQuery() const {
    return selectionState().query;
}

const SelectionQueryAvailability& SelectionCommands::queryAvailability() const {
    return selectionState().availability;
}

// Tests the rows held in memory, including those below expanded folders. For a paged list these
// are just the cached rows, so false doesn't prove that the folder has no match.
bool SelectionCommands::residentRowMatches(const std::function<bool(const FileItem&)>& test) const {
    if (context_.pane().files()->isPaged()) {
        for (const auto& [row, item] : context_.pane().files()->pagedRows().cachedRows())
            if (test(item))
                return true;
    } else {
        for (const auto& item : context_.pane().files()->resident().items())
            if (test(item))
                return true;
    }
    const auto children = outlineChildren();
    return std::any_of(children.begin(), children.end(), test);
}

// A paged list can't be searched here, so the question goes to the availability helper, whose
// answer validates the menu again later. Until then a match among the cached rows is enough to
// enable the command.
bool SelectionCommands::canSelectEmptyFiles() const {
    bool hidden = context_.tabSet().activeTab().showHidden;
    if (context_.pane().files()->isPaged()) {
        auto source = context_.pane().files()->pagedRows().source();
        auto& availability = selectionState().availability;
        availability.request(source);
        // There is no answer yet right after the first request. A known "no" also goes on to the
        // rows, which include those below expanded folders.
        if (availability.availability() && availability.availability()->emptyFiles)
            return true;
        // The pages were built with the source's own setting for hidden files, so that one applies
        // and not the tab's.
        hidden = source->hidden();
    }
    return residentRowMatches([hidden](const FileItem& item) {
        return SelectEmptyFilesSelection::matches(item, hidden);
    });
}

// Works like canSelectEmptyFiles, with the answer for symbolic links: a request to the helper
// first, then the rows in memory.
bool SelectionCommands::canSelectSymbolicLinks() const {
    bool hidden = context_.tabSet().activeTab().showHidden;
    if (context_.pane().files()->isPaged()) {
        auto source = context_.pane().files()->pagedRows().source();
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

// Requires exactly one path and its metadata. The second test is needed because a selected path
// doesn't have to have a loaded item.
std::optional<FileItem> SelectionCommands::singleSelectedItem() const {
    const auto& prepared = preparedFileSelection();
    const auto& paths = prepared ? prepared->paths : context_.pane().selection();
    if (paths.size() != 1)
        return std::nullopt;
    const auto items = prepared ? prepared->items : selectedItems();
    if (items.empty())
        return std::nullopt;
    return items.front();
}

// On a paged list the first call just prepares the single item, and the second call, made by the
// action, finds it in singleSelectedItem. The other deferred commands follow the same pattern.
void SelectionCommands::selectSameExtension() {
    if (deferPagedAction(
            [](BrowserWindow& window) { window.commands().selection().selectSameExtension(); },
            PagedActionPreparation::action(Projection::single)))
        return;
    const auto item = singleSelectedItem();
    if (!item)
        return;
    // An item without an extension starts no query, so the selection stays as it is.
    if (const auto extension = SameExtensionSelection::fileExtension(*item))
        beginSelectionQuery(
            BrowserSelectionQuery::matching(Query::sameExtension(*extension), (*item)->path));
}

void SelectionCommands::selectSameFileType() {
    if (deferPagedAction(
            [](BrowserWindow& window) { window.commands().selection().selectSameFileType(); },
            PagedActionPreparation::action(Projection::single)))
        return;
    const auto item = singleSelectedItem();
    if (!item)
        return;
    // The type identifier decides here, not the name; without one no query is started.
    if (const auto type = SameFileTypeSelection::typeIdentifier(*item))
        beginSelectionQuery(
            BrowserSelectionQuery::matching(Query::sameFileType(*type), (*item)->path));
}

// Needs no selected item, so nothing is deferred. The name is asked for without blocking, and the
// query starts from the answer.
void SelectionCommands::selectMatching() {
    auto alive = context_.weak();
    context_.askName(L("Select Matching Names"), "*", L("Select"),
                     [this, alive, generation = context_.pane().generation()](std::string pattern) {
                         // An answer given after the window moved on belongs to what it showed
                         // then.
                         if (alive.expired() || context_.pane().generation() != generation)
                             return;
                         beginSelectionQuery(
                             BrowserSelectionQuery::matching(Query::names(pattern)));
                     });
}

// Copied paths.

std::vector<std::string> SelectionCommands::orderedSelectionPaths() const {
    // Delivers the paths in display order from one of three sources: the values of a prepared
    // action, the prepared items, or the pane's selection.
    const auto& prepared = preparedFileSelection();
    // The values come from the projection the command asked for, so a caller that needs display
    // order must request orderedPaths. They are returned as they are.
    if (prepared && prepared->action)
        return prepared->action->values;
    std::vector<std::string> paths;
    if (prepared) {
        // Sorted as a copy, because the prepared selection is shared and must keep its own order.
        auto items = prepared->items;
        const auto& sort = context_.tabSet().activeTab().sort;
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

// Copies the selected paths in the selection's own order, unlike the commands built on
// orderedSelectionPaths. With nothing selected it copies the path of the folder shown.
void SelectionCommands::copyLocation() {
    if (deferPagedAction(
            [](BrowserWindow& window) { window.commands().selection().copyLocation(); },
            PagedActionPreparation::action(Projection::paths)))
        return;
    const auto& prepared = preparedFileSelection();
    const auto& selected = prepared ? prepared->paths : context_.pane().selection();
    std::vector<std::string> lines(selected.begin(), selected.end());
    if (lines.empty())
        if (const auto folder = context_.tabSet().location().path())
            lines.push_back(*folder);
    context_.commands().clipboard().writeClipboardText(lines);
}

// Absent if copying isn't possible at present. With an empty selection it is the folder itself,
// whose path canCopyFileURLs has just confirmed.
std::optional<std::vector<std::string>> SelectionCommands::copiedPaths() const {
    if (!canCopyFileURLs())
        return std::nullopt;
    if (menuSelectionCount() == 0)
        return std::vector{context_.tabSet().location().folderPath()};
    return orderedSelectionPaths();
}

void SelectionCommands::copyShellQuotedPaths() {
    if (deferPagedAction(
            [](BrowserWindow& window) { window.commands().selection().copyShellQuotedPaths(); },
            PagedActionPreparation::action(Projection::orderedPaths)))
        return;
    // The quoted lines are passed as a single text, while the other copy commands pass one entry
    // for each path.
    if (const auto paths = copiedPaths(); paths && !paths->empty())
        context_.commands().clipboard().writeClipboardText({ShellQuotedPaths::lines(*paths)});
}

void SelectionCommands::copyFileURLs() {
    if (deferPagedAction(
            [](BrowserWindow& window) { window.commands().selection().copyFileURLs(); },
            PagedActionPreparation::action(Projection::orderedPaths)))
        return;
    // In the repeated call the facts come from the prepared selection, so the check inside
    // copiedPaths covers exactly the paths that are copied.
    const auto paths = copiedPaths();
    if (!paths)
        return;
    std::vector<std::string> urls;
    for (const auto& path : *paths)
        urls.push_back(fileUrl(path, false));
    context_.commands().clipboard().writeClipboardText(urls);
}

void SelectionCommands::copyRelativePaths() {
    if (deferPagedAction(
            [](BrowserWindow& window) { window.commands().selection().copyRelativePaths(); },
            PagedActionPreparation::action(Projection::orderedPaths)))
        return;
    const auto base = context_.tabSet().location().path();
    // The base is tested as well because a location doesn't have to have a path.
    if (!canCopyRelativePaths() || !base)
        return;
    // If the paths can't be expressed relative to the folder, nothing is written and the clipboard
    // keeps its contents.
    if (const auto relative = RelativePathSelection::paths(*base, orderedSelectionPaths()))
        context_.commands().clipboard().writeClipboardText(*relative);
}

void SelectionCommands::copyParentFolderPaths() {
    if (deferPagedAction(
            [](BrowserWindow& window) { window.commands().selection().copyParentFolderPaths(); },
            PagedActionPreparation::action(Projection::orderedPaths)))
        return;
    // Checked again here because a command can be reached without a fresh validation of its menu
    // entry.
    if (!canCopyParentFolderPaths())
        return;
    if (const auto parents = parentFolderPaths(orderedSelectionPaths()))
        context_.commands().clipboard().writeClipboardText(*parents);
}

// With a selection the facts must be complete. Without one the folder itself is meant, which must
// be loaded and not covered by a search.
bool SelectionCommands::canCopyFileURLs() const {
    if (menuSelectionCount() > 0) {
        const auto facts = selectionMenuFacts();
        return facts.complete && facts.count > 0;
    }
    const auto folder = context_.tabSet().location().path();
    return folder && !context_.pane().searchBar().visible() && context_.pane().folderContext() &&
           context_.pane().folderContext()->path == *folder;
}

bool SelectionCommands::canCopyParentFolderPaths() const {
    const auto facts = selectionMenuFacts();
    // complete implies that a summary exists, so it must be tested before the summary is read.
    return facts.complete && facts.count > 0 && facts.summary->parentPathsValid;
}

bool SelectionCommands::canCopyRelativePaths() const {
    const auto facts = selectionMenuFacts();
    return facts.complete && facts.count > 0 && facts.summary->relativePathsValid;
}

// Bookmarks and Terminal.

void SelectionCommands::bookmarkSelection() {
    // The navigationPaths projection is requested because bookmarks are meant for places that can
    // be opened.
    if (deferPagedAction(
            [](BrowserWindow& window) { window.commands().selection().bookmarkSelection(); },
            PagedActionPreparation::action(Projection::navigationPaths)))
        return;
    const auto& prepared = preparedFileSelection();
    std::vector<std::string> paths;
    // The projection's values are taken over as they are. The items in the other branch are
    // unfiltered, so those that can't be navigated to are dropped there.
    if (prepared && prepared->action) {
        paths = prepared->action->values;
    } else {
        for (const auto& item : prepared ? prepared->items : selectedItems())
            if (item.isNavigable())
                paths.push_back(item->path);
    }
    context_.app().bookmarks().add(paths);
}

// Picks the folder for the terminal: the single selected item if it can be navigated to,
// otherwise, with nothing selected, the folder shown. A selection of several items yields none,
// and neither does the Trash.
std::optional<std::string> SelectionCommands::terminalFolderPath() const {
    const Location shown = context_.tabSet().location();
    if (shown.kind() == Location::Kind::trash)
        return std::nullopt;
    if (menuSelectionCount() != 0) {
        const auto facts = selectionMenuFacts();
        // As long as the summary is being computed the facts are incomplete and the command stays
        // disabled.
        if (!facts.complete || facts.count != 1 || facts.summary->count != 1)
            return std::nullopt;
        const auto& item = facts.summary->representative;
        if (!item || !item->isNavigable())
            return std::nullopt;
        return (*item)->path;
    }
    // Reached only with an empty selection. The folder context must match the location, so a
    // folder that is still loading isn't offered.
    const auto folder = shown.path();
    if (context_.pane().searchBar().visible() || !folder || !context_.pane().folderContext() ||
        context_.pane().folderContext()->path != *folder)
        return std::nullopt;
    return folder;
}

void SelectionCommands::openFolderInTerminal() {
    if (deferPagedAction(
            [](BrowserWindow& window) { window.commands().selection().openFolderInTerminal(); },
            PagedActionPreparation::action(Projection::single)))
        return;
    // Determined again at the time of the command, with the same rule that enabled the menu entry.
    const auto folder = terminalFolderPath();
    if (!folder)
        return;
    // open returns a text only on failure, and that text is shown.
    if (const auto failure = FolderTerminal::open(*folder))
        context_.showError(*failure);
}

// The router's share.

std::optional<bool> SelectionCommands::validate(Action action) const {
    // No value at the end means that the action isn't one of these, so the caller has to look
    // elsewhere; false means known but not possible now.
    if (action == Action::selectAll || action == Action::selectMatching ||
        action == Action::invertSelection)
        return true;
    // An empty list can't contain files or folders; whether a row of the right kind exists is not
    // examined.
    if (action == Action::selectFiles || action == Action::selectFolders)
        return context_.pane().files()->rowCount() > 0;
    if (action == Action::selectEmptyFiles)
        return canSelectEmptyFiles();
    if (action == Action::selectSymbolicLinks)
        return canSelectSymbolicLinks();
    if (action == Action::selectSameExtension || action == Action::selectSameFileType) {
        // Besides a single item with a complete summary, the item itself must have an extension or
        // a type, as the commands would do nothing without it.
        const auto facts = selectionMenuFacts();
        if (!facts.complete || facts.count != 1 || facts.summary->count != 1 ||
            !facts.summary->representative)
            return false;
        const auto& item = *facts.summary->representative;
        return action == Action::selectSameExtension
                   ? SameExtensionSelection::fileExtension(item).has_value()
                   : SameFileTypeSelection::typeIdentifier(item).has_value();
    }
    // Needs no summary: a count above zero or a folder as location is enough, so the entry is
    // available before the facts are complete.
    if (action == Action::copyLocation)
        return menuSelectionCount() > 0 || context_.tabSet().location().isFolder();
    if (action == Action::copyShellQuotedPaths || action == Action::copyFileURLs)
        return canCopyFileURLs();
    if (action == Action::copyRelativePaths)
        return canCopyRelativePaths();
    if (action == Action::copyParentFolderPaths)
        return canCopyParentFolderPaths();
    // All selected items must be navigable here, although bookmarkSelection would skip the others
    // on its own.
    if (action == Action::bookmarkSelection) {
        const auto facts = selectionMenuFacts();
        return facts.complete && facts.count > 0 && facts.summary->allNavigable &&
               context_.tabSet().location().kind() != Location::Kind::trash;
    }
    if (action == Action::openFolderInTerminal)
        return terminalFolderPath().has_value();
    return std::nullopt;
}

// Returns true if the action belongs here, even if the command then finds nothing to do. selectAll
// is validated above but not handled here, so it returns false.
bool SelectionCommands::perform(Action action) {
    // For the queries that need nothing but a kind. They work on the rows shown and not on the
    // selected paths, so they aren't deferred.
    const auto select = [this](Query::Kind kind) {
        beginSelectionQuery(BrowserSelectionQuery::matching(Query::of(kind)));
    };
    // One entry depends on the keyboard: with Shift held, copyLocation copies the shell-quoted
    // paths instead.
    if (action == Action::selectFiles)
        select(Query::Kind::files);
    else if (action == Action::selectFolders)
        select(Query::Kind::folders);
    else if (action == Action::selectEmptyFiles)
        select(Query::Kind::emptyFiles);
    else if (action == Action::selectSymbolicLinks)
        select(Query::Kind::symbolicLinks);
    else if (action == Action::selectSameExtension)
        selectSameExtension();
    else if (action == Action::selectSameFileType)
        selectSameFileType();
    else if (action == Action::selectMatching)
        selectMatching();
    else if (action == Action::invertSelection)
        beginSelectionQuery(BrowserSelectionQuery::inverted());
    else if (action == Action::copyLocation)
        QGuiApplication::keyboardModifiers() & Qt::ShiftModifier ? copyShellQuotedPaths()
                                                                 : copyLocation();
    else if (action == Action::copyShellQuotedPaths)
        copyShellQuotedPaths();
    else if (action == Action::copyFileURLs)
        copyFileURLs();
    else if (action == Action::copyRelativePaths)
        copyRelativePaths();
    else if (action == Action::copyParentFolderPaths)
        copyParentFolderPaths();
    else if (action == Action::bookmarkSelection)
        bookmarkSelection();
    else if (action == Action::openFolderInTerminal)
        openFolderInTerminal();
    else
        return false;
    return true;
}

} // namespace ferrowin
