// What the window shows and what runs behind it: the listing companions of the active tab, the
// one cancellation of all background work, the refresh after a finished operation, the status
// line, the history menus, the operations summary and the breadcrumb actions.

#include "App/AppDelegate.hpp"
#include "App/BrowserAutomaticRefresh.hpp"
#include "App/BrowserObservation.hpp"
#include "App/BrowserWindow.hpp"
#include "App/SelectionMenuCache.hpp"
#include "App/TabDragSession.hpp"
#include "Browser/CountStatus.hpp"
#include "Browser/OperationSummary.hpp"
#include "Model/Localization.hpp"
#include "Publication/OperationLocations.hpp"
#include "Views/FileRenameController.hpp"
#include "Views/FileViews.hpp"
#include "Views/NativeListingPages.hpp"
#include "Views/PagedPresentation.hpp"
#include "Views/PagedSupport.hpp"

#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTextEdit>
#include <QVBoxLayout>

namespace ferrowin {
namespace {

// Ties the window to its background work and to what it tells the user about it. The helpers for
// listing, observation and automatic refresh are created on first use, and cancelLoading stops
// them together with the searches, thumbnails and lookups. A finished job first drops the cached
// listings it touched, then asks for a refresh only if the folder on show is affected. The status
// line, the history menus and the operations popover are built from the current state when asked
// for. Closures and tasks that may outlive the window hold a weak token and test it before they
// touch a member.
std::string lastComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Cuts at the last slash and falls back to the root. "/home/b/a.txt" gives "/home/b"; "/a.txt" has
// its slash at 0 and "a.txt" has none, so both give "/" and the result is not empty for either.
std::string parentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

} // namespace

// Listing.

BrowserListingController& BrowserWindow::listingController() {
    // The helper receives a reference to this window, so it must not be used after the window is
    // gone. The two accessors below follow the same pattern.
    if (!listingController_)
        listingController_ = std::make_unique<BrowserListingController>(*this);
    return *listingController_;
}

BrowserObservation& BrowserWindow::observation() {
    if (!observation_)
        observation_ = std::make_unique<BrowserObservation>(*this);
    return *observation_;
}

BrowserAutomaticRefresh& BrowserWindow::automaticRefresh() {
    if (!automaticRefresh_)
        automaticRefresh_ = std::make_unique<BrowserAutomaticRefresh>(*this);
    return *automaticRefresh_;
}

void BrowserWindow::load() {
    listingController().load();
}

void BrowserWindow::forgetCachedListing(const Uuid& tab) {
    listingController().forget(tab);
}

// The single place that stops what runs behind the listing; new background work has to be
// cancelled here too. It goes through the accessors, so a helper that does not exist yet is
// created just to be cancelled. It leaves isLoading_ and the stop button as they are: stopLoading
// resets those itself after the call.
void BrowserWindow::cancelLoading() {
    cancelSelectionWork();
    listingController().cancel();
    automaticRefresh().cancel();
    observation().cancel();
    if (pathCompletion_)
        pathCompletion_->cancel();
    searchDebounce_ = {};
    // Besides dropping the pending search, the token is replaced, so a token taken before this
    // point no longer equals the current one.
    debounceToken_ = Uuid::random();
    focusSearchResultsWhenReady_ = false;
    // A reveal that waits for a load is dropped with that load. A caller that wants one has to set
    // it after the cancellation, or it is lost here.
    revealSelection_.reset();
    // The views may not exist yet, just like the path completion above, so both are tested before
    // use.
    if (files_) {
        files_->cancelPagedDrag();
        files_->renameController().cancelInlineEditing();
        files_->cancelThumbnails(true);
        files_->cancelOutlinePreparation();
        files_->cancelChildLoading();
    }
    itemLookup_.cancel(app_.client());
}

// Tells whether typing currently belongs to a text field instead of the file list.
bool BrowserWindow::textFieldBeingEdited() const {
    const QWidget* focused = focusWidget();
    // Qt's focusWidget can name a child that last had the focus although it is hidden now, so
    // visibility is checked as well.
    if (!focused || !focused->isVisible())
        return false;
    // A read-only line edit shows text but takes no typing, so it does not count as being edited.
    if (const auto* line = qobject_cast<const QLineEdit*>(focused))
        return !line->isReadOnly();
    return qobject_cast<const QTextEdit*>(focused) || qobject_cast<const QPlainTextEdit*>(focused);
}

// Selects the first row of the results. An explicit source wins; without one, a paged view
// supplies its own, and a view that is not paged is answered at once from the rows in memory. With
// no rows the selection is left as it is.
void BrowserWindow::focusFirstResult(std::shared_ptr<ListingPageSource> source) {
    auto& state = selectionState();
    // Lets go of an earlier request first, so only the latest one is held, also when the branch
    // below returns without starting a task.
    state.focusResultTask = {};
    if (!source && files_->isPaged())
        source = files_->pagedRows().source();
    if (!source) {
        if (const auto& rows = files_->items(); rows.count() > 0)
            files_->selectPaths({rows[0]->path});
        return;
    }
    // A paged listing's first row is read from its page source, and selected only while the
    // listing it belongs to is still the one on show.
    state.focusResultTask = Task::start(
        main_.executor,
        [alive = weak(), self = this, source = std::move(source), generation = generation_,
         listGeneration = files_->listGeneration(),
         gesture = files_->pagedPresentation().pagedSelectionID()]() -> Awaitable<void> {
            std::vector<FileItem> page;
            // C++ does not allow co_await inside a catch handler, so the exception is kept here
            // and dealt with after the cancellation state has been awaited.
            std::exception_ptr failure;
            try {
                page = co_await source->page(0, 1);
            } catch (...) {
                failure = std::current_exception();
            }
            const bool cancelled = co_await cancellationRequested();
            // The weak token has to be tested first, because self may dangle after either await. A
            // replaced generation_ means the window has moved on, and then even a failure is not
            // reported.
            if (alive.expired() || cancelled || self->generation_ != generation)
                co_return;
            if (failure) {
                self->showError(pagedFailureText(failure));
                co_return;
            }
            // Within the same generation the list may have been rebuilt, or the paged selection
            // may have changed while the page was read. In both cases selecting row 0 would
            // override something newer, so the result is dropped.
            if (self->files_->listGeneration() != listGeneration ||
                self->files_->pagedPresentation().pagedSelectionID() != gesture)
                co_return;
            if (!page.empty())
                self->files_->selectPaths({page.front()->path});
        });
}

// Works in two steps: cached listings the job affects are forgotten, whichever tab they belong to,
// and then the folder on show gets a refresh request if it is affected itself.
void BrowserWindow::refreshAfterOperation(const Job& job) {
    auto& controller = listingController();
    // The keys are collected first, so that forget does not run while the loop is still walking
    // the cache.
    std::vector<Uuid> stale;
    for (const auto& [tab, cached] : controller.cache())
        if (BrowserAutomaticRefresh::affects(job, cached.location))
            stale.push_back(tab);
    for (const auto& tab : stale)
        controller.forget(tab);
    const Location shown = location();
    if (!BrowserAutomaticRefresh::affects(job, shown))
        return;
    const Uuid tab = activeTab().id;
    // Ownership is narrowed step by step. A job created for another tab is out at once. If a
    // window is recorded as the job's owner, it must be this one, and a job without a creation tab
    // still passes. Without a recorded owner, the job must name exactly this tab.
    bool owns = !job.creationOwnerTabID || *job.creationOwnerTabID == tab;
    if (const auto owner = app_.operationOwner(job.id))
        owns = owns && *owner == this;
    else
        owns = owns && job.creationOwnerTabID == tab;
    const std::optional<std::string> identity =
        folderContext_ ? std::optional<std::string>(folderContext_->identity) : std::nullopt;
    // The folder must also be the same one the job wrote to, compared by identity and not by path.
    // Two absent identities compare equal, so a job without one still matches a window without a
    // folder context.
    owns = owns && job.destinationIdentity == identity;
    automaticRefresh().request(BrowserAutomaticRefresh::effect(job, shown, owns));
}

// Chooses the text by priority: a load failure, then a notice such as the one stopLoading leaves,
// then the counts. The tool tip is cleared first, so the full text of an old notice cannot stay
// behind under a new count.
void BrowserWindow::updateCountStatus() {
    const auto& controller = listingController();
    // The bar has one line; the whole text stays in the tool tip.
    status_->setToolTip({});
    if (const auto& notice = controller.failure() ? controller.failure() : statusNotice_) {
        status_->setText(qs(statusLine(*notice)));
        status_->setToolTip(qs(*notice));
        return;
    }
    // Nothing has arrived from the first load yet, so the text is left alone instead of announcing
    // a count of zero.
    if (isLoading_ && controller.revision() == 0)
        return;
    if (files_->isPaged()) {
        // The page source counts and sizes the selection; no size until its summary arrives.
        const auto facts = selectionMenuFacts();
        std::optional<SelectedFileSizeSummary> size;
        if (facts.summary)
            size = facts.summary->size;
        status_->setText(qs(countStatus(files_->rowCount(), facts.count, size)));
        return;
    }
    const auto selected = currentSelection();
    std::optional<SelectedFileSizeSummary> size;
    // An empty selection passes no size at all, which is different from passing a size of zero
    // bytes.
    if (!selected.empty())
        size = SelectedFileSizeSummary(selected,
                                       [this](const std::string& path) { return fileAt(path); });
    status_->setText(qs(countStatus(files_->rowCount(), std::int64_t(selected.size()), size)));
}

// History.

QMenu* BrowserWindow::historyMenu(bool back) {
    // The menu is a child of the window and is returned without being shown. Each entry carries
    // the tab's id and the history index instead of a reference, since tabs may be moved or closed
    // while the menu is open.
    auto* menu = new QMenu(this);
    menu->setObjectName(back ? "backHistory" : "forwardHistory");
    const auto& tab = activeTab();
    const Uuid id = tab.id;
    auto alive = weak();
    for (const auto index : tab.history.destinations(back)) {
        const auto& entry = tab.history.entries[std::size_t(index)];
        std::string title = entry.location.title();
        if (entry.search) {
            const QString query = QString::fromStdString(entry.search->query).trimmed();
            // A query that is blank after trimming adds nothing to the title. A longer one is cut
            // to 80 characters and its line breaks become spaces, so that it stays on one menu
            // line.
            if (!query.isEmpty())
                title += L(" — Search: ") + query.left(80).replace('\n', ' ').toStdString();
        }
        auto* item = addClosureItem(*menu, title, [this, alive, id, index] {
            if (!alive.expired())
                jumpHistory(id, index);
        });
        item->setData(QVariant::fromValue(qlonglong(index)));
        item->setToolTip(qs(entry.location.isFolder() ? entry.location.folderPath() : title));
        item->setIcon(symbolIcon("folder"));
    }
    return menu;
}

// The menu may be older than the tabs, so both the tab and the index are checked again; a closed
// tab or an index out of range ends the call without changing the history.
void BrowserWindow::jumpHistory(const Uuid& tab, std::int64_t index) {
    const auto found = indexOf(tab);
    if (!found)
        return;
    if (std::int64_t(*found) != active_)
        switchTab(tab);
    // Read only after the switch, because activeTab then means the tab the entry was made for.
    auto& history = activeTab().history;
    if (index < 0 || index >= std::int64_t(history.entries.size()))
        return;
    // Saved while the history still points at the entry being left; after go it would point at the
    // destination.
    saveNavigation();
    history.go(index);
    activate(false);
    app_.persist();
}

// Opens the nearest destination as a new active tab at the end, leaving the current tab's own
// history position alone. The copy keeps the tab's other settings but has a history of this one
// entry, so its index must be 0.
void BrowserWindow::openHistoryInTab(bool back) {
    saveNavigation();
    const auto& history = activeTab().history;
    const auto destinations = history.destinations(back);
    if (destinations.empty())
        return;
    TabState tab = activeTab().duplicated();
    tab.history.entries = {history.entries[std::size_t(destinations.front())]};
    tab.history.index = 0;
    // The reference to the old tab's history must not be used from here on, because adding to
    // tabs_ can move the tabs in memory.
    tabs_.push_back(std::move(tab));
    active_ = std::int64_t(tabs_.size()) - 1;
    activate(true);
    app_.persist();
}

// Operations summary.

void BrowserWindow::updateOperationSummary() {
    const auto& operations = app_.operations();
    // The clock gives milliseconds and visibleJobs is given seconds. Without a queue an empty list
    // is summarised, so the widgets are still updated.
    const auto visible =
        operations ? operations->visibleJobs(double(QDateTime::currentMSecsSinceEpoch()) / 1000)
                   : std::vector<Job>{};
    const auto summary = OperationSummary::of(visible);
    sidebar_->operationArea()->setVisible(!summary.hidden);
    sidebar_->operations()->setText(qs(summary.title));
    auto* progress = sidebar_->operationProgress();
    progress->setVisible(!summary.progressHidden);
    if (summary.indeterminate) {
        // An equal minimum and maximum makes a QProgressBar show a busy indicator. The other
        // branch restores a range of 1000 steps, where a fraction of 0.4567 becomes 456.
        progress->setRange(0, 0);
    } else {
        progress->setRange(0, 1000);
        progress->setValue(int(summary.fraction * 1000));
    }
    sidebar_->operationSummary()->setText(qs(summary.line));
    if (operationView_)
        operationView_->refresh();
}

void BrowserWindow::showOperationDetails() {
    // Must come first: it decides whether the operation area is hidden, and the choice of the
    // anchor below depends on that.
    updateOperationSummary();
    QWidget* anchor = nullptr;
    auto edge = OperationsView::Edge::below;
    if (sidebar_->isHidden()) {
        const auto found = toolbarButtons_.find("options");
        anchor = found == toolbarButtons_.end() ? nullptr : found->second;
    } else if (sidebar_->operationArea()->isHidden()) {
        anchor = sidebar_->mainMenu();
    } else {
        anchor = sidebar_->operations();
        // The popover opens towards the middle of the window. With a split 1000 wide and a sidebar
        // centred at 120, 120 is less than 500 and it goes to the trailing side.
        edge = sidebar_->geometry().center().x() < split_->width() / 2
                   ? OperationsView::Edge::trailing
                   : OperationsView::Edge::leading;
    }
    if (!anchor || !app_.operations())
        return;
    // Built once and then reused, so the view and its closure are set up a single time. The null
    // checks above have to stay ahead of this, since the view is given the queue on construction.
    if (!operationPopover_) {
        auto* popover = new QFrame(this, Qt::Popup);
        popover->setObjectName("operationPopover");
        popover->setFrameShape(QFrame::StyledPanel);
        auto* layout = new QVBoxLayout(popover);
        layout->setContentsMargins(0, 0, 0, 0);
        operationView_ = new OperationsView(app_.operations(), app_.clock(), popover);
        layout->addWidget(operationView_);
        popover->resize(480, 430);
        operationPopover_ = popover;
        auto alive = weak();
        // One location is shown at once; several are offered in a menu under the button.
        operationView_->showLocation = [this, alive](const Job& job, QWidget* clicked) {
            if (alive.expired())
                return;
            const auto targets = OperationLocations::targets(job);
            if (targets.size() == 1) {
                showOperationLocation(targets.front(), !OperationLocations::retained(job).empty());
            } else if (!targets.empty()) {
                auto* menu = operationLocationMenu(job);
                menu->setAttribute(Qt::WA_DeleteOnClose);
                menu->popup(clicked->mapToGlobal(QPoint(0, clicked->height() + 4)));
            }
        };
    }
    OperationsView::place(*operationPopover_, *anchor, edge);
    operationPopover_->show();
    operationView_->revealFailure();
}

QMenu* BrowserWindow::operationLocationMenu(const Job& job) {
    const auto targets = OperationLocations::targets(job);
    // Decided once for the whole job: if it retained copies, every entry turns on hidden files
    // when it is chosen.
    const bool temporary = !OperationLocations::retained(job).empty();
    auto* menu = new QMenu(this);
    menu->setObjectName("operationLocations");
    auto alive = weak();
    for (const auto& target : targets) {
        // Named after the source where there is one, followed by the destination's folder. A
        // source "/a/x.txt" with the destination "/m/b/x 2.txt" reads "x.txt — b", and the tool
        // tip has the full path.
        const std::string name =
            lastComponent(target.source.empty() ? target.destination : target.source);
        auto* item =
            addClosureItem(*menu, name + " — " + lastComponent(parentOf(target.destination)),
                           [this, alive, target, temporary] {
                               if (!alive.expired())
                                   showOperationLocation(target, temporary);
                           });
        item->setToolTip(qs(target.destination));
    }
    // The job may count more copies than it lists. A disabled last line then says so, for example
    // 20 of 35.
    if (job.retainedCopyCount && *job.retainedCopyCount > std::int64_t(targets.size())) {
        menu->addSeparator();
        auto* note = menu->addAction(
            qs(L("Showing %@ of %@ locations", std::to_string(targets.size()),
                 QLocale().toString(qlonglong(*job.retainedCopyCount)).toStdString())));
        note->setEnabled(false);
    }
    return menu;
}

void BrowserWindow::showOperationLocation(const FilePair& target, bool temporary) {
    if (!app_.isWindow(this))
        return;
    if (operationPopover_)
        operationPopover_->close();
    // Set before navigating, so the new listing is asked for with hidden files included.
    if (temporary)
        activeTab().showHidden = true;
    navigate(Location::folder(parentOf(target.destination)));
    // Follows navigate on purpose, as cancelLoading clears revealSelection_ and would discard a
    // value set before it.
    storedSelection_ = {target.destination};
    revealSelection_ = target.destination;
}

// Breadcrumb actions.

QMenu* BrowserWindow::breadcrumbMenu(const std::string& path) {
    auto* menu = new QMenu(this);
    menu->setObjectName("breadcrumbMenu");
    auto alive = weak();
    // Taken as a pointer so that the closure for a new window needs nothing from this object
    // except the weak token.
    AppDelegate* app = &app_;
    addClosureItem(*menu, L("Open in New Tab"), [this, alive, path] {
        if (!alive.expired())
            addBackgroundTabs({Location::folder(path)});
    });
    addClosureItem(*menu, L("Open in New Window"), [alive, app, path] {
        if (!alive.expired())
            app->newWindow(Location::folder(path));
    });
    menu->addSeparator();
    addClosureItem(*menu, L("Properties"), [this, alive, path] {
        if (!alive.expired())
            lookupProperties(path);
    });
    return menu;
}

} // namespace ferrowin
