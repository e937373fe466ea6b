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
        : presentation(std::make_unique<PagedPresentation>(world.main(), hooks())) {}

    PagedPresentation& paged() { return *presentation; }

    // Scrolls the table: the cache's protection follows, and the newly visible rows are asked.
    void scrollTo(std::int64_t row) {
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
        for (auto row = firstVisible; row < std::min(count, firstVisible + visibleCount); ++row)
            missing += !rows.item(row);
        lastMissing = missing;
        return missing;
    }

    PagedPresentation::Hooks hooks() {
        PagedPresentation::Hooks h;
        h.listGeneration = [this] { return listGeneration; };
        h.desiredSelection = [this]() -> const std::set<std::string>& { return desired; };
        h.setDesiredSelection = [this](const std::set<std::string>& s) { desired = s; };
        h.expandedPaths = [this]() -> const std::set<std::string>& { return expanded; };
        h.expandable = [this] { return expandable; };
        h.setUpdating = [this](bool value) { return std::exchange(updating, value); };
        h.seedRow = [this] { return firstVisible; };
        h.visibleRows = [this] {
            std::set<std::int64_t> rows;
            for (auto row = firstVisible; row < firstVisible + visibleCount; ++row)
                rows.insert(row);
            return rows;
        };
        h.refreshVisibleRows = [this] {
            ++refreshes;
            drawVisibleRows();
        };
        h.presentationChanged = [this] { ++presentationChanges; };
        h.pagingError = [this](const std::string& m) { pagingErrors.push_back(m); };
        h.showPagedSnapshot = [this](const Uuid& id) { shownSnapshot = id; };
        h.resetForNewLayout = [this] { ++newLayouts; };
        h.reveal = [this](const std::string& path) { revealed.push_back(path); };
        h.editingName = [this] { return editing; };
        h.postponeListing = [this](const ListingSnapshot& s, const std::set<std::string>& sel) {
            postponed.emplace_back(s, sel);
        };
        h.pendingInlineRename = [this] { return pendingRename; };
        h.beginInlineRename = [this](const FileItem& item) {
            pendingRename.reset();
            renamed.push_back(item->path);
        };
        h.rootNodeCount = [this] { return static_cast<std::int64_t>(rootNodes.size()); };
        h.rootNodePath = [this](std::int64_t row) -> std::optional<std::string> {
            const auto& node = rootNodes.at(static_cast<std::size_t>(row));
            return node ? std::optional<std::string>((*node)->path) : std::nullopt;
        };
        h.setRootNodeItem = [this](std::int64_t row, const std::optional<FileItem>& item) {
            rootNodes.at(static_cast<std::size_t>(row)) = item;
        };
        h.setNodes = [this](const std::map<std::string, std::int64_t>& nodes) { nodeMap = nodes; };
        h.nativeSelection = [this] { return native; };
        h.shouldPrunePagedSelection = [this] { return mayPrune; };
        h.selectionPruned = [this](const std::set<std::string>& s) {
            windowSelections.push_back(s);
        };
        h.selectionResolved = [this](const std::set<std::string>& s) {
            windowSelections.push_back(s);
        };
        // update(snapshot, selection) of the views with a paged snapshot.
        h.applyListing = [this](const ListingSnapshot& s, const std::set<std::string>& sel) {
            applied.emplace_back(s, sel);
            paged().installPaged(s, sel);
        };
        return h;
    }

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
    std::unique_ptr<PagedPresentation> presentation;
};

} // namespace ferrowin::testing
