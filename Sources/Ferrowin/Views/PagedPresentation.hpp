#pragma once
// The paged side of the file views: what they do with a listing whose rows stay in the private
// listing cache. It owns the window cache (`pagedRows`), switches a paged listing in without a
// blank frame, keeps the rows on screen protected, keeps the partial path index of resident and
// wanted paths (with the page-source lookup of the desired selection, the expanded folders and
// a pending reveal), and the paged selection: its identity, its resolution into paths, the
// explicit selection made by path and the listing parked while a resolution runs.
//
// The file views own one and answer its `PagedHost`: what it needs of their widgets and of their
// own state (the desired selection, `updating`, the outline's top-level nodes, the rename
// controller). Main thread only.
//
// How the views forward to it: update() with a paged snapshot → installPaged(), with any other
// snapshot → reset(); setListContext() → cancelPagedSelection() and reset() (neither while the
// location is read again under its rows); item(row) and residentItem(row) → pagedRows().item() /
// resident() while isPaged(); `index` while paged → index(); reveal() → reveal() (scroll when it
// answers a row); their selection's selectPaths() → set the desired selection, tell the window,
// then selectPaths(), and its user's change (unless `updating`) → notifySelectionChanged(), doing
// the resident steps when it answers false; a scroll or resize → updatePagedProtectedRows(); the
// end of inline editing → pagedRowsChanged().

#include "Listing/ListingSnapshot.hpp"
#include "Runtime/Alive.hpp"
#include "Runtime/Task.hpp"
#include "Views/NativeListingPages.hpp"
#include "Views/PagedFileSelection.hpp"

#include <cstdint>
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

// What the paged presentation needs of the file views, in six small parts; each is answered in
// full (there is no optional part), so a missing answer does not compile.

// The views' own state. The two sets are the views' members, answered by reference.
class PagedViewState {
public:
    virtual Uuid listGeneration() const = 0;
    virtual const std::set<std::string>& desiredSelection() const = 0;
    virtual void setDesiredSelection(const std::set<std::string>& paths) = 0;
    virtual const std::set<std::string>& expandedPaths() const = 0;
    // The list is the expandable outline (whichever mode is shown).
    virtual bool expandable() const = 0;
    // Sets `updating`, answering its previous value.
    virtual bool setUpdating(bool value) = 0;

protected:
    ~PagedViewState() = default;
};

// The widgets on show.
class PagedWidgets {
public:
    virtual std::int64_t seedRow() const = 0;               // the row to keep in view
    virtual std::set<std::int64_t> visibleRows() const = 0; // listing rows on screen
    // Refill visible grid items and list rows from pagedRows().item() (loading cells where it
    // answers nothing).
    virtual void refreshVisibleRows() = 0;
    virtual void restoreVisibleSelection() = 0;
    // Re-expand remembered folders, when the outline is shown and not being prepared.
    virtual void restoreExpansion() = 0;
    virtual void reloadVisiblePresentation() = 0;
    virtual bool outlineShown() const = 0;
    virtual PagedScrollPoint scrollOrigin() const = 0;
    virtual void scrollTo(PagedScrollPoint origin) = 0;
    virtual void reveal(const std::string& path) = 0;
    virtual void cancelPagedDrag() = 0;
    virtual void endHover() = 0;

protected:
    ~PagedWidgets() = default;
};

// What a committed snapshot or a new window of rows changes around the views.
class PagedLayoutEvents {
public:
    // Empties the rows held in memory and records the shown snapshot's id.
    virtual void showPagedSnapshot(const Uuid& id) = 0;
    // A new row layout: outline preparation and child loads cancelled, child state, root nodes
    // and node map cleared, presentations marked for reload, hidden ones discarded.
    virtual void resetForNewLayout() = 0;
    virtual void presentationChanged() = 0;
    virtual void pagingError(const std::string& message) = 0;
    virtual void scheduleThumbnailPrefetch() = 0;
    virtual void requestThumbnailRescan() = 0;

protected:
    ~PagedLayoutEvents() = default;
};

// The outline's top-level nodes.
class PagedOutlineNodes {
public:
    virtual std::int64_t rootNodeCount() const = 0;
    // The path of the item the node at a row holds.
    virtual std::optional<std::string> rootNodePath(std::int64_t row) const = 0;
    // Gives (or, with nothing, takes) the item of the node at a row that has a root row.
    virtual void setRootNodeItem(std::int64_t row, const std::optional<FileItem>& item) = 0;
    // The node map: the path of each known row whose node holds an item.
    virtual void setNodes(const std::map<std::string, std::int64_t>& nodes) = 0;
    // Loaded children of expanded folders whose path is in the set and that are not root rows
    // (the explicit selection's children).
    virtual std::vector<FileItem> explicitChildren(const std::set<std::string>& paths) const = 0;

protected:
    ~PagedOutlineNodes() = default;
};

// The rename controller.
class PagedRenaming {
public:
    virtual bool editingName() const = 0;
    virtual void postponeListing(const ListingSnapshot& snapshot,
                                 const std::set<std::string>& selection) = 0;
    virtual std::optional<std::string> pendingInlineRename() const = 0;
    // Clears the pending rename and starts editing the item.
    virtual void beginInlineRename(const FileItem& item) = 0;

protected:
    ~PagedRenaming() = default;
};

// The selection, and the window that learns it.
class PagedSelectionHost {
public:
    virtual PagedNativeSelection nativeSelection() const = 0;
    virtual bool shouldPrunePagedSelection() const = 0;
    // The window learns a selection: pruned by a lookup, or resolved from the rows.
    virtual void selectionFound(const std::set<std::string>& paths) = 0;
    // A paged listing was committed, with the selection it carried.
    virtual void pagedCommitted() = 0;
    // update(snapshot, selection) of the views: a parked listing applied again.
    virtual void applyListing(const ListingSnapshot& snapshot,
                              const std::set<std::string>& selection) = 0;

protected:
    ~PagedSelectionHost() = default;
};

// The six parts; each must outlive the presentation.
struct PagedHost {
    PagedViewState& state;
    PagedWidgets& widgets;
    PagedLayoutEvents& layout;
    PagedOutlineNodes& outline;
    PagedRenaming& renaming;
    PagedSelectionHost& selection;
    // What answers the parts, when the presentation keeps it.
    std::shared_ptr<void> owner;

    // One object that answers every part.
    template <class All>
    static PagedHost of(All& all) {
        return {all, all, all, all, all, all, nullptr};
    }
    // The same, kept as long as the presentation.
    template <class All>
    static PagedHost owning(std::unique_ptr<All> all) {
        All& each = *all;
        return {each, each, each, each, each, each, std::shared_ptr<All>(std::move(all))};
    }
};

class PagedPresentation {
public:
    static constexpr std::int64_t rowLimit = 2048;
    static constexpr std::int64_t costLimit = 16'777'216;
    // Expanded folders' items are fetched this many at a time.
    static constexpr std::size_t folderRun = 8;

    // `loader` replaces the cache's default loader (tests).
    PagedPresentation(asio::any_io_executor main, PagedHost host,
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
    PagedHost host_;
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
