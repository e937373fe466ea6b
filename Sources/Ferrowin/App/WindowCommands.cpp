/*
 * Routes a typed action to the part of the window that handles it. validate asks the command
 * families in turn, mixed with the window's own rules, and the first answer wins. perform offers
 * the action to five families first, then goes through the window's own actions, and offers the
 * rest to trash, properties and batch rename. The families share one CommandContext, through which
 * the tabs, pane, undo history and application are reached. Most paths end by refreshing the
 * menus, since an action can change what validate answers.
 */
#include "App/WindowCommands.hpp"
#include "App/BrowserAutomaticRefresh.hpp"

#include "App/AppDelegate.hpp"
#include "App/BatchRenameCommands.hpp"
#include "App/BrowserListingController.hpp"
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
#include "Browser/Sidebar.hpp"
#include "Operations/FileOperationUndoManager.hpp"

#include <QWidget>

namespace ferrowin {

// The families are given the same context by reference, so it must outlive this object.
WindowCommands::WindowCommands(CommandContext& context)
    : context_(context), clipboard_(std::make_unique<ClipboardCommands>(context)),
      creation_(std::make_unique<CreationCommands>(context)),
      transfers_(std::make_unique<TransferCommands>(context)),
      trash_(std::make_unique<TrashCommands>(context)),
      properties_(std::make_unique<PropertiesCommands>(context)),
      batchRename_(std::make_unique<BatchRenameCommands>(context)),
      selection_(std::make_unique<SelectionCommands>(context)),
      opening_(std::make_unique<OpeningCommands>(context)),
      drops_(std::make_unique<DropCommands>(context)),
      external_(std::make_unique<ExternalCommands>(context)) {}

// Defined here because the header only declares the family classes, and unique_ptr needs the
// complete types to delete them.
WindowCommands::~WindowCommands() = default;

// An empty optional means that the action is not the family's, whereas an answer of false ends the
// search. A family asked earlier therefore overrides the window's rules below it. The drop and
// external commands take no part.
bool WindowCommands::validate(Action action) const {
    if (const auto answer = opening().validate(action))
        return *answer;
    if (const auto answer = clipboard().validate(action))
        return *answer;
    if (const auto answer = selection().validate(action))
        return *answer;
    const auto& history = context_.tabSet().activeTab().history;
    if (action == Action::undo || action == Action::undoFileOperation)
        return context_.fileUndoManager().canUndo();
    if (action == Action::redo || action == Action::redoFileOperation)
        return context_.fileUndoManager().canRedo();
    if (action == Action::goBack)
        return history.canBack();
    if (action == Action::goForward)
        return history.canForward();
    // With a single tab there is nothing to switch to.
    if (action == Action::nextTab || action == Action::previousTab)
        return context_.tabSet().tabs().size() > 1;
    if (action == Action::reopenClosedTab)
        return !context_.app().closedTabs().empty();
    if (action == Action::bookmarkFolder)
        return context_.tabSet().location().isFolder();
    if (const auto answer = creation().validate(action))
        return *answer;
    if (const auto answer = trash().validate(action))
        return *answer;
    if (const auto answer = properties().validate(action))
        return *answer;
    if (const auto answer = batchRename().validate(action))
        return *answer;
    if (const auto answer = transfers().validate(action))
        return *answer;
    // A command whose operation is not part of the browser window yet.
    if (action == Action::showPackageContents)
        return false;
    // An action nobody has claimed is enabled, such as newTab if no family answers for it. A new
    // action with a precondition needs its own rule above.
    return true;
}

// Does not call validate, so callers ask first; branches that need a precondition, such as back
// and parent folder, test it again themselves.
void WindowCommands::perform(Action action) {
    // Both references belong to the tab active on entry; treat them as stale once a branch has
    // closed or switched tabs.
    auto& tab = context_.tabSet().activeTab();
    auto& history = tab.history;
    // The chain stops at the first family that takes the action, so two families must not claim
    // the same one.
    if (creation().perform(action) || opening().perform(action) || clipboard().perform(action) ||
        transfers().perform(action) || selection().perform(action)) {
        context_.refreshMenus();
        return;
    }
    if (action == Action::undo || action == Action::undoFileOperation) {
        context_.fileUndoManager().undo();
    } else if (action == Action::redo || action == Action::redoFileOperation) {
        context_.fileUndoManager().redo();
    } else if (action == Action::newTab) {
        context_.tabSet().addTab(context_.tabSet().newBrowsingLocation());
    } else if (action == Action::duplicateCurrentTab) {
        context_.tabSet().duplicateTab(tab.id);
    } else if (action == Action::reopenClosedTab) {
        context_.tabSet().reopenClosedTab();
    } else if (action == Action::closeCurrentTab) {
        context_.tabSet().closeTab(tab.id);
    } else if (action == Action::showTabOverview) {
        context_.tabSet().showTabOverview();
    } else if (action == Action::nextTab || action == Action::previousTab) {
        const auto count = std::int64_t(context_.tabSet().tabs().size());
        auto& tabs = context_.tabSet();
        // Going back is written as count - 1 steps forward, which keeps the remainder from turning
        // negative. With three tabs and the first active, previous gives (0 + 2) % 3 = 2, the
        // last; next from there gives (2 + 1) % 3 = 0.
        const auto step = action == Action::nextTab ? 1 : count - 1;
        tabs.switchTab(tabs.tabs()[std::size_t((tabs.active() + step) % count)].id);
    } else if (action == Action::goBack || action == Action::goForward) {
        const bool back = action == Action::goBack;
        if (back ? !history.canBack() : !history.canForward())
            return;
        // Must come before the history moves, while its current entry is still the one being left.
        context_.pane().saveNavigation();
        back ? history.back() : history.forward();
        context_.pane().activate(false);
        context_.app().persist();
    } else if (action == Action::parentFolder) {
        const Location shown = context_.tabSet().location();
        // Places that are not folders, such as the Trash, have no parent to go to.
        if (!shown.isFolder())
            return;
        const auto& path = shown.folderPath();
        const auto slash = path.rfind('/');
        // "/home/a" has its last slash at 5 and gives "/home"; "/home" has it at 0 and gives "/"
        // rather than an empty path. The root leads to itself.
        context_.pane().navigate(Location::folder(
            slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash)));
    } else if (action == Action::editLocation) {
        context_.pane().searchBar().hide();
        context_.updateToolbar();
        context_.pane().locationBar()->edit();
    } else if (action == Action::toggleHidden) {
        // The flag belongs to the tab, so other tabs keep theirs; the listing is sorted anew
        // without a reload.
        tab.showHidden = !tab.showHidden;
        context_.pane().listingController().resort();
    } else if (action == Action::refresh) {
        // Both preparations come before reload, which is the step they are meant to affect.
        context_.pane().observation().resetRetry();
        context_.pane().listingController().keepPagedRowsThroughReload();
        context_.pane().reload();
    } else if (action == Action::selectAllFiles || action == Action::selectAll) {
        context_.pane().files()->selection().selectAll();
    } else if (action == Action::toggleSidebar) {
        // isHidden tells whether the sidebar itself was hidden; isVisible would also be false
        // while its window is not shown.
        context_.sidebar()->setVisible(context_.sidebar()->isHidden());
    } else if (action == Action::gridView || action == Action::listView) {
        context_.pane().setView(action == Action::gridView ? ViewMode::grid : ViewMode::list);
    } else if (action == Action::beginSearch) {
        context_.pane().searchBar().begin();
    } else if (action == Action::zoomIn || action == Action::zoomOut) {
        context_.pane().zoom(action == Action::zoomIn);
    } else if (action == Action::reverseSort) {
        tab.sort.ascending = !tab.sort.ascending;
        context_.pane().listingController().resort();
    } else if (action == Action::toggleFoldersFirst) {
        tab.sort.foldersFirst = !tab.sort.foldersFirst;
        context_.pane().listingController().resort();
    } else if (action == Action::bookmarkFolder) {
        // A location without a path adds nothing.
        if (const auto path = context_.tabSet().location().path())
            context_.app().bookmarks().add({*path});
    } else if (trash().perform(action) || properties().perform(action) ||
               batchRename().perform(action)) {
    }
    // Reached even when no branch took the action, but not from the early returns above.
    context_.refreshMenus();
}

} // namespace ferrowin
