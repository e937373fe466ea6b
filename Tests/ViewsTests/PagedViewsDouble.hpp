/*
 * Runs a real PagedPresentation against a host that answers from plain fields, so a test can drive
 * paging without widgets. Calls go both ways: the test scrolls or draws, which asks the
 * presentation's rows for items, and the presentation calls back into Host, whose overrides read
 * the double's fields or record what happened in them. A test sets inputs such as firstVisible,
 * desired or editing before it acts, and reads records such as applied, refreshes or pagingErrors
 * afterwards. Host keeps a reference to the double, so the double must stay at one address.
 */
#pragma once
// The widget side of the file views as the paged presentation sees it: a plain table with a
// visible row range that asks the window cache for the rows it draws, and the views' own state
// (desired selection, expanded folders, `updating`, the rename controller's pending edit).

#include "PagedTestWorld.hpp"

#include "Views/PagedPresentation.hpp"

#include <memory>

namespace ferrowin::testing {

struct PagedViewsDouble {
    explicit PagedViewsDouble(PagedWorld& world)
        : presentation(std::make_unique<PagedPresentation>(world.main(), PagedHost::of(host))) {}

    PagedPresentation& paged() { return *presentation; }

    // Scrolls the table: the cache's protection follows, and the newly visible rows are asked.
    void scrollTo(std::int64_t row) {
        // Set first, because seedRow() and visibleRows() answer from it when the presentation asks
        // which rows to protect.
        firstVisible = row;
        paged().updatePagedProtectedRows();
        drawVisibleRows();
    }

    // Asks for every visible row, as the table's data source does; answers how many were
    // missing.
    std::int64_t drawVisibleRows() {
        std::int64_t missing = 0;
        auto& rows = paged().pagedRows();
        const auto count = rows.source() ? rows.source()->count() : 0;
        // Cut at the row count: with 100 rows, firstVisible 90 and visibleCount 40, rows 90 to 99
        // are asked for. Without a source the count is 0, nothing is asked and lastMissing becomes
        // 0.
        for (auto row = firstVisible; row < std::min(count, firstVisible + visibleCount); ++row)
            missing += !rows.item(row);
        lastMissing = missing;
        return missing;
    }

    // The double's answers; the parts it has no widget for do nothing.
    struct Host final : PagedViewState,
                        PagedWidgets,
                        PagedLayoutEvents,
                        PagedOutlineNodes,
                        PagedRenaming,
                        PagedSelectionHost {
        explicit Host(PagedViewsDouble& views) : v(views) {}
        PagedViewsDouble& v;

        Uuid listGeneration() const override { return v.listGeneration; }
        const std::set<std::string>& desiredSelection() const override { return v.desired; }
        void setDesiredSelection(const std::set<std::string>& s) override { v.desired = s; }
        const std::set<std::string>& expandedPaths() const override { return v.expanded; }
        bool expandable() const override { return v.expandable; }
        // Hands back the previous value, so a caller can restore it after a nested update.
        bool setUpdating(bool value) override { return std::exchange(v.updating, value); }

        std::int64_t seedRow() const override { return v.firstVisible; }
        // Not cut at the row count, unlike drawVisibleRows(): firstVisible 90 with visibleCount 40
        // gives 90 to 129 even when the listing has 100 rows.
        std::set<std::int64_t> visibleRows() const override {
            std::set<std::int64_t> rows;
            for (auto row = v.firstVisible; row < v.firstVisible + v.visibleCount; ++row)
                rows.insert(row);
            return rows;
        }
        void refreshVisibleRows() override {
            ++v.refreshes;
            // Asks for the rows again, as a repaint would, so lastMissing then tells how many are
            // still absent after the refresh.
            v.drawVisibleRows();
        }
        void restoreVisibleSelection() override {}
        void restoreExpansion() override {}
        void reloadVisiblePresentation() override {}
        bool outlineShown() const override { return false; }
        PagedScrollPoint scrollOrigin() const override { return {}; }
        void scrollTo(PagedScrollPoint) override {}
        void reveal(const std::string& path) override { v.revealed.push_back(path); }
        void cancelPagedDrag() override {}
        void endHover() override {}

        void showPagedSnapshot(const Uuid& id) override { v.shownSnapshot = id; }
        void resetForNewLayout() override { ++v.newLayouts; }
        void presentationChanged() override { ++v.presentationChanges; }
        void pagingError(const std::string& m) override { v.pagingErrors.push_back(m); }
        void scheduleThumbnailPrefetch() override {}
        void requestThumbnailRescan() override {}

        std::int64_t rootNodeCount() const override {
            return static_cast<std::int64_t>(v.rootNodes.size());
        }
        // A node without an item answers nullopt. The row must be below rootNodeCount(); at()
        // throws std::out_of_range otherwise, for a negative row too, since the cast makes it
        // huge.
        std::optional<std::string> rootNodePath(std::int64_t row) const override {
            const auto& node = v.rootNodes.at(static_cast<std::size_t>(row));
            return node ? std::optional<std::string>((*node)->path) : std::nullopt;
        }
        void setRootNodeItem(std::int64_t row, const std::optional<FileItem>& item) override {
            v.rootNodes.at(static_cast<std::size_t>(row)) = item;
        }
        void setNodes(const std::map<std::string, std::int64_t>& nodes) override {
            v.nodeMap = nodes;
        }
        std::vector<FileItem> explicitChildren(const std::set<std::string>&) const override {
            return {};
        }

        bool editingName() const override { return v.editing; }
        // Keeps the listing without installing it; a test that wants it shown later has to pass it
        // on itself.
        void postponeListing(const ListingSnapshot& s, const std::set<std::string>& sel) override {
            v.postponed.emplace_back(s, sel);
        }
        std::optional<std::string> pendingInlineRename() const override { return v.pendingRename; }
        void beginInlineRename(const FileItem& item) override {
            // The pending edit is used up here, so pendingInlineRename() answers nullopt until a
            // test sets another.
            v.pendingRename.reset();
            v.renamed.push_back(item->path);
        }

        PagedNativeSelection nativeSelection() const override { return v.native; }
        bool shouldPrunePagedSelection() const override { return v.mayPrune; }
        void selectionFound(const std::set<std::string>& s) override {
            v.windowSelections.push_back(s);
        }
        void pagedCommitted() override {}
        // update(snapshot, selection) of the views with a paged snapshot.
        void applyListing(const ListingSnapshot& s, const std::set<std::string>& sel) override {
            // Recorded before installing, so the entry is there even if installPaged() throws or
            // calls back into the host.
            v.applied.emplace_back(s, sel);
            v.paged().installPaged(s, sel);
        }
    };

    Uuid listGeneration = Uuid::random();
    std::set<std::string> desired;
    std::set<std::string> expanded;
    bool expandable = false;
    bool updating = false;
    bool editing = false;
    bool mayPrune = true;
    std::int64_t firstVisible = 0;
    std::int64_t visibleCount = 40;
    std::int64_t lastMissing = 0;
    std::optional<std::string> pendingRename;
    PagedNativeSelection native;
    // The outline's top-level nodes, each holding an item or none, and the node map by path.
    std::vector<std::optional<FileItem>> rootNodes;
    std::map<std::string, std::int64_t> nodeMap;
    std::optional<Uuid> shownSnapshot;
    int refreshes = 0;
    int presentationChanges = 0;
    int newLayouts = 0;
    std::vector<std::string> pagingErrors;
    std::vector<std::string> revealed;
    std::vector<std::string> renamed;
    std::vector<std::set<std::string>> windowSelections;
    std::vector<std::pair<ListingSnapshot, std::set<std::string>>> postponed;
    std::vector<std::pair<ListingSnapshot, std::set<std::string>>> applied;
    // Declared before the presentation, since members are built in this order and destroyed in
    // reverse: host exists when the constructor passes it to PagedHost::of, and outlives the
    // presentation.
    Host host{*this};
    std::unique_ptr<PagedPresentation> presentation;
};

} // namespace ferrowin::testing
