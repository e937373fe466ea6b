// The paged presentation over real listing databases: a folder of 200,000 entries scrolled
// from its first row to its last within the row limit, rows that arrive after they were asked
// for, reveal of a row that is not resident, the user's selection resolved through the page
// source (and a listing parked meanwhile), selections kept across a new snapshot, and an inline
// rename holding a switch back.
#include "PagedViewsDouble.hpp"

namespace ferrowin::testing {
namespace {

constexpr std::int64_t largeFolderRows = 200'000;
constexpr std::int64_t smallFolderRows = 12'000;

class PagedPresentationTest : public ::testing::Test {
protected:
    void showListing(std::int64_t rows) {
        store = world.makeStore();
        listing = world.feed(*store, 0, rows);
        ASSERT_TRUE(listing.pageSource);
        ASSERT_EQ(listing.pageSource->count(), rows);
        views.paged().installPaged(listing, {});
        world.pump();
        ASSERT_EQ(views.shownSnapshot, listing.id);
        ASSERT_TRUE(views.paged().isPaged());
    }

    // A later snapshot of the same rows (same layout).
    ListingSnapshot sameRowsAgain() {
        auto later = world.retouched(*store);
        EXPECT_NE(later.id, listing.id);
        EXPECT_EQ(later.pageSource->layoutID(), listing.pageSource->layoutID());
        return later;
    }

    PagedWorld world;
    PagedViewsDouble views{world};
    std::unique_ptr<ListingStore> store;
    ListingSnapshot listing;
};

TEST_F(PagedPresentationTest, ALargeFolderScrollsToItsLastRowWithinTheRowLimit) {
    showListing(largeFolderRows);
    auto& rows = views.paged().pagedRows();
    std::int64_t arrivedLater = 0;
    for (std::int64_t first = 0;; first = std::min(first + 997, largeFolderRows - 40)) {
        views.scrollTo(first);
        // Rows not resident read as not loaded and arrive with their window.
        arrivedLater += views.lastMissing > 0;
        world.pump();
        for (auto row = first; row < first + 40; ++row) {
            const auto item = rows.resident(row);
            ASSERT_TRUE(item) << "row " << row;
            ASSERT_EQ((*item)->path, pagedPath(row));
            ASSERT_EQ(views.paged().index().at(pagedPath(row)), row);
        }
        ASSERT_LE(rows.residentRows(), PagedPresentation::rowLimit);
        ASSERT_LE(rows.residentCost(), PagedPresentation::costLimit);
        ASSERT_LE(static_cast<std::int64_t>(views.paged().index().size()),
                  PagedPresentation::rowLimit);
        ASSERT_EQ(rows.protectedRows().size(), 40u);
        if (first == largeFolderRows - 40)
            break;
    }
    EXPECT_GT(arrivedLater, 150);
    EXPECT_GE(views.refreshes, arrivedLater);
    EXPECT_TRUE(views.pagingErrors.empty());
    EXPECT_EQ(rows.item(largeFolderRows - 1).value()->path, pagedPath(largeFolderRows - 1));

    // A row far from every resident window is found by path without loading its window.
    const auto far = pagedPath(150'000);
    EXPECT_FALSE(views.paged().reveal(far));
    EXPECT_EQ(views.paged().pendingPagedReveal(), far);
    world.pump();
    EXPECT_EQ(views.revealed, std::vector<std::string>{far});
    EXPECT_EQ(views.paged().index().at(far), 150'000);
    EXPECT_FALSE(views.paged().pendingPagedReveal());
    EXPECT_FALSE(rows.resident(150'000));
    // One that is not in the listing stays pending.
    EXPECT_FALSE(views.paged().reveal("/srv/big/absent"));
    world.pump();
    EXPECT_EQ(views.paged().pendingPagedReveal(), "/srv/big/absent");
    EXPECT_EQ(views.revealed.size(), 1u);
}

TEST_F(PagedPresentationTest, AUserSelectionIsResolvedThroughThePageSource) {
    showListing(smallFolderRows);
    const auto later = sameRowsAgain();
    // Two quick changes: only the second reaches the window.
    views.native = {{1}, {}};
    EXPECT_TRUE(views.paged().notifySelectionChanged());
    views.native = {{3, 4, 11'999}, {}};
    EXPECT_TRUE(views.paged().notifySelectionChanged());
    EXPECT_EQ(views.paged().pagedNativeSelectionCount(), 3);
    // A listing arriving meanwhile waits for the resolution, then shows with its paths.
    views.paged().installPaged(later, {pagedPath(1)});
    EXPECT_TRUE(views.paged().pendingPagedListing());
    EXPECT_TRUE(views.windowSelections.empty());
    world.pump();
    const std::set<std::string> chosen{pagedPath(3), pagedPath(4), pagedPath(11'999)};
    EXPECT_EQ(views.windowSelections, std::vector<std::set<std::string>>{chosen});
    EXPECT_EQ(views.desired, chosen);
    ASSERT_EQ(views.applied.size(), 1u);
    EXPECT_EQ(views.applied[0].second, chosen);
    EXPECT_EQ(views.shownSnapshot, later.id);
    EXPECT_FALSE(views.paged().selectionResolving());
    EXPECT_EQ(views.newLayouts, 1) << "only the first listing had a new layout";

    // A resolution overtaken by a cancellation changes nothing.
    views.native = {{7}, {}};
    views.paged().notifySelectionChanged();
    views.paged().cancelPagedSelection();
    EXPECT_EQ(views.paged().pagedNativeSelectionCount(), 0);
    world.pump();
    EXPECT_EQ(views.desired, chosen);
    EXPECT_EQ(views.windowSelections.size(), 1u);

    // A row past the listing fails with the page source's message.
    views.native = {{smallFolderRows}, {}};
    views.paged().notifySelectionChanged();
    world.pump();
    EXPECT_EQ(views.paged().pagedNativeSelectionCount(), 1);
    EXPECT_EQ(views.pagingErrors,
              std::vector<std::string>{"Selected listing row is out of range."});
    EXPECT_EQ(views.desired, chosen);
}

TEST_F(PagedPresentationTest, ASelectionStaysCorrectAfterANewSnapshot) {
    showListing(smallFolderRows);
    const std::set<std::string> chosen{pagedPath(5), pagedPath(9000)};
    auto asked = chosen;
    asked.insert("/srv/big/absent");
    views.desired = asked;
    views.paged().selectPaths(asked);
    world.pump();
    // The path that left the listing is pruned and the window told.
    EXPECT_EQ(views.desired, chosen);
    EXPECT_EQ(views.paged().pagedExplicitSelection(), chosen);
    EXPECT_EQ(views.windowSelections, std::vector<std::set<std::string>>{chosen});
    EXPECT_EQ(views.paged().index().at(pagedPath(9000)), 9000);

    // Fifty rows that sort first move every row down.
    const auto moved = world.feed(*store, 0, 50, "a");
    ASSERT_TRUE(moved.pageSource);
    ASSERT_NE(moved.pageSource->layoutID(), listing.pageSource->layoutID());
    views.paged().installPaged(moved, views.desired);
    world.pump();
    EXPECT_EQ(views.shownSnapshot, moved.id);
    EXPECT_EQ(views.newLayouts, 2);
    EXPECT_EQ(views.desired, chosen);
    EXPECT_EQ(views.paged().index().at(pagedPath(5)), 55);
    EXPECT_EQ(views.paged().index().at(pagedPath(9000)), 9050);
    EXPECT_EQ(views.paged().pagedLayoutID(), moved.pageSource->layoutID());
    EXPECT_EQ(views.paged().pagedRows().resident(0).value()->path, pagedPath(0, "a"));

    // While the window loads a listing, nothing is pruned.
    views.mayPrune = false;
    views.desired.insert("/srv/big/gone");
    views.paged().selectPaths(views.desired);
    world.pump();
    EXPECT_TRUE(views.desired.contains("/srv/big/gone"));
}

TEST_F(PagedPresentationTest, AnInlineRenameHoldsTheSwitchAndWaitsForItsRow) {
    showListing(smallFolderRows);
    views.editing = true;
    const auto later = sameRowsAgain();
    views.paged().installPaged(later, {pagedPath(2)});
    world.pump();
    ASSERT_EQ(views.postponed.size(), 1u);
    EXPECT_EQ(views.postponed[0].first.id, later.id);
    EXPECT_EQ(views.postponed[0].second, std::set<std::string>{pagedPath(2)});
    EXPECT_EQ(views.shownSnapshot, listing.id);

    // A rename of a row that is not resident starts once its window has arrived.
    views.editing = false;
    views.pendingRename = pagedPath(7000);
    views.desired = {pagedPath(7000)};
    views.paged().selectPaths(views.desired);
    world.pump();
    EXPECT_EQ(views.renamed, std::vector<std::string>{pagedPath(7000)});
    EXPECT_TRUE(views.paged().pagedRows().resident(7000));
}

} // namespace
} // namespace ferrowin::testing

namespace ferrowin::testing {
namespace {

FileItem pagedTestFolder(const std::string& name, bool package) {
    auto made = FileItem::make(std::string(pagedFolder) + "/" + name, true, false, false, 0, 1e9,
                               1e9, 1e9, 1000, 1000, 0755, package ? "Application" : "Folder");
    made.edit().isPackage = package;
    made.edit().entryIdentity = "1:9" + std::to_string(name.size()) + ":16384";
    return made;
}

TEST_F(PagedPresentationTest, InTheOutlineASelectionInsideExpandedFoldersSurvivesPruning) {
    store = world.makeStore();
    world.feed(*store, 0, smallFolderRows);
    world.await(store->ingest({pagedTestFolder("dir", false), pagedTestFolder("bundle", true)},
                              byName, false, true));
    listing = world.await(store->snapshot(byName, false));
    views.expandable = true;
    views.expanded = {"/srv/big/dir", "/srv/big/dir/inner", "/srv/big/bundle"};
    views.paged().installPaged(listing, {});
    world.pump();
    ASSERT_TRUE(views.paged().isPaged());

    const std::string deep = "/srv/big/dir/inner/deep.txt";
    views.desired = {deep, "/srv/big/bundle/inside.txt", "/srv/big/closed/file.txt", pagedPath(3)};
    views.paged().selectPaths(views.desired);
    world.pump();
    // Kept: a row, and a file below expanded folders whose nearest listed one can be entered.
    const std::set<std::string> kept{deep, pagedPath(3)};
    EXPECT_EQ(views.desired, kept);
    EXPECT_EQ(views.windowSelections, std::vector<std::set<std::string>>{kept});
    std::set<std::string> parents;
    for (const auto& [path, item] : views.paged().pagedParents())
        parents.insert(path);
    EXPECT_EQ(parents, (std::set<std::string>{"/srv/big/bundle", "/srv/big/dir"}));
    EXPECT_TRUE(views.paged().index().contains("/srv/big/dir"));
    EXPECT_TRUE(views.paged().pagedPositions().contains(pagedPath(3)));
}

TEST_F(PagedPresentationTest, OutlineNodesKeepOnlyResidentRowsAndExpandedFolders) {
    store = world.makeStore();
    world.feed(*store, 0, smallFolderRows);
    world.await(store->ingest({pagedTestFolder("dir", false)}, byName, false, true));
    listing = world.await(store->snapshot(byName, false));
    views.expandable = true;
    views.expanded = {"/srv/big/dir"};
    views.rootNodes.resize(static_cast<std::size_t>(listing.pageSource->count()));
    views.paged().installPaged(listing, {});
    world.pump();
    ASSERT_TRUE(views.rootNodes[0]);
    ASSERT_EQ((*views.rootNodes[0])->path, "/srv/big/dir");
    const auto early = (*views.rootNodes.at(5))->path;
    EXPECT_EQ(views.nodeMap.at(early), 5);

    // Far enough that the first windows leave the cache.
    for (std::int64_t first = 1000; first <= 11'000; first += 1000) {
        views.scrollTo(first);
        world.pump();
    }
    auto& rows = views.paged().pagedRows();
    ASSERT_FALSE(rows.resident(5));
    ASSERT_FALSE(rows.resident(0));
    // The row that left loses its entry and its node's item; the expanded folder keeps both,
    // its item given back by the lookup's folder items.
    EXPECT_FALSE(views.paged().index().contains(early));
    EXPECT_FALSE(views.rootNodes[5]);
    EXPECT_FALSE(views.nodeMap.contains(early));
    EXPECT_EQ(views.paged().index().at("/srv/big/dir"), 0);
    ASSERT_TRUE(views.rootNodes[0]);
    EXPECT_EQ((*views.rootNodes[0])->path, "/srv/big/dir");
    EXPECT_EQ(views.nodeMap.at("/srv/big/dir"), 0);
    EXPECT_EQ(views.nodeMap.at(pagedPath(10'999)), 11'000);
}

TEST_F(PagedPresentationTest, PreparedSelectionsFillOneSelectionEach) {
    showListing(smallFolderRows);
    const SelectionSummaryContext context{std::string(pagedFolder), std::string(pagedFolder)};
    PagedFileSelection rows{listing.pageSource, {2, 5}, {}, std::nullopt};
    const std::set<std::string> both{pagedPath(2), pagedPath(5)};

    const auto operation = world.await(rows.preparedOperation(context, true));
    EXPECT_EQ(operation.paths, both);
    EXPECT_TRUE(operation.operation && !operation.rename && !operation.properties &&
                !operation.action);
    const auto rename = world.await(rows.preparedRename());
    EXPECT_EQ(rename.paths, both);
    EXPECT_TRUE(rename.rename && rename.items.empty() && !rename.operation);
    const auto action = world.await(rows.preparedAction(ListingActionProjection::first, context));
    EXPECT_TRUE(action.action && !action.operation);
    EXPECT_EQ(action.items.size(), 1u);
    const auto properties = world.await(rows.preparedProperties());
    EXPECT_EQ(properties.paths, both);
    EXPECT_TRUE(properties.properties && !properties.action);

    // A selection made by path answers its paths as they are; an empty one needs no source.
    const auto child = pagedItem(7, "inner");
    PagedFileSelection byPath{listing.pageSource, {}, {child}, both};
    EXPECT_EQ(world.await(byPath.paths()), both);
    world.await(listing.pageSource->close());
    for (const auto& empty :
         {PagedFileSelection{listing.pageSource, {}, {}, std::nullopt},
          PagedFileSelection{listing.pageSource, {}, {}, std::set<std::string>{}}}) {
        const auto prepared = world.await(empty.preparedProperties());
        EXPECT_TRUE(prepared.paths.empty() && prepared.items.empty() && !prepared.properties);
    }
    try {
        world.await(rows.paths());
        ADD_FAILURE() << "a closed source answered";
    } catch (const ServiceError& error) {
        EXPECT_EQ(error.message(), "Listing snapshot is closed.");
    }
}

} // namespace
} // namespace ferrowin::testing
