// What the window shows and what runs behind it: the listing companions of the active tab, the
// one cancellation of all background work, the refresh after a finished operation, the status
// line, the history menus, the operations summary and the breadcrumb actions.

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
#include "App/SelectionMenuCache.hpp"
#include "App/TabDragSession.hpp"
#include "App/TabSet.hpp"
#include "App/TransferCommands.hpp"
#include "App/TrashCommands.hpp"
#include "App/WindowCommands.hpp"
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

// Listing.

BrowserListingController& FolderPane::listingController() {
    // The paging threshold and temporary directory are read only here, on first use, so changing
    // them later would not reach a controller that exists. Code that must not create one uses
    // existingListingController().
    if (!listingController_)
        listingController_ = std::make_unique<BrowserListingController>(window_, pagingThreshold_,
                                                                        listingTemporaryDirectory_);
    return *listingController_;
}

BrowserObservation& FolderPane::observation() {
    // Made on first use with the window alone. Even cancelLoading() creates it if nothing has
    // asked for it before.
    if (!observation_)
        observation_ = std::make_unique<BrowserObservation>(window_);
    return *observation_;
}

BrowserAutomaticRefresh& FolderPane::automaticRefresh() {
    if (!automaticRefresh_)
        automaticRefresh_ = std::make_unique<BrowserAutomaticRefresh>(window_);
    return *automaticRefresh_;
}

void FolderPane::load() {
    // The load starts first and menu validation is scheduled after it, since what the commands
    // allow depends on the folder on show.
    listingController().load();
    window_.scheduleMenuValidation();
}

// Goes through listingController(), so a window that has not loaded yet makes its controller here.
void FolderPane::forgetCachedListing(const Uuid& tab) {
    listingController().forget(tab);
}

// Stops everything that could still deliver something for the folder on show: selection work, the
// listing, the automatic refresh, the watch, path completion, the typed search and the work of the
// file views. The path to reveal is dropped too, while the item waiting to be renamed in
// pendingSelection_ is kept.
void FolderPane::cancelLoading() {
    window_.commands().selection().cancelSelectionWork();
    listingController().cancel();
    automaticRefresh().cancel();
    observation().cancel();
    if (pathCompletion_)
        pathCompletion_->cancel();
    // A search typed a moment ago may still be waiting for its delay; without this call it would
    // start a load after everything else had been cancelled.
    searchBar().cancelPending();
    revealSelection_.reset();
    // files_ is null until buildFiles() has run, so cancelling is possible before the file area
    // exists.
    if (files_) {
        files_->drops().cancelPagedDrag();
        files_->renameController().cancelInlineEditing();
        files_->thumbnails().cancel(true);
        files_->outline().cancelPreparation();
        files_->outline().cancelChildLoading();
    }
    window_.dropStaleLookup();
}

bool FolderPane::textFieldBeingEdited() const {
    // Qt's focusWidget() on a window names the child that last took the focus, even while the
    // window is inactive. Hence the visibility test: a field that has since been hidden must not
    // count as being edited.
    const QWidget* focused = window_.focusWidget();
    if (!focused || !focused->isVisible())
        return false;
    // A read-only line edit can hold the focus without taking text, so it does not count.
    if (const auto* line = qobject_cast<const QLineEdit*>(focused))
        return !line->isReadOnly();
    return qobject_cast<const QTextEdit*>(focused) || qobject_cast<const QPlainTextEdit*>(focused);
}

void FolderPane::focusFirstResult(std::shared_ptr<ListingPageSource> source) {
    auto& state = window_.commands().selection().selectionState();
    // An earlier request gives way first, also when this call then selects a resident row directly
    // and starts no task of its own.
    state.focusResultTask = {};
    // A source that is still null after this means the rows are resident, and the first one can be
    // selected without waiting. An empty resident listing leaves the selection as it is.
    if (!source && files_->isPaged())
        source = files_->pagedRows().source();
    if (!source) {
        if (const auto& rows = files_->resident().items(); rows.count() > 0)
            files_->selection().selectPaths({rows[0]->path});
        return;
    }
    // A paged listing's first row is read from its page source, and selected only while the
    // listing it belongs to is still the one on show.
    state.focusResultTask = Task::start(
        window_.mainThread().executor,
        [alive = window_.weak(), self = &window_, source = std::move(source),
         generation = load_.generation, listGeneration = files_->listGeneration(),
         gesture = files_->pagedPresentation().pagedSelectionID()]() -> Awaitable<void> {
            std::vector<FileItem> page;
            std::exception_ptr failure;
            // The failure is only kept here, because C++ allows no co_await inside a catch handler
            // and because the tests below must first decide whether anyone still wants to hear of
            // it. The request asks for one row starting at row 0.
            try {
                page = co_await source->page(0, 1);
            } catch (...) {
                failure = std::current_exception();
            }
            const bool cancelled = co_await cancellationRequested();
            // The window's weak handle is tested first, so self is not touched once the window is
            // gone. A cancelled read, or one from before a newer load, ends silently, even if it
            // failed.
            if (alive.expired() || cancelled || self->pane().generation() != generation)
                co_return;
            if (failure) {
                self->showError(pagedFailureText(failure));
                co_return;
            }
            // The load can be the same while the list was rebuilt or the user selected something
            // during the read. Either one changes a value captured at the start, and the user's
            // own selection then wins over the first row.
            if (self->pane().files()->listGeneration() != listGeneration ||
                self->pane().files()->pagedPresentation().pagedSelectionID() != gesture)
                co_return;
            if (!page.empty())
                self->pane().files()->selection().selectPaths({page.front()->path});
        });
}

// Shows the first of these that applies: the controller's failure, the stored notice, the
// unchanged text while a load has nothing to show yet, or the count with the selection. It is
// called after every change of selection from the files, so it must stay cheap.
void FolderPane::updateCountStatus() {
    // The rows or the selection changed: so may what the commands allow.
    window_.scheduleMenuValidation();
    const auto& controller = listingController();
    // The bar has one line; the whole text stays in the tool tip.
    statusLine().label()->setToolTip({});
    if (const auto& notice = controller.failure() ? controller.failure() : load_.statusNotice) {
        // The qualified name is needed: inside the class, statusLine means the member that returns
        // the widget, which hides the free function that shortens the text to one line.
        statusLine().label()->setText(qs(ferrowin::statusLine(*notice)));
        statusLine().label()->setToolTip(qs(*notice));
        return;
    }
    // At revision 0 a running load has nothing to count, so the label keeps its text instead of
    // announcing an empty folder for a moment.
    if (load_.loading && controller.revision() == 0)
        return;
    if (files_->isPaged()) {
        // The page source counts and sizes the selection; no size until its summary arrives.
        const auto facts = window_.commands().selection().selectionMenuFacts();
        // With 12000 rows, 3 of them selected and no summary yet, countStatus() receives 12000, 3
        // and an empty size.
        std::optional<SelectedFileSizeSummary> size;
        if (facts.summary)
            size = facts.summary->size;
        statusLine().label()->setText(qs(countStatus(files_->rowCount(), facts.count, size)));
        return;
    }
    // Resident rows are sized here by looking up each selected path with fileAt(). With nothing
    // selected the size stays empty, so 40 rows give countStatus() 40, 0 and no size.
    const auto selected = selection();
    std::optional<SelectedFileSizeSummary> size;
    if (!selected.empty())
        size = SelectedFileSizeSummary(selected,
                                       [this](const std::string& path) { return fileAt(path); });
    statusLine().label()->setText(
        qs(countStatus(files_->rowCount(), std::int64_t(selected.size()), size)));
}

// History.

// Operations summary.

// Breadcrumb actions.

QMenu* FolderPane::breadcrumbMenu(const std::string& path) {
    auto* menu = new QMenu(&window_);
    menu->setObjectName("breadcrumbMenu");
    // The menu's actions can run later than this call. Each one tests the weak handle before it
    // uses the pane, the window or the application, and does nothing once the window has gone.
    auto alive = window_.weak();
    AppDelegate* app = &window_.app();
    addClosureItem(*menu, L("Open in New Tab"), [this, alive, path] {
        if (!alive.expired())
            window_.tabSet().addBackgroundTabs({Location::folder(path)});
    });
    addClosureItem(*menu, L("Open in New Window"), [alive, app, path] {
        if (!alive.expired())
            app->newWindow(Location::folder(path));
    });
    menu->addSeparator();
    addClosureItem(*menu, L("Properties"), [this, alive, path] {
        if (!alive.expired())
            window_.commands().properties().lookupProperties(path);
    });
    return menu;
}

} // namespace ferrowin
