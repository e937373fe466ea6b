#pragma once
// The state and behaviour of the file area's expandable list: the top-level nodes built on the
// node builder, the folders the user opened (remembered across rebuilds, re-sorting and
// navigation), and for every opened folder its shown rows and the worker load that fills them.
//
// The file area owns one and forwards to it: it sets the list context and options, hands the
// rows of the folder on show to prepareRootNodes() (or patchRootNodes() when only details
// changed), and reads the state below. Folder loads run "directory" requests, at most four at
// a time, under one cap of 100,000 entries for all opened folders together, each into a listing
// store of its own whose missing details a MetadataEnrichment fills in afterwards.
//
// Everything runs on the main executor; only node building runs on the builder's executor, and
// the stores and workers on their own. Tasks hold the list weakly and compare the list
// generation, the build id and the request ids again after every wait.

#include "Codec/Uuid.hpp"
#include "Listing/ListingSnapshot.hpp"
#include "Listing/ListingStore.hpp"
#include "Listing/MetadataEnrichment.hpp"
#include "Model/SortOrder.hpp"
#include "Model/ViewMode.hpp"
#include "Runtime/Clock.hpp"
#include "Runtime/Task.hpp"
#include "Views/FileNode.hpp"
#include "Views/FileOutline.hpp"
#include "Views/HeldFolderChanges.hpp"
#include "Views/OutlineModel.hpp"
#include "Views/OutlineNodeBuilder.hpp"

#include <QPoint>
#include <QPointer>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ferrowin {

class ListingPageSource;

// The flags the list presentations share with the file area that owns them. The file area
// keeps them in this one record (the list creates its own when it is given none).
struct ListPresentationFlags {
    ViewMode mode = ViewMode::list;
    // The file area is changing selection, rows or columns itself.
    bool updating = false;
    bool listNeedsReload = true;
    bool discardedOutlinePresentation = false;
    std::optional<QPoint> discardedListScroll;
};

// What the expandable list asks of the file area that shows it.
class ExpandableListHost {
public:
    virtual ~ExpandableListHost() = default;

    // Runs after every publication of an opened folder's rows (the window's count status).
    virtual void childSnapshotDidChange() = 0;
    // Selects the desired paths in the shown presentation again.
    virtual void restoreVisibleSelection() = 0;
    // A name is being edited inline: folder publications and reloads wait until
    // inlineEditingEnded().
    virtual bool isEditingName() const = 0;
    // The visible scroll view's origin, and scrolling it.
    virtual QPoint visibleScrollOrigin() const = 0;
    virtual void scrollVisibleView(QPoint origin) = 0;
    // Reveals a path that now has a row.
    virtual void reveal(const std::string& path) = 0;
    // Starts editing the name of a path that now has a row.
    virtual void editName(const std::string& path) = 0;
    // The item at a root row when the listing on show is paged (which may ask for its page),
    // and the refresh of the paged path-to-row index after the tree changed.
    virtual std::optional<FileItem> pagedItem(std::int64_t row) = 0;
    virtual void refreshPagedIndex() = 0;
    // The user moved a column: the keys of the shown columns in their new order.
    virtual void columnsChanged(const std::vector<std::string>& keys) = 0;
};

class ExpandableList : public std::enable_shared_from_this<ExpandableList> {
public:
    // The entries all opened folders may hold together.
    static constexpr std::int64_t entryLimit = 100000;
    static constexpr std::size_t concurrentLoads = 4;
    // The opened folders a user may add to the remembered ones.
    static constexpr std::size_t expansionLimit = 500;
    static constexpr std::int64_t childJournalRotationBytes = 134217728;
    // The changed rows a details-only snapshot may patch in place.
    static constexpr std::size_t patchLimit = 1024;

    struct Services {
        asio::any_io_executor main;
        // Where the node builder and the folders' stores run.
        asio::any_io_executor background;
        // The application's worker client (or a test's stand-in for it).
        std::shared_ptr<MetadataWorker> workers;
        std::shared_ptr<MetadataScheduler> metadataScheduler;
        Clock* clock = &Clock::system();
        std::shared_ptr<ListPresentationFlags> flags;
    };

    // The outline is made as a child of `parent`; without one the list deletes it.
    static std::shared_ptr<ExpandableList> create(Services services, QWidget* parent = nullptr);
    ExpandableList(Services services, QWidget* parent);
    ~ExpandableList();
    ExpandableList(const ExpandableList&) = delete;
    ExpandableList& operator=(const ExpandableList&) = delete;

    FileOutline* outline() const noexcept { return outline_; }
    OutlineModel* model() const noexcept { return model_; }
    ListPresentationFlags& flags() const noexcept { return *flags_; }

    // What the list needs of the file area; without one the list acts on the outline alone.
    void setHost(std::weak_ptr<ExpandableListHost> host) { host_ = std::move(host); }

    // The rows, counts, errors and loads of the opened folders, by folder path.
    struct Children {
        std::map<std::string, std::vector<FileNodePtr>> nodes;
        std::map<std::string, FileNodeIndex> indexes;
        std::map<std::string, std::int64_t> entryCounts;
        std::set<std::string> loaded;
        std::map<std::string, std::string> errors;
        std::set<std::string> limited;
        std::map<std::string, std::uint64_t> publishedRevision;
        std::map<std::string, Uuid> publishedID;
        std::map<std::string, Task> tasks;
        std::map<std::string, Uuid> requests;
        std::deque<std::string> queue;
        std::map<std::string, std::pair<Uuid, std::shared_ptr<MetadataEnrichment>>> enrichment;
        // Renewed whenever the items shown in opened folders change.
        Uuid metadataRevision = Uuid::random();
    };

    // The state, read by the file area; changed only through the operations below.
    bool expandable() const noexcept { return expandable_; }
    const FileSortOrder& listSort() const noexcept { return listSort_; }
    Uuid listGeneration() const noexcept { return listGeneration_; }
    const std::vector<FileNodePtr>& rootNodes() const noexcept { return rootNodes_; }
    const std::set<std::string>& expandedPaths() const noexcept { return expandedPaths_; }
    const Children& children() const noexcept { return children_; }
    // The top level is being built.
    bool rendering() const noexcept { return bool(renderTask_); }

    // Deferred until the top level is built and the opened folders are loaded.
    void deferScroll(QPoint origin) { pendingScroll_ = origin; }
    void deferReveal(std::string path) { pendingReveal_ = std::move(path); }
    void deferInlineRename(std::string path) { pendingInlineRename_ = std::move(path); }
    // A paged listing's path-to-node index of the root rows it knows.
    void setRootIndex(FileNodeIndex index) { nodes_ = std::move(index); }

    // List context and options.
    // Another tab or location: the remembered folders become `expanded`, everything else is
    // forgotten. The file area first cancels its own paged work and inline editing.
    void setListContext(std::set<std::string> expanded);
    // Another sort order or hidden choice; false (and nothing changes) when both are the same.
    bool setListOptions(FileSortOrder sort, bool hidden);
    // The outline on or off; switching off closes every folder but keeps them remembered. The
    // file area shows the outline or its plain table afterwards.
    void setExpandable(bool on);

    // The top level.
    // Builds the nodes of the rows on show (placeholders for a paged listing) and shows them.
    void prepareRootNodes(ListingRows rows, std::shared_ptr<ListingPageSource> paged = nullptr);
    // Writes the details of a snapshot that follows the one on show into the root nodes; false
    // when it is no such patch.
    bool patchRootNodes(const ListingSnapshot& snapshot, std::optional<Uuid> previousID);
    // Empties the top level, as when the outline is discarded.
    void discardRootNodes();

    void cancelOutlinePreparation();
    void cancelChildLoading();
    // The user stopped loading: every unfinished folder shows that it was stopped.
    void markChildLoadingStopped();
    void restoreExpansion();
    void restoreOutlineScroll(QPoint fallback);
    // Whether a selected path that is no row of `roots` can be selected again in an opened
    // folder.
    bool canRestoreExpandedSelection(const std::string& path, const ListingSnapshot& roots) const;

    // Inline editing ended: the publications and reloads held back meanwhile are applied.
    void inlineEditingEnded();

    // Lookups.
    FileNodePtr node(const std::string& path) const;
    std::optional<FileItem> listItem(const QModelIndex& index) const;
    // Every item reachable from the top level through remembered opened folders.
    ListingRows selectionItems() const;
    // Whether the outline shows a row for the node (every folder above it open).
    bool hasRow(const FileNode& node) const;

    // The rows of a snapshot that only fills in details of the nodes on show, written into
    // them: false unless the count is the same and the snapshot is the one shown or follows it
    // with at most patchLimit changed rows that keep their paths and kinds.
    static bool updateListNodes(const ListingSnapshot& snapshot, std::optional<Uuid> previousID,
                                const std::vector<FileNodePtr>& ordered);

private:
    void finishDeferredOutlineActions();
    // Folders.
    // True when it changed the rows shown under the folder.
    bool requestChildren(const FileNodePtr& node);
    void pumpChildren();
    Awaitable<void> displayChildren(ListingSnapshot snapshot, std::string path, Uuid token,
                                    bool complete);
    void appendChildMetadataWarning(const std::string& message, const std::string& path);
    // The expansion bookkeeping of a folder about to open; false refuses it.
    bool shouldExpand(const FileNodePtr& node);
    // A folder was closed.
    void didCollapse(const FileNode& node);
    // Whether a node shows a disclosure triangle.
    bool isExpandable(const FileNode& node) const;
    // Forgets the rows, counts, errors and publications of every opened folder.
    void clearChildren();
    struct ChildLoad;
    struct RootBuild;

    const std::vector<FileNodePtr>& childrenOf(const FileNode* node) const;
    QPoint scrollOrigin() const;
    void scrollTo(QPoint point);
    void reloadChildrenWhenReady(const FileNode& node);
    bool hostIsEditingName() const;
    void restoreHostSelection();
    void tellChildSnapshotChanged();
    bool postponeChildDisplay(const ListingSnapshot& snapshot, const std::string& path, Uuid token,
                              bool complete);
    void forgetChildState(const std::string& path);
    void showChildMessage(const std::string& path, const std::string& text);
    void withUpdating(const std::function<void()>& change);
    void startLoad(const std::string& path);
    void applyRootNodes(PreparedOutlineNodes prepared, bool paged);

    Services services_;
    std::shared_ptr<ListPresentationFlags> flags_;
    QPointer<FileOutline> outline_;
    QPointer<OutlineModel> model_;
    HeldFolderChanges held_;
    // Collapses the list makes itself are not the user's.
    bool collapsingItself_ = false;
    std::weak_ptr<ExpandableListHost> host_;

    bool expandable_ = false;
    FileSortOrder listSort_;
    bool listHidden_ = false;
    Uuid listGeneration_ = Uuid::random();
    std::vector<FileNodePtr> rootNodes_;
    FileNodeIndex nodes_;
    std::shared_ptr<OutlineNodeBuilder> nodeBuilder_;
    Task renderTask_;
    Uuid renderID_ = Uuid::random();
    std::optional<QPoint> pendingScroll_;
    std::optional<std::string> pendingReveal_;
    std::optional<std::string> pendingInlineRename_;
    std::set<std::string> expandedPaths_;
    Children children_;
};

// At or below a folder: the folder itself or any path inside it.
bool isAtOrBelow(const std::string& path, const std::string& folder);

} // namespace ferrowin
