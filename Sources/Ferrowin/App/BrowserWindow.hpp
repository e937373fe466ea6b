#pragma once
// The controller of one browser window: its tabs with their histories, the active tab, the
// views (sidebar, toolbar with location bar and search, tab strip, file area, status line) and
// the window's background work. Every operation runs on the main thread; every task and
// callback holds the window weakly and checks its generation after each wait.

#include "App/BatchRenameWindow.hpp"
#include "App/BrowserListingController.hpp"
#include "App/BrowserSelectionState.hpp"
#include "App/CompressionWindow.hpp"
#include "App/DestinationChooser.hpp"
#include "App/ExternalSelectionPreparer.hpp"
#include "App/OperationsView.hpp"
#include "App/TabOverviewWindow.hpp"
#include "App/WorkerItemLookup.hpp"
#include "Browser/HistoryButton.hpp"
#include "Browser/LocationBar.hpp"
#include "Browser/NativeTabStrip.hpp"
#include "Browser/PathCompletionController.hpp"
#include "Browser/SearchOptionsForm.hpp"
#include "Browser/Sidebar.hpp"
#include "Model/Job.hpp"
#include "Operations/FileOperationUndoManager.hpp"
#include "Runtime/Alive.hpp"
#include "Runtime/Task.hpp"
#include "Session/WindowState.hpp"
#include "Views/FileViewQuery.hpp"
#include "Views/FileViews.hpp"
#include "Views/PagedFileSelection.hpp"

#include <QFrame>
#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

class QButtonGroup;
class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSplitter;
class QToolBar;

namespace ferrowin {

class AppDelegate;
class ApplicationsMenu;
class BrowserAutomaticRefresh;
class PreviewWindow;
class PropertiesWindow;
class BrowserObservation;

// The containing-folder bindings of a job with its destination folder's added, as the queue
// requires of every job that creates items in a folder.
IdentityMap withDestination(IdentityMap parents, const Job& job);

class BrowserWindow final : public QMainWindow {
public:
    static constexpr double minimumWidth = 760, minimumHeight = 450;

    BrowserWindow(AppDelegate& app, WindowState state, std::int64_t pagingThreshold = 10000,
                  std::optional<std::string> listingTemporaryDirectory = std::nullopt);
    ~BrowserWindow() override;

    // Tabs and navigation.
    const std::vector<TabState>& tabs() const noexcept { return tabs_; }
    std::int64_t active() const noexcept { return active_; }
    TabState& activeTab() { return tabs_[static_cast<std::size_t>(active_)]; }
    const TabState& activeTab() const { return tabs_[static_cast<std::size_t>(active_)]; }
    Location location() const { return activeTab().history.current().location; }
    Location newBrowsingLocation() const;
    void switchTab(Uuid id);
    void addTab(const Location& location);
    void closeTab(Uuid id);
    void navigate(const Location& location);
    void reload();
    void saveNavigation();
    void restoreSearch();
    void applyPreferences();
    void rebuildTabs();
    TabState makeBrowsingTab(const Location& location) const;
    void addBackgroundTabs(const std::vector<Location>& locations);
    // Opens a location from outside with this selection (the external navigation).
    void setSelection(std::set<std::string> selection, std::optional<std::string> reveal);
    const std::set<std::string>& selection() const noexcept { return storedSelection_; }
    // A selection the user made in the file views.
    void setSelectionFromFiles(const std::set<std::string>& paths);
    // The file views' events and inline rename: a read failed (the status line says why), the
    // user arranged the columns (the tab keeps them), a name was edited in place.
    void showListingFailure(const std::string& message);
    void keepColumns(std::vector<std::string> columns);
    void renameItem(const FileItem& item, const std::string& name);
    // The row of the listing on show at that path.
    std::optional<FileItem> fileAt(const std::string& path) const;

    // Tab commands and their menu.
    QMenu* tabContextMenu(Uuid id);
    void duplicateTab(Uuid id);
    void reopenClosedTab();
    void closeOtherTabs(Uuid id);
    void closeTabs(Uuid id, bool toRight);
    void moveTab(Uuid id, int offset);
    void detachTab(Uuid id, const std::string& frame);
    void setTabName(Uuid id, std::optional<std::string> name);
    void renameTab(Uuid id);
    void showTabOverview();
    TabOverviewWindow* tabOverview() const { return tabOverviewWindow_; }
    // Tab dragging between windows.
    bool receiveTab(Uuid id, BrowserWindow* source, int index);
    void detachDraggedTab(Uuid id, QPoint globalPoint);
    // The tab strip's rectangle on the screen.
    QRect tabStripScreenRect() const;
    bool hasSheet() const;

    // History.
    QMenu* historyMenu(bool back);
    void jumpHistory(const Uuid& tab, std::int64_t index);
    void openHistoryInTab(bool back);

    // Listing: the load of the active tab, its live watch and the automatic refresh, each
    // made on first use and kept for the window's lifetime.
    void load();
    void cancelLoading();
    BrowserListingController& listingController();
    BrowserObservation& observation();
    BrowserAutomaticRefresh& automaticRefresh();
    bool isLoading() const noexcept { return isLoading_; }
    // Renewed by every load: what the listing on screen belongs to.
    const Uuid& generation() const noexcept { return generation_; }
    const std::optional<FolderContext>& folderContext() const noexcept { return folderContext_; }
    const std::optional<bool>& folderWritable() const noexcept { return folderWritable_; }
    const std::optional<std::string>& statusNotice() const noexcept { return statusNotice_; }
    QLabel* status() const noexcept { return status_; }
    QLabel* emptyLabel() const noexcept { return emptyLabel_; }
    QPushButton* everywhereButton() const noexcept { return everywhereButton_; }
    // Centres the empty-state label and the Search Everywhere button in the file area, and
    // hides both while the file area shows rows.
    void layoutEmptyState();
    QPushButton* observationButton() const noexcept { return observationButton_; }
    void updateCountStatus();
    // Selects the first row of a fresh listing: at once for resident rows, else read from the
    // page source (the paged listing's own when none is given).
    void focusFirstResult(std::shared_ptr<ListingPageSource> source = nullptr);
    // Whether a text field of this window has the keyboard focus (the location bar, the
    // search field or an inline name).
    bool textFieldBeingEdited() const;

    // Toolbar, search and menus.
    void updateToolbar();
    void beginSearch();
    bool startSearch(QKeyEvent& event);
    void searchChanged();
    void searchEverywhere();
    void closeSearch();
    void searchMoveDown();
    void showSearchOptions();
    void applySearchOptions(SearchOptions options);
    QMenu* viewOptionsMenu();
    QMenu* mainMenu();
    void setView(ViewMode mode);
    void sortChoice(const std::string& raw);
    void sortChanged(const std::string& column, bool ascending);
    void toggleColumn(const std::string& identifier);
    void zoom(bool in);
    const SearchOptions& search() const noexcept { return search_; }
    bool searchVisible() const noexcept { return searchVisible_; }
    SearchOptionsForm* searchOptionsForm() const { return filterPopover_; }

    // Operations summary.
    void updateOperationSummary();
    void showOperationDetails();
    // The File Operations list of the popover, made on its first show.
    OperationsView* operationView() const { return operationView_; }
    QMenu* operationLocationMenu(const Job& job);
    void showOperationLocation(const FilePair& target, bool temporary);
    void refreshAfterOperation(const Job& job);

    // Breadcrumb actions.
    QMenu* breadcrumbMenu(const std::string& path);
    void fileDragEnded();

    // The repaired state as the session saves it.
    WindowState capture();
    // The frame as stored: bottom-left origin on the primary screen; empty before it is shown.
    std::string frameText() const;
    double sidebarWidth() const;

    // Commands this window performs for the router, by action name ("newTab:").
    bool validate(std::string_view action) const;
    void perform(std::string_view action);

    // Creating, renaming, duplicating and grouping (BrowserWindowCreation.cpp): the menu state
    // of those commands (none for any other action), and performing one (false for any other).
    std::optional<bool> validateCreation(std::string_view action) const;
    bool performCreation(std::string_view action);
    void renameSelection();
    void createFolder();
    void createEmptyFile();
    void createFolderWithSelection();
    void duplicateItems();
    // The jobs of those commands, bound to what the window shows; they throw what cannot be.
    Job renameJob(const FileItem& item, const std::string& name) const;
    Job newFolderJob() const;
    Job newEmptyFileJob() const;
    Job duplicateJob() const;
    Job groupJob() const;
    bool canGroupSelection() const;
    bool canDuplicateItems() const;
    bool canCreateEmptyFile() const;
    // A name free in the listed folder for a new item, at once for a resident listing and from
    // the page source for a paged one; the completion runs only for a proposal still current.
    void askCreationName(Job job, const std::string& base, bool directory, std::string title);
    void suggestCreationName(const std::string& base, const std::string& folder, bool directory,
                             std::function<void(BrowserWindow&, std::string)> completion);
    // The item context menu of the file area, deleted once it closes, and its items for facts.
    QMenu* contextMenu();
    void populateContextMenu(QMenu& menu, const SelectionMenuPresentation& facts);
    // The same menu filled again from the current facts, once a paged summary arrived.
    void refillContextMenu(QMenu& menu);

    // Opening: into the active tab, background tabs, new windows, default applications and a
    // chosen application; the preview window of the selection.
    void openSelection();
    void openFile(const std::string& path);
    void openInTab(const FileItem& item);
    void openNewTab();
    void openNewWindow();
    void showItemLocation();
    void revealItem(const FileItem& item);
    void launchFiles(const std::vector<std::string>& paths, const std::string& application);
    void openWith(const std::string& application);
    void otherApp();
    // No application is set for the file's type: an alert that offers to choose one.
    void offerApplications(const std::string& path);
    void chooseApplication(std::vector<std::string> paths);
    void populateApplicationsMenu(QMenu* menu, const SelectionMenuPresentation& facts);
    void previewSelection();
    PreviewWindow* previewWindow() const;
    // Ends a running load and shows what arrived; Escape stops a load, else closes the search.
    void stopLoading();
    bool cancelOperation();

    // The clipboard: files copied and cut, pasted as copies, moves or links, and copied texts.
    void clipboard(bool cut);
    void pasteFiles();
    void pasteIntoFolder();
    void paste(const std::string& folder);
    void pasteLinks();
    void createLinks();
    bool enqueueClipboard(OperationKind kind, std::vector<std::string> sources,
                          const std::string& destination, std::optional<std::int64_t> changeCount);
    // The identity to bind as the destination of a job creating items in the folder; throws
    // when its details are not ready.
    std::string clipboardDestinationBinding(const std::string& folder) const;
    // Hands a job whose sources came from outside to the check that binds them.
    bool prepareExternal(Job job);
    // The checks of this window's outside selections, made on first use, and their status.
    ExternalSelectionPreparer& externalSelections();
    void updateExternalSelectionStatus();
    void cancelExternalSelections();
    // The window closes or the application quits: no check of it delivers any more.
    void closeExternalSelections();

    // Drops: the operation a drag may do over a folder (none: the folder on show) and the job
    // of a drop; the identity a drop into a folder binds.
    Qt::DropAction dropOperation(const QMimeData& data, const std::optional<std::string>& into,
                                 bool accepting);
    void dropped(std::vector<std::string> paths, const Location& at, bool copy);
    std::optional<std::string> dropFolderIdentity(const std::string& path,
                                                  std::optional<Uuid> tab) const;

    // Copy To, Move To and Extract To, through the destination chooser.
    std::optional<bool> validateTransfers(std::string_view action) const;
    bool performTransfers(std::string_view action);
    void chooseTransferDestination(bool move);
    Job transferJob(bool move);
    void chooseDestination(const std::string& prompt, const std::string& message,
                           std::function<void(FolderSelection)> completion);
    void extractTo();
    DestinationChooser* destinationChooser() const { return destinationChooser_; }
    bool canPasteLinks() const;
    void copyFilenames();
    void copyFilenameStems();

    // Trash, deletion, put back, compress, extract and the link lookup; validate answers
    // nothing for the commands that are not theirs.
    std::optional<bool> validateTrashAndArchive(std::string_view action) const;
    bool performTrashAndArchive(std::string_view action);
    void trashFiles();
    void deleteFiles();
    void emptyTrash();
    void putBack();
    void compressFiles();
    void extractHere();
    void extract(const FileItem& archive, const std::string& destination,
                 std::optional<std::string> destinationIdentity);
    void showLinkTarget();
    // Asks a worker for one item ("resolve-link", "metadata"); at most one lookup runs, and a
    // newer lookup, a reload or navigation silences an older one. A failure goes to `failed`
    // when given, else to an alert.
    void lookupItem(const std::string& service, const std::string& path,
                    std::function<void(FileItem)> completion,
                    std::function<void(const std::string&)> failed = {});
    // Goes to a location typed in the location bar once a worker has found a folder there;
    // else the bar keeps the text and the status line says why.
    void openTypedLocation(const Location& location);
    CompressionWindow* compressionWindow() const { return compressionWindow_; }

    // Properties: File ▸ Properties of the selection, the breadcrumb's and sidebar's item, and
    // the items another application names; validate answers nothing for other commands.
    std::optional<bool> validateProperties(std::string_view action) const;
    bool performProperties(std::string_view action);
    void showProperties();
    void showPropertiesOf(const std::vector<FileItem>& items);
    void showItemProperties(std::vector<std::string> paths);
    // The open Properties windows, oldest first.
    std::vector<PropertiesWindow*> propertiesWindows() const;
    void propertiesOperationsChanged();
    // Rename of two or more items: the batch rename sheet, one at a time per window.
    std::optional<bool> validateBatchRename(std::string_view action) const;
    bool performBatchRename(std::string_view action);
    void showBatchRename();
    BatchRenameWindow* batchRenameWindow() const { return batchRenameWindow_; }

    // An error of a command, as a sheet with "Unable to complete action".
    void showError(const std::string& message);
    // A name prompt as a sheet; the completion gets the text when the action is chosen.
    void askName(const std::string& title, const std::string& value, const std::string& action,
                 std::function<void(std::string)> completion);

    // The commands on the selection (BrowserWindowSelection.cpp). A command on a paged
    // listing first defers itself: the selection is resolved on the page source in a task and
    // the command runs again with `preparedFileSelection` set. Answers false when the command
    // is to go ahead now.
    bool deferPagedAction(std::function<void(BrowserWindow&)> action,
                          PagedActionPreparation preparation,
                          std::optional<PagedFileSelection> captured = std::nullopt);
    const std::optional<PreparedFileSelection>& preparedFileSelection() const;
    std::size_t pagedActionCount() const;
    std::optional<PagedFileSelection> capturePagedSelection() const;
    // The items the file views know of the selected paths.
    std::vector<FileItem> selectedItems() const;
    // The facts of the current selection; reading them may start a paged summary.
    SelectionMenuPresentation selectionMenuFacts() const;
    SelectionMenuKey selectionMenuKey() const;
    SelectionSummaryContext selectionSummaryContext() const;
    std::int64_t menuSelectionCount() const;
    // A summary arrived or was dropped: the status line and the menus catch up.
    void selectionMenusDidChange();
    SelectionMenuCache& selectionMenuCache() const;
    // Replaces the selection with the rows the query selects, resident or paged.
    void beginSelectionQuery(BrowserSelectionQuery query);
    const SelectionQueryRunner& selectionQuery() const;
    const SelectionQueryAvailability& queryAvailability() const;
    bool canSelectEmptyFiles() const;
    bool canSelectSymbolicLinks() const;
    // The copied paths: the selection's, or the folder on show when nothing is selected.
    void copyLocation();
    void copyShellQuotedPaths();
    void copyFileURLs();
    void copyRelativePaths();
    void copyParentFolderPaths();
    bool canCopyFileURLs() const;
    bool canCopyParentFolderPaths() const;
    bool canCopyRelativePaths() const;
    // The folder Open Folder in Terminal opens; absent where none can.
    std::optional<std::string> terminalFolderPath() const;

    Sidebar* sidebar() const noexcept { return sidebar_; }
    LocationBar* locationBar() const noexcept { return locationBar_; }
    NativeTabStrip* tabStrip() const noexcept { return tabStrip_; }
    QWidget* tabBar() const noexcept { return tabBar_; }
    QLineEdit* searchField() const noexcept { return searchField_; }
    FileViews* files() const noexcept { return files_; }
    const std::shared_ptr<ThumbnailController>& thumbnails() const noexcept { return thumbnails_; }
    PathCompletionController* pathCompletion() const noexcept { return pathCompletion_.get(); }
    const std::map<std::string, QAbstractButton*>& toolbarButtons() const noexcept {
        return toolbarButtons_;
    }
    AppDelegate& app() const noexcept { return app_; }
    // The windows of the application, most recently activated first.
    static std::vector<BrowserWindow*>& activationOrder();

    FileOperationUndoManager fileUndoManager;
    // The main menu's validation of this window's items, installed by the main menu, and its
    // run whenever the window's state may change what they allow.
    void setMenuRefresh(std::function<void()> refresh) { menuRefresh_ = std::move(refresh); }
    void refreshMenus() const {
        if (menuRefresh_)
            menuRefresh_();
    }

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keepNormalFrame();
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    // Escape that no view took: stops a load, else closes the search.
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildViews();
    void buildToolbar();
    QWidget* buildStatusBar();
    void wireSidebar();
    void wireLocationBar();
    void restoreFrame(const std::string& frame);
    void activate(bool rebuild);
    void forgetCachedListing(const Uuid& tab);
    void trimClosedTabs();
    std::optional<std::size_t> indexOf(Uuid id) const;
    bool stripRightToLeft() const;
    Qt::DropAction dropOperation(const Location& target, const QMimeData& data,
                                 std::optional<Uuid> tab, bool accepting);
    void wireDrops();
    void lookupProperties(const std::string& path);
    void openProperties(PropertiesWindow* window);
    void finishClose();
    std::set<std::string> currentSelection() const { return storedSelection_; }
    // The selected rows; none, after an error sheet, when one is not resident.
    std::optional<std::vector<FileItem>> selectedRows();
    // A job of the sources bound to the items; none, after an error sheet, when they do not bind.
    std::optional<Job> boundJob(OperationKind kind, const std::vector<FileItem>& items,
                                std::vector<std::string> sources);
    std::optional<Job> selectionJob(OperationKind kind);
    void confirm(Job job, const std::string& message, const std::string& informative,
                 const std::string& action);
    BrowserSelectionState& selectionState() const;
    void cancelSelectionWork();
    // The one item selected, prepared or resident; none for any other selection.
    std::optional<FileItem> singleSelectedItem() const;
    void selectSameExtension();
    void selectSameFileType();
    void selectMatching();
    void bookmarkSelection();
    void openFolderInTerminal();
    bool residentRowMatches(const std::function<bool(const FileItem&)>& test) const;
    std::vector<FileItem> outlineChildren() const;
    // The selection's paths in the active tab's sort order, prepared or resident.
    std::vector<std::string> orderedSelectionPaths() const;
    // The selection's paths in that order, or the folder on show when nothing is selected;
    // none when Copy File URLs is not available.
    std::optional<std::vector<std::string>> copiedPaths() const;
    // The file views and what the window installs on them.
    void buildFiles(QWidget* fileArea);
    void wireFiles();
    // The selected items the window knows the rows of; none when one of them is not known.
    std::optional<std::vector<FileItem>> creationItems() const;
    void enqueueFromCommand(Job job);
    AliveToken weak() const { return alive_.token(); }
    // The command families' rows of the validation and their actions; none for another's.
    std::optional<bool> validateOpening(std::string_view action) const;
    bool performOpening(std::string_view action);
    std::optional<bool> validateClipboard(std::string_view action) const;
    bool performClipboard(std::string_view action);
    std::optional<bool> validateSelection(std::string_view action) const;
    bool performSelection(std::string_view action);
    // The paths of the selection's items in the active tab's sort order.
    std::vector<FileItem> sortedSelectedItems() const;
    void writeClipboardText(const std::vector<std::string>& lines);

    friend class BrowserListingController;
    friend class BrowserObservation;
    friend class BrowserAutomaticRefresh;

    AppDelegate& app_;
    MainThread main_;
    std::vector<TabState> tabs_;
    std::int64_t active_ = 0;
    std::int64_t pagingThreshold_ = 10000;
    std::optional<std::string> listingTemporaryDirectory_;
    double sidebarWidth_ = 210;
    bool sidebarSettled_ = false;
    // The frame of the window while it was last neither maximised nor full screen, which it
    // returns to; saved in place of the maximised one.
    QRect normalFrame_;
    bool closing_ = false;

    Sidebar* sidebar_ = nullptr;
    QSplitter* split_ = nullptr;
    LocationBar* locationBar_ = nullptr;
    QLineEdit* searchField_ = nullptr;
    QWidget* searchRow_ = nullptr;
    NativeTabStrip* tabStrip_ = nullptr;
    QFrame* tabBar_ = nullptr;
    QLabel* status_ = nullptr;
    QWidget* fileArea_ = nullptr;
    QLabel* emptyLabel_ = nullptr;
    QPushButton* everywhereButton_ = nullptr;
    QProgressBar* spinner_ = nullptr;
    QLabel* externalSelectionStatus_ = nullptr;
    QPushButton* cancelExternalSelectionButton_ = nullptr;
    QPushButton* stopLoadingButton_ = nullptr;
    QPushButton* observationButton_ = nullptr;
    FileViews* files_ = nullptr;
    std::shared_ptr<ThumbnailController> thumbnails_;
    std::shared_ptr<FileViewActions> fileActions_;
    std::shared_ptr<FileViewEvents> fileEvents_;
    QToolBar* toolbar_ = nullptr;
    QButtonGroup* viewControl_ = nullptr;
    std::map<std::string, QAbstractButton*> toolbarButtons_;

    std::set<std::string> storedSelection_;
    std::optional<std::string> pendingSelection_;
    std::optional<std::string> revealSelection_;

    SearchOptions search_;
    bool searchVisible_ = false;
    Task searchDebounce_;
    Uuid debounceToken_ = Uuid::random();
    bool focusSearchResultsWhenReady_ = false;
    QPointer<SearchOptionsForm> filterPopover_;

    std::unique_ptr<PathCompletionController> pathCompletion_;
    Uuid generation_ = Uuid::random();
    bool isLoading_ = false;
    std::optional<std::string> statusNotice_;
    std::optional<bool> folderWritable_;
    std::optional<FolderContext> folderContext_;
    WorkerItemLookup itemLookup_{main_.executor};

    QPointer<TabOverviewWindow> tabOverviewWindow_;
    QPointer<QFrame> operationPopover_;
    QPointer<OperationsView> operationView_;
    QPointer<CompressionWindow> compressionWindow_;
    std::vector<QPointer<PropertiesWindow>> propertiesWindows_;
    QPointer<DestinationChooser> destinationChooser_;
    Uuid destinationChooserGeneration_ = Uuid::random();
    std::unique_ptr<ExternalSelectionPreparer> externalSelections_;
    QPointer<BatchRenameWindow> batchRenameWindow_;
    std::unique_ptr<BrowserListingController> listingController_;
    std::unique_ptr<BrowserObservation> observation_;
    std::unique_ptr<BrowserAutomaticRefresh> automaticRefresh_;
    std::shared_ptr<ApplicationsMenu> applicationsMenu_;
    QPointer<PreviewWindow> previewWindow_;
    // Validation may start a paged summary, so the state is reached from const members too.
    mutable std::unique_ptr<BrowserSelectionState> selectionState_;
    std::function<void()> menuRefresh_;
    Alive alive_;
};

} // namespace ferrowin
