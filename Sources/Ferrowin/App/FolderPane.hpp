#pragma once
// What a browser window shows of the active tab's folder: the location bar, the search, the
// file views with their empty state, the status line, the listing controller with its live
// watch and automatic refresh, and the per-folder state (selection, generation, folder
// context). Every load renews the generation; a task that waited drops its result unless the
// generation is still the one it took.

#include "App/BrowserListingController.hpp"
#include "App/EmptyState.hpp"
#include "App/FolderSearch.hpp"
#include "App/StatusLine.hpp"
#include "Browser/LocationBar.hpp"
#include "Browser/PathCompletionController.hpp"
#include "Session/WindowState.hpp"
#include "Views/FileViews.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QLabel;
class QMenu;
class QPushButton;

namespace ferrowin {

class BrowserAutomaticRefresh;
class BrowserObservation;
class BrowserWindow;

// What the listing parts record of the folder's load; the pane shows it.
struct FolderLoadState {
    // Renewed by every load: what the listing on screen belongs to.
    Uuid generation = Uuid::random();
    bool loading = false;
    std::optional<std::string> statusNotice;
    std::optional<bool> folderWritable;
    std::optional<FolderContext> folderContext;
};

class FolderPane final {
public:
    FolderPane(BrowserWindow& window, std::int64_t pagingThreshold,
               std::optional<std::string> listingTemporaryDirectory);
    ~FolderPane();

    FolderSearch& searchBar() const noexcept { return *searchBar_; }
    StatusLine& statusLine() const noexcept { return *statusLine_; }

    void navigate(const Location& location);
    void reload();
    void saveNavigation();
    void restoreSearch();
    void applyPreferences();
    // Opens a location from outside with this selection (the external navigation).
    void setSelection(std::set<std::string> selection, std::optional<std::string> reveal);
    const std::set<std::string>& selection() const noexcept { return storedSelection_; }
    // A selection the user made in the file views.
    void setSelectionFromFiles(const std::set<std::string>& paths);
    // The selection kept for the folder, set with the views' own.
    void keepSelection(std::set<std::string> paths) { storedSelection_ = std::move(paths); }
    // Once the next listing is on show: the path revealed, or the item named in place.
    void revealAfterLoad(std::optional<std::string> path) { revealSelection_ = std::move(path); }
    void renameAfterLoad(std::string path) { pendingSelection_ = std::move(path); }
    std::optional<std::string> takeRevealAfterLoad() { return std::exchange(revealSelection_, {}); }
    std::optional<std::string> takeRenameAfterLoad() {
        return std::exchange(pendingSelection_, {});
    }
    // The file views' events and inline rename: a read failed (the status line says why), the
    // user arranged the columns (the tab keeps them), a name was edited in place.
    void showListingFailure(const std::string& message);
    void keepColumns(std::vector<std::string> columns);
    void renameItem(const FileItem& item, const std::string& name);
    // The row of the listing on show at that path.
    std::optional<FileItem> fileAt(const std::string& path) const;
    // Listing: the load of the active tab, its live watch and the automatic refresh, each
    // made on first use and kept for the window's lifetime.
    void load();
    void cancelLoading();
    BrowserListingController& listingController();
    BrowserObservation& observation();
    BrowserAutomaticRefresh& automaticRefresh();
    // The listing controller when a load has made it, with the listings it keeps of other tabs.
    const BrowserListingController* existingListingController() const noexcept {
        return listingController_.get();
    }
    bool isLoading() const noexcept { return load_.loading; }
    const Uuid& generation() const noexcept { return load_.generation; }
    const std::optional<FolderContext>& folderContext() const noexcept {
        return load_.folderContext;
    }
    const std::optional<bool>& folderWritable() const noexcept { return load_.folderWritable; }
    const std::optional<std::string>& statusNotice() const noexcept { return load_.statusNotice; }
    // Written by the listing parts as a load goes.
    FolderLoadState& loadState() noexcept { return load_; }
    // The message and the Search Everywhere button over an empty file area.
    EmptyState& emptyState() const noexcept { return *emptyState_; }
    // Centres the empty state in the file area, and hides it while the file area shows rows.
    void layoutEmptyState();
    void updateCountStatus();
    // Selects the first row of a fresh listing: at once for resident rows, else read from the
    // page source (the paged listing's own when none is given).
    void focusFirstResult(std::shared_ptr<ListingPageSource> source = nullptr);
    // Whether a text field of this window has the keyboard focus (the location bar, the
    // search field or an inline name).
    bool textFieldBeingEdited() const;
    void setView(ViewMode mode);
    void sortChoice(const std::string& raw);
    void sortChanged(const std::string& column, bool ascending);
    void toggleColumn(const std::string& identifier);
    void zoom(bool in);
    // Breadcrumb actions.
    QMenu* breadcrumbMenu(const std::string& path);
    void fileDragEnded();
    // Ends a running load and shows what arrived; Escape stops a load, else closes the search.
    void stopLoading();
    // Goes to a location typed in the location bar once a worker has found a folder there;
    // else the bar keeps the text and the status line says why.
    void openTypedLocation(const Location& location);
    LocationBar* locationBar() const noexcept { return locationBar_; }
    FileViews* files() const noexcept { return files_; }
    const std::shared_ptr<ThumbnailController>& thumbnails() const noexcept { return thumbnails_; }
    PathCompletionController* pathCompletion() const noexcept { return pathCompletion_.get(); }
    // The pane's widgets, placed by the window: the location bar in the toolbar, the status
    // line under the file area, and the file views with the empty state in the file area.
    LocationBar& buildLocationBar(QWidget* parent);
    StatusLine& buildStatusLine(QWidget* parent);
    void buildFiles(QWidget* fileArea);
    // The location bar's answers and path completion; the completion ends before the window.
    void wireLocationBar();
    void stopPathCompletion() { pathCompletion_.reset(); }
    void wireFiles();
    void activate(bool rebuild);
    void forgetCachedListing(const Uuid& tab);

private:
    class LocationHost;

    BrowserWindow& window_;
    std::unique_ptr<FolderSearch> searchBar_;
    StatusLine* statusLine_ = nullptr;
    std::int64_t pagingThreshold_ = 10000;
    std::optional<std::string> listingTemporaryDirectory_;
    LocationBar* locationBar_ = nullptr;
    std::unique_ptr<EmptyState> emptyState_;
    FileViews* files_ = nullptr;
    std::shared_ptr<ThumbnailController> thumbnails_;
    std::shared_ptr<FileViewActions> fileActions_;
    std::shared_ptr<FileViewEvents> fileEvents_;
    std::set<std::string> storedSelection_;
    std::optional<std::string> pendingSelection_;
    std::optional<std::string> revealSelection_;
    std::unique_ptr<PathCompletionController> pathCompletion_;
    FolderLoadState load_;
    std::unique_ptr<BrowserListingController> listingController_;
    std::unique_ptr<BrowserObservation> observation_;
    std::unique_ptr<BrowserAutomaticRefresh> automaticRefresh_;
};

} // namespace ferrowin
