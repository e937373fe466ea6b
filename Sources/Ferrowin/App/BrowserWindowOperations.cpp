// The operations summary of the window: the sidebar's summary of the queue, its popover with
// the File Operations list, the locations of an operation and the refresh after one.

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
#include "Model/PathText.hpp"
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

#include "App/OperationsView.hpp"
#include "Browser/Sidebar.hpp"

namespace ferrowin {
namespace {

// Shows the state of the operation queue in the sidebar and lets the user go from a job to the
// files it produced. The summary is recomputed from the visible jobs on each update and also
// refreshes the detailed list once that exists. The list sits in a popover that is built on first
// use and placed beside whichever control is visible. Choosing a location closes the popover,
// navigates the pane and leaves it a selection and a reveal for the new folder. When a job ends,
// the pane forgets affected listings and may be asked to refresh.
std::string lastComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// An empty parent becomes the root, so that navigation and the menu titles are not handed an empty
// folder path.
std::string parentOf(const std::string& path) {
    const std::string parent = PathText::deletingLastComponent(path);
    return parent.empty() ? "/" : parent;
}

} // namespace

// Null until showOperationDetails has built the popover for the first time, so callers must check
// it.
OperationsView* BrowserWindow::operationView() const {
    return operationView_;
}

void BrowserWindow::refreshAfterOperation(const Job& job) {
    auto& controller = pane().listingController();
    std::vector<Uuid> stale;
    for (const auto& [tab, cached] : controller.cache())
        if (BrowserAutomaticRefresh::affects(job, cached.location))
            stale.push_back(tab);
    for (const auto& tab : stale)
        controller.forget(tab);
    const Location shown = tabSet().location();
    // The cache is already cleaned up at this point; only the refresh request is skipped when the
    // folder on show is not affected.
    if (!BrowserAutomaticRefresh::affects(job, shown))
        return;
    const Uuid tab = tabSet().activeTab().id;
    bool owns = !job.creationOwnerTabID || *job.creationOwnerTabID == tab;
    // The recorded owner decides between windows. If there is a record, a job without a creation
    // tab may still belong here; if there is none, only a job that names the active tab does.
    if (const auto owner = app_.operationOwners().owner(job.id))
        owns = owns && *owner == this;
    else
        owns = owns && job.creationOwnerTabID == tab;
    const std::optional<std::string> identity =
        pane().folderContext() ? std::optional<std::string>(pane().folderContext()->identity)
                               : std::nullopt;
    // The path alone is not enough, because a different folder may now be found under it. The
    // identity recorded by the job has to equal that of the pane's folder, or both have to be
    // absent.
    owns = owns && job.destinationIdentity == identity;
    pane().automaticRefresh().request(BrowserAutomaticRefresh::effect(job, shown, owns));
}

void BrowserWindow::updateOperationSummary() {
    const auto& operations = app_.operations();
    const auto visible =
        operations ? operations->visibleJobs(double(QDateTime::currentMSecsSinceEpoch()) / 1000)
                   : JobViews{};
    const auto summary = OperationSummary::of(visible);
    sidebar_->operationArea()->setVisible(!summary.hidden);
    sidebar_->operations()->setText(qs(summary.title));
    auto* progress = sidebar_->operationProgress();
    progress->setVisible(!summary.progressHidden);
    // While no fraction is known, the bar gets the range 0 to 0, which Qt draws as busy. The range
    // is set again in the other branch, since the bar is reused from one update to the next; a
    // fraction of 0.25 gives 250 of 1000.
    if (summary.indeterminate) {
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
    // Brings the area's visibility up to date before it is used to choose the anchor.
    updateOperationSummary();
    QWidget* anchor = nullptr;
    auto edge = OperationsView::Edge::below;
    // Three cases in order: with the sidebar hidden, the toolbar's "options" button is used if
    // there is one; with only the operation area hidden, the main menu button; otherwise the
    // operations button itself, and only then does the popover open sideways.
    if (sidebar_->isHidden()) {
        const auto found = toolbarButtons_.find("options");
        anchor = found == toolbarButtons_.end() ? nullptr : found->second;
    } else if (sidebar_->operationArea()->isHidden()) {
        anchor = sidebar_->mainMenu();
    } else {
        anchor = sidebar_->operations();
        edge = sidebar_->geometry().center().x() < split_->width() / 2
                   ? OperationsView::Edge::trailing
                   : OperationsView::Edge::leading;
    }
    // Without an anchor there is no place for the popover, and without a queue there is nothing to
    // give to the view.
    if (!anchor || !app_.operations())
        return;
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
                // The menu is a child of the window and would otherwise stay until the window is
                // destroyed, one more for each click.
                menu->setAttribute(Qt::WA_DeleteOnClose);
                menu->popup(clicked->mapToGlobal(QPoint(0, clicked->height() + 4)));
            }
        };
    }
    // Placed on every call, because the anchor and the side can differ from the last time although
    // the popover is the same.
    OperationsView::place(*operationPopover_, *anchor, edge);
    operationPopover_->show();
    operationView_->revealFailure();
}

QMenu* BrowserWindow::operationLocationMenu(const Job& job) {
    const auto targets = OperationLocations::targets(job);
    const bool temporary = !OperationLocations::retained(job).empty();
    auto* menu = new QMenu(this);
    menu->setObjectName("operationLocations");
    auto alive = weak();
    for (const auto& target : targets) {
        // The source's name is preferred because it is the one the user knows; a pair without a
        // source uses its destination.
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
    // Appears only if the job reports more retained copies than there are entries. With equal
    // numbers, or no reported count, the menu ends with the last location.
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
    // The call may come from a menu that was opened earlier, so the window must still be
    // registered with the application before it navigates.
    if (!app_.isWindow(this))
        return;
    if (operationPopover_)
        operationPopover_->close();
    // Retained copies may be hidden files, so the active tab has to show those before the folder
    // is loaded.
    if (temporary)
        tabSet().activeTab().showHidden = true;
    pane().navigate(Location::folder(parentOf(target.destination)));
    // Both calls follow navigate, so that they apply to the load it starts and not to the folder
    // being left.
    pane().keepSelection({target.destination});
    pane().revealAfterLoad(target.destination);
}

} // namespace ferrowin
