#pragma once
// The paged side of the file views: what they do with a listing whose rows stay in the private
// listing cache. It owns the window cache (`pagedRows`), switches a paged listing in without a
// blank frame, keeps the rows on screen protected, keeps the partial path index of resident and
// wanted paths (with the page-source lookup of the desired selection, the expanded folders and
// a pending reveal), and the paged selection: its identity, its resolution into paths, the
// explicit selection made by path and the listing parked while a resolution runs.
//
// The file views own one and answer its hooks: what it needs of their widgets and of their own
// state (the desired selection, `updating`, the outline's top-level nodes, the rename
// controller). An unset hook does nothing (or answers nothing). Main thread only.
//
// How the views forward to it: update() with a paged snapshot → installPaged(), with any other
// snapshot → reset(); setListContext() → cancelPagedSelection() and reset(); item(row) and
// residentItem(row) → pagedRows().item() / resident() while isPaged(); `index` while paged →
// index(); reveal() → reveal() (scroll when it answers a row); selectPaths() → set the desired
// selection, tell the window, then selectPaths(); notifySelectionChanged() (unless `updating`)
// → notifySelectionChanged(), doing the resident steps when it answers false; a scroll or
// resize → updatePagedProtectedRows(); the end of inline editing → pagedRowsChanged().

#include "Listing/ListingSnapshot.hpp"
#include "Runtime/Alive.hpp"
#include "Runtime/Task.hpp"
#include "Views/NativeListingPages.hpp"
#include "Views/PagedFileSelection.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ferrowin {

struct PagedScrollPoint {
    double x = 0;
    double y = 0;
};

// What the user selected in the shown presentation: row numbers of the listing and the loaded
// children of expanded folders (outline rows without a root row).
struct PagedNativeSelection {
    std::set<std::int64_t> roots;
    std::vector<FileItem> children;
};

class PagedPresentation {
public:
    static constexpr std::int64_t rowLimit = 2048;
    static constexpr std::int64_t costLimit = 16'777'216;
    // Expanded folders' items are fetched this many at a time.
    static constexpr std::size_t folderRun = 8;

    struct Hooks {
        // State of the views; the two sets are the views' own members, answered by reference
        // (a lambda returning a copy here would leave a dangling reference).
        std::function<Uuid()> listGeneration;
        std::function<const std::set<std::string>&()> desiredSelection;
        std::function<void(const std::set<std::string>&)> setDesiredSelection;
        std::function<const std::set<std::string>&()> expandedPaths;
        // The list is the expandable outline (whichever mode is shown).
        std::function<bool()> expandable;
        // Sets `updating`, answering its previous value.
        std::function<bool(bool)> setUpdating;

        // The widgets.
        std::function<std::int64_t()> seedRow;               // the row to keep in view
        std::function<std::set<std::int64_t>()> visibleRows; // listing rows on screen
        // Refill visible grid items and list rows from pagedRows().item() (loading cells
        // where it answers nothing).
        std::function<void()> refreshVisibleRows;
        std::function<void()> restoreVisibleSelection;
        // Re-expand remembered folders, when the outline is shown and not being prepared.
        std::function<void()> restoreExpansion;
        std::function<void()> scheduleThumbnailPrefetch;
        std::function<void()> requestThumbnailRescan;
        std::function<void()> presentationChanged;
        std::function<void(const std::string&)> pagingError;
        std::function<void()> cancelPagedDrag;
        std::function<void()> endHover;
        // Empties the rows held in memory and records the shown snapshot's id.
        std::function<void(const Uuid&)> showPagedSnapshot;
        // A new row layout: outline preparation and child loads cancelled, child state, root
        // nodes and node map cleared, presentations marked for reload, hidden ones discarded.
        std::function<void()> resetForNewLayout;
        std::function<void()> reloadVisiblePresentation;
        std::function<bool()> outlineShown;
        std::function<PagedScrollPoint()> scrollOrigin;
        std::function<void(PagedScrollPoint)> scrollTo;
        std::function<void(const std::string&)> reveal;

        // The outline's top-level nodes: their count; the path of the item the node at a row
        // holds; giving (or, with nothing, taking) the item of the node at a row when that node
        // has a root row; the node map as the path of each known row whose node holds an item.
        std::function<std::int64_t()> rootNodeCount;
        std::function<std::optional<std::string>(std::int64_t)> rootNodePath;
        std::function<void(std::int64_t, const std::optional<FileItem>&)> setRootNodeItem;
        std::function<void(const std::map<std::string, std::int64_t>&)> setNodes;

        // The rename controller.
        std::function<bool()> editingName;
        std::function<void(const ListingSnapshot&, const std::set<std::string>&)> postponeListing;
        std::function<std::optional<std::string>()> pendingInlineRename;
        // Clears the pending rename and starts editing the item.
        std::function<void(const FileItem&)> beginInlineRename;

        // The selection.
        std::function<PagedNativeSelection()> nativeSelection;
        // Loaded children of expanded folders whose path is in the set and that are not root
        // rows (the explicit selection's children).
        std::function<std::vector<FileItem>(const std::set<std::string>&)> explicitChildren;
        std::function<bool()> shouldPrunePagedSelection;
        // The window learns a selection: pruned by a lookup, or resolved from the rows.
        std::function<void(const std::set<std::string>&)> selectionPruned;
        std::function<void(const std::set<std::string>&)> selectionResolved;
        // A paged listing was committed, with the selection it carried.
        std::function<void()> pagedCommitted;
        // update(snapshot, selection) of the views: a parked listing applied again.
        std::function<void(const ListingSnapshot&, const std::set<std::string>&)> applyListing;
    };

    // `loader` replaces the cache's default loader (tests).
    PagedPresentation(asio::any_io_executor main, Hooks hooks,
                      std::optional<NativeListingPages::Loader> loader = std::nullopt);
    ~PagedPresentation();
    PagedPresentation(const PagedPresentation&) = delete;
    PagedPresentation& operator=(const PagedPresentation&) = delete;

    // The window cache, created on first use.
    NativeListingPages& pagedRows();
    // A paged listing is shown.
    bool isPaged() const noexcept { return rows_ && rows_->source(); }

    // Shows a snapshot that carries a page source (anything else is ignored), selecting
    // `selection`.
    void installPaged(const ListingSnapshot& snapshot, std::set<std::string> selection);
    // A listing held in memory replaces the paged one: the paged selection (when a source was
    // installed or being prepared), the cache, the lookup and the index are forgotten. For
    // another tab or location the views call cancelPagedSelection() first.
    void reset();
    // Windows arrived (or inline editing ended): index, protection and visible rows renewed.
    void pagedRowsChanged();
    void updatePagedProtectedRows();

    // The partial index: path to row of resident and found wanted paths.
    const std::map<std::string, std::int64_t>& index() const noexcept { return index_; }
    void refreshPagedIndex();
    void resolvePagedPaths();
    void resumePagedRename();
    // The row of a known path; otherwise it becomes the pending reveal, looked up.
    std::optional<std::int64_t> reveal(const std::string& path);
    // A selection made by path (the views set the desired selection first).
    void selectPaths(const std::set<std::string>& paths);

    std::optional<PagedFileSelection> capturePagedSelection() const;
    // The user changed the selection: answers whether the listing is paged (the views then
    // leave it to the resolution) or resident (they tell the window themselves).
    bool notifySelectionChanged();
    void cancelPagedSelection();

    const std::optional<Uuid>& pagedLayoutID() const noexcept { return pagedLayoutID_; }
    const std::map<std::string, std::int64_t>& pagedPositions() const noexcept {
        return pagedPositions_;
    }
    const std::map<std::string, FileItem>& pagedParents() const noexcept { return pagedParents_; }
    const std::optional<std::string>& pendingPagedReveal() const noexcept {
        return pendingPagedReveal_;
    }
    const Uuid& pagedLookupID() const noexcept { return pagedLookupID_; }
    bool lookupRunning() const noexcept { return pagedLookupTask_.has_value(); }
    const Uuid& pagedSelectionID() const noexcept { return pagedSelectionID_; }
    bool selectionResolving() const noexcept { return pagedSelectionTask_.has_value(); }
    const std::optional<std::set<std::string>>& pagedExplicitSelection() const noexcept {
        return pagedExplicitSelection_;
    }
    std::int64_t pagedNativeSelectionCount() const noexcept { return pagedNativeSelectionCount_; }
    const std::optional<ListingSnapshot>& pendingPagedListing() const noexcept {
        return pendingPagedListing_;
    }

private:
    using Weak = std::weak_ptr<PagedPresentation*>;
    struct Lookup {
        std::map<std::string, std::int64_t> positions;
        std::map<std::string, FileItem> folders;
    };

    Uuid listGeneration() const;
    const std::set<std::string>& desiredSelection() const;
    const std::set<std::string>& expandedPaths() const;
    // The desired selection, the expanded folders and the pending reveal.
    std::set<std::string> wantedPaths() const;
    bool isWanted(const std::string& path) const;
    bool setUpdating(bool value) const;
    void commitPaged(const ListingSnapshot& snapshot, const std::set<std::string>& selection,
                     const Uuid& selectionID);
    bool mayCommit(const ListingSnapshot& snapshot, const std::set<std::string>& selection,
                   const Uuid& generation, const Uuid& selectionID);
    void cancelLookup();
    void applyLookup(Lookup lookup, std::size_t wanted);
    std::set<std::string> pruned(const std::set<std::string>& selection,
                                 const Lookup& lookup) const;
    void finishSelection(const std::set<std::string>& paths);

    asio::any_io_executor main_;
    Hooks hooks_;
    std::optional<NativeListingPages::Loader> loader_;
    std::unique_ptr<NativeListingPages> rows_;
    std::optional<Uuid> pagedLayoutID_;
    std::map<std::string, std::int64_t> index_;
    std::map<std::string, std::int64_t> pagedPositions_;
    std::map<std::string, FileItem> pagedParents_;
    std::optional<std::string> pendingPagedReveal_;
    std::optional<Task> pagedLookupTask_;
    Uuid pagedLookupID_ = Uuid::random();
    std::optional<Task> pagedSelectionTask_;
    Uuid pagedSelectionID_ = Uuid::random();
    std::optional<std::set<std::string>> pagedExplicitSelection_;
    std::int64_t pagedNativeSelectionCount_ = 0;
    std::optional<ListingSnapshot> pendingPagedListing_;
    Alive alive_;
};

} // namespace ferrowin
