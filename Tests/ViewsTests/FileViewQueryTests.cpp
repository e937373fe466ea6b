// Select all, invert and select-by queries on a folder of 200,000 entries, answered by its page
// source and the rows in memory without loading the listing's rows into the window cache; a
// query result applied only while nothing the user sees changed; the availability of the
// empty-file and link queries asked once per page source after its pause.
#include "PagedViewsDouble.hpp"

#include "Runtime/Clock.hpp"
#include "Views/FileViewQuery.hpp"

namespace ferrowin::testing {
namespace {

constexpr std::int64_t queryFolderRows = 200'000;
constexpr std::int64_t smallQueryRows = 12'000;

class FileViewQueryTest : public ::testing::Test {
protected:
    void show(std::int64_t rows) {
        store = world.makeStore();
        listing = world.feed(*store, 0, rows);
        ASSERT_TRUE(listing.pageSource);
        views.paged().installPaged(listing, {});
        world.pump();
        ASSERT_TRUE(views.paged().isPaged());
        stamp.listGeneration = views.listGeneration;
        stamp.layoutID = listing.pageSource->layoutID();
    }

    // The window's query runner over the views double; `selected` is the stored selection.
    std::unique_ptr<SelectionQueryRunner> runner(std::set<std::string> selected = {},
                                                 ListingRows children = {}) {
        SelectionQueryRunner::Hooks hooks;
        hooks.capture = [this, selected, children] {
            SelectionQueryCapture capture;
            capture.stamp = stamp;
            capture.selectedPaths = selected;
            capture.pagedSelection = views.paged().capturePagedSelection();
            capture.snapshot = {listing.pageSource, children, listing.pageSource->hidden()};
            return capture;
        };
        hooks.currentStamp = [this] { return stamp; };
        hooks.currentSourceID = [this]() -> std::optional<Uuid> {
            return listing.pageSource->id();
        };
        hooks.apply = [this](const std::set<std::string>& paths) { applied.push_back(paths); };
        hooks.showError = [this](const std::string& message) { errors.push_back(message); };
        return std::make_unique<SelectionQueryRunner>(world.main(), world.io.get_executor(),
                                                      std::move(hooks));
    }

    std::set<std::string> run(SelectionQueryRunner& queries, BrowserSelectionQuery query) {
        applied.clear();
        queries.begin(std::move(query));
        world.pump();
        EXPECT_FALSE(queries.running());
        EXPECT_EQ(applied.size(), 1u);
        return applied.empty() ? std::set<std::string>{} : applied.back();
    }

    PagedWorld world;
    PagedViewsDouble views{world};
    std::unique_ptr<ListingStore> store;
    ListingSnapshot listing;
    SelectionQueryStamp stamp;
    std::vector<std::set<std::string>> applied;
    std::vector<std::string> errors;
};

TEST_F(FileViewQueryTest, SelectAllInvertAndQueriesLeaveTheRowsInTheListingDatabase) {
    show(queryFolderRows);
    auto& rows = views.paged().pagedRows();
    const auto resident = rows.residentRows();

    // Select all: every row of the table, resolved into paths by the page source.
    for (std::int64_t row = 0; row < queryFolderRows; ++row)
        views.native.roots.insert(views.native.roots.end(), row);
    views.paged().notifySelectionChanged();
    world.pump();
    EXPECT_EQ(static_cast<std::int64_t>(views.desired.size()), queryFolderRows);
    EXPECT_EQ(views.paged().pagedNativeSelectionCount(), queryFolderRows);

    // Invert the paged selection of three rows, and a stored selection when none is paged.
    views.native = {{0, 1, 199'999}, {}};
    views.paged().notifySelectionChanged();
    world.pump();
    auto queries = runner();
    const auto inverted = run(*queries, BrowserSelectionQuery::inverted());
    EXPECT_EQ(static_cast<std::int64_t>(inverted.size()), queryFolderRows - 3);
    EXPECT_FALSE(inverted.contains(pagedPath(199'999)));
    EXPECT_TRUE(inverted.contains(pagedPath(2)));

    // Queries combine the page source's rows with loaded children of expanded folders.
    const auto child = FileItem::make("/srv/big/sub/file 199990.txt", false, false, false, 5, 1e9,
                                      1e9, 1e9, 1000, 1000, 0644, "Text");
    queries = runner({}, ListingRows{child});
    const auto named = run(
        *queries, BrowserSelectionQuery::matching(ListingSelectionQuery::names("FILE 19999?.txt")));
    EXPECT_EQ(named.size(), 11u);
    EXPECT_TRUE(named.contains(child->path));
    EXPECT_EQ(rows.residentRows(), resident);
    EXPECT_TRUE(errors.empty());
}

TEST_F(FileViewQueryTest, EachKindOfQueryFindsItsRows) {
    show(smallQueryRows);
    auto queries = runner();
    using Kind = ListingSelectionQuery::Kind;
    const std::pair<Kind, std::size_t> counted[] = {{Kind::emptyFiles, 12},
                                                    {Kind::symbolicLinks, 12},
                                                    {Kind::files, 11'988},
                                                    {Kind::folders, 0}};
    for (const auto& [kind, expected] : counted)
        EXPECT_EQ(
            run(*queries, BrowserSelectionQuery::matching(ListingSelectionQuery::of(kind))).size(),
            expected)
            << static_cast<int>(kind);
    // Invert with nothing selected selects every row.
    EXPECT_EQ(run(*queries, BrowserSelectionQuery::inverted()).size(),
              static_cast<std::size_t>(smallQueryRows));
}

TEST_F(FileViewQueryTest, AResidentListingIsAnsweredFromItsRowsUnderTheTabsSetting) {
    ListingRows shown{pagedItem(1), pagedItem(7), pagedItem(11), pagedItem(3, ".file"),
                      pagedItem(7, ".file")};
    for (const bool showHidden : {false, true}) {
        const auto snapshot = FileViewQuerySnapshot::capture(nullptr, {}, shown, showHidden);
        EXPECT_FALSE(snapshot.source);
        const auto all = world.await(
            snapshot.paths(ListingSelectionQuery::of(ListingSelectionQuery::Kind::files),
                           world.io.get_executor()));
        EXPECT_EQ(all.size(), showHidden ? 4u : 2u);
        const auto empty = world.await(
            snapshot.paths(ListingSelectionQuery::of(ListingSelectionQuery::Kind::emptyFiles),
                           world.io.get_executor()));
        EXPECT_EQ(empty.size(), showHidden ? 2u : 1u);
    }
}

TEST_F(FileViewQueryTest, AResultIsAppliedOnlyWhileNothingShownChanged) {
    show(smallQueryRows);
    // Same extension as the one selected item: only while it is still the whole selection.
    views.native = {{8}, {}};
    views.paged().notifySelectionChanged();
    world.pump();
    auto queries = runner();
    const auto same =
        BrowserSelectionQuery::matching(ListingSelectionQuery::sameExtension("txt"), pagedPath(8));
    EXPECT_EQ(run(*queries, same).size(), static_cast<std::size_t>(smallQueryRows - 12));
    views.native = {{8, 9}, {}};
    views.paged().notifySelectionChanged();
    world.pump();
    applied.clear();
    queries->begin(same);
    world.pump();
    EXPECT_TRUE(applied.empty());

    // A second query overtakes the first; a change of what is shown drops a result.
    queries->begin(BrowserSelectionQuery::matching(
        ListingSelectionQuery::of(ListingSelectionQuery::Kind::symbolicLinks)));
    queries->begin(
        BrowserSelectionQuery::matching(ListingSelectionQuery::names("file 000007.txt")));
    world.pump();
    EXPECT_EQ(applied, std::vector<std::set<std::string>>{std::set<std::string>{pagedPath(7)}});
    applied.clear();
    queries->begin(BrowserSelectionQuery::matching(ListingSelectionQuery::names("*")));
    stamp.expandable = true;
    world.pump();
    EXPECT_TRUE(applied.empty());
    EXPECT_FALSE(queries->running());
    EXPECT_TRUE(errors.empty());

    // A selection that cannot be resolved fails the query with the page source's message,
    // unless the window moved on meanwhile.
    views.native = {{smallQueryRows + 5}, {}};
    views.paged().notifySelectionChanged();
    world.pump();
    queries->begin(BrowserSelectionQuery::inverted());
    world.pump();
    EXPECT_EQ(errors, std::vector<std::string>{"Selected listing row is out of range."});
    queries->begin(BrowserSelectionQuery::inverted());
    stamp.windowGeneration = Uuid::random();
    world.pump();
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_TRUE(applied.empty());
}

TEST_F(FileViewQueryTest, AvailabilityIsAskedOncePerSourceAfterItsPause) {
    show(smallQueryRows);
    VirtualClock clock;
    std::optional<Uuid> current = listing.pageSource->id();
    int answers = 0;
    SelectionQueryAvailability::Hooks hooks;
    hooks.currentSourceID = [&] { return current; };
    hooks.answered = [&] { ++answers; };
    SelectionQueryAvailability availability(world.main(), clock, std::move(hooks));
    availability.request(listing.pageSource);
    world.pump();
    availability.request(listing.pageSource);
    EXPECT_TRUE(availability.asking());
    EXPECT_FALSE(availability.availability());
    clock.advance(std::chrono::milliseconds(149));
    world.pump();
    EXPECT_FALSE(availability.availability());
    clock.advance(std::chrono::milliseconds(1));
    world.pump();
    EXPECT_EQ(availability.availability(), (ListingSelectionAvailability{true, true}));
    EXPECT_EQ(answers, 1);
    availability.request(listing.pageSource);
    EXPECT_FALSE(availability.asking());

    // A new listing asks again; an answer for a source no longer shown is dropped.
    const auto later = world.retouched(*store);
    availability.request(later.pageSource);
    world.pump();
    current = std::nullopt;
    clock.advance(std::chrono::milliseconds(150));
    world.pump();
    EXPECT_FALSE(availability.availability());
    EXPECT_EQ(answers, 1);
    availability.cancel();
    EXPECT_FALSE(availability.source());
}

} // namespace
} // namespace ferrowin::testing
