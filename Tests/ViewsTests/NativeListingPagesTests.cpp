// The window cache of a paged listing over a real listing database: installation around a
// seed, loading on demand within the queue and load limits, eviction that spares protected
// rows, and the failures that stop loading.
#include "PagedTestWorld.hpp"

#include "Model/ServiceError.hpp"
#include "Views/NativeListingPages.hpp"

namespace ferrowin::testing {
namespace {

// Drives a NativeListingPages over ten thousand rows and checks which windows it holds after a
// sequence of calls. A test installs a page source around a seed row, asks for rows with item(),
// and runs the world's loop with pump(). Before the pump a missing row is only loading or queued;
// after it, the results and the hooks are visible in the fixture's counters. Tests therefore check
// the queue before pumping and the blocks after. Row contents are checked by comparing an item's
// path with pagedPath() of its row number.
constexpr std::int64_t cacheTestRows = 10'240;

// Keeps the order of blocks(), in which windows stand as they were added, not by row. The expected
// vectors therefore check arrival order as well as which windows are resident.
std::vector<std::int64_t> pagesWindowStarts(const NativeListingPages& pages) {
    std::vector<std::int64_t> starts;
    for (const auto& block : pages.blocks())
        starts.push_back(block.window.start);
    return starts;
}

class NativeListingPagesTest : public ::testing::Test {
protected:
    // A fatal assertion here makes GoogleTest skip the test body, so the tests can use
    // listing.pageSource without checking it for null.
    void SetUp() override {
        store = world.makeStore();
        listing = world.feed(*store, 0, cacheTestRows);
        ASSERT_TRUE(listing.pageSource);
        ASSERT_EQ(listing.pageSource->count(), cacheTestRows);
    }

    // The default limit of 2048 rows holds sixteen windows of 128; tests of eviction pass 256,
    // which holds two. The hooks capture the fixture, so the returned object must not outlive it;
    // tests keep it in a local variable.
    std::unique_ptr<NativeListingPages>
    makePages(std::int64_t rowLimit = 2048,
              NativeListingPages::Loader loader = NativeListingPages::defaultLoader()) {
        NativeListingPages::Hooks hooks;
        hooks.changed = [this] { ++changes; };
        hooks.error = [this](const std::string& message) { errors.push_back(message); };
        return std::make_unique<NativeListingPages>(world.main(), rowLimit, 16'777'216,
                                                    std::move(loader), std::move(hooks));
    }

    // Installs the listing's source around the seed and waits for it.
    void installed(NativeListingPages& pages, std::int64_t seed,
                   std::shared_ptr<ListingPageSource> source = nullptr) {
        // The third argument decides, once the first window is in, whether the switch may happen;
        // here it always agrees. The last one runs only after a completed switch.
        pages.install(
            source ? source : listing.pageSource, seed, [] { return true; },
            [this] { ++completions; });
        world.pump();
    }

    // A second source over the same rows, as a later snapshot of the store has.
    std::shared_ptr<ListingPageSource> laterSource() {
        // The rows are the same but the object differs, so comparing pointers tells which source
        // is installed.
        auto later = world.retouched(*store).pageSource;
        EXPECT_NE(later, listing.pageSource);
        return later;
    }

    // Declared before the store and the listing, so it is destroyed after them.
    PagedWorld world;
    std::unique_ptr<ListingStore> store;
    ListingSnapshot listing;
    // Counts windows added on demand; the first window of an installation does not raise it.
    int changes = 0;
    int completions = 0;
    std::vector<std::string> errors;
};

TEST_F(NativeListingPagesTest, InstallsAroundTheSeedAndLoadsMissingRowsLater) {
    auto pages = makePages();
    pages->install(
        listing.pageSource, 5000, [] { return true; }, [this] { ++completions; });
    // Installing only records the source as preparing; the switch waits for its first window,
    // which arrives in the pump.
    EXPECT_FALSE(pages->source());
    EXPECT_EQ(pages->preparingSource(), listing.pageSource);
    world.pump();
    ASSERT_EQ(pages->source(), listing.pageSource);
    EXPECT_FALSE(pages->preparingSource());
    EXPECT_EQ(completions, 1);
    // The window begins exactly at the seed, without rounding to a multiple of 128: it covers rows
    // 5000 to 5127.
    EXPECT_EQ(pagesWindowStarts(*pages), std::vector<std::int64_t>{5000});
    EXPECT_EQ(pages->residentRows(), 128);
    EXPECT_EQ(pages->item(5127).value()->path, pagedPath(5127));

    // A miss returns nothing at once and starts the load; the row can be read after the next pump.
    EXPECT_FALSE(pages->item(0));
    EXPECT_EQ(pages->loading(), std::vector<std::int64_t>{0});
    world.pump();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(pages->item(0).value()->path, pagedPath(0));
    // The running total must equal the sum over the resident rows, since the cost budget is judged
    // by it.
    EXPECT_EQ(pages->residentCost(), [&] {
        std::int64_t cost = 0;
        for (const auto& [row, item] : pages->cachedRows())
            cost += ListingPageWindow::cost(item);
        return cost;
    }());
}

TEST_F(NativeListingPagesTest, SeedsAreClampedIntoTheRows) {
    // Pairs of seed and expected window start. A seed equal to the row count, 10240, is one past
    // the end and becomes 10239, the last row.
    const std::pair<std::int64_t, std::int64_t> seeds[] = {
        {-5, 0}, {17, 17}, {cacheTestRows, cacheTestRows - 1}, {1'000'000, cacheTestRows - 1}};
    for (const auto& [seed, start] : seeds) {
        auto pages = makePages();
        installed(*pages, seed);
        EXPECT_EQ(pagesWindowStarts(*pages), std::vector<std::int64_t>{start}) << "seed " << seed;
    }
}

TEST_F(NativeListingPagesTest, AnEmptyListingInstallsWithoutALoad) {
    // Only hidden rows, hidden files not shown: spilled, and no row to show.
    auto hiddenStore = world.makeStore();
    const auto empty = world.feed(*hiddenStore, 0, cacheTestRows, ".file");
    ASSERT_TRUE(empty.pageSource);
    ASSERT_EQ(empty.pageSource->count(), 0);
    int loads = 0;
    auto pages = makePages(2048, [&loads](auto source, std::int64_t row) {
        ++loads;
        return NativeListingPages::defaultLoader()(std::move(source), row);
    });
    installed(*pages, 3, empty.pageSource);
    EXPECT_EQ(pages->source(), empty.pageSource);
    EXPECT_EQ(completions, 1);
    // With no row to load, the source is still switched and completion still reported.
    EXPECT_EQ(loads, 0);
    EXPECT_TRUE(pages->blocks().empty());
    for (const std::int64_t row : {-1, 0, 1})
        EXPECT_FALSE(pages->item(row));
    EXPECT_TRUE(pages->requests().empty());
}

TEST_F(NativeListingPagesTest, TheQueueHoldsThirtyTwoRowsAndNoRowTwice) {
    auto pages = makePages();
    installed(*pages, 0);
    // The two nearest rows outside the range, -1 and the count itself, must not take a place in
    // the queue.
    for (const std::int64_t outside : {std::int64_t(-1), cacheTestRows})
        EXPECT_FALSE(pages->item(outside));
    EXPECT_TRUE(pages->requests().empty());
    EXPECT_TRUE(pages->loading().empty());

    // Rows far apart, none resident: two load, thirty-two wait, the next is not queued.
    for (std::int64_t i = 0; i < 35; ++i)
        EXPECT_FALSE(pages->item(200 + i * 200));
    // The rows are 200 apart, so no window of 128 covers the next one. Of 35 requests, 200 and 400
    // load, 600 to 6800 wait, and 7000 is dropped.
    EXPECT_EQ(pages->loading(), (std::vector<std::int64_t>{200, 400}));
    ASSERT_EQ(pages->requests().size(), 32u);
    EXPECT_EQ(pages->requests().back(), 200 + 33 * 200);
    // Row 200 is already loading and row 600 already waiting, so neither is added again.
    pages->item(200);
    pages->item(600);
    EXPECT_EQ(pages->requests().size(), 32u);
    world.pump();
    // Two loading and thirty-two waiting rows make 34 windows, or 4352 rows. That is beyond the
    // limit of 2048, so eviction must have run along the way.
    EXPECT_EQ(changes, 34);
    EXPECT_LE(pages->residentRows(), pages->rowLimit());
}

TEST_F(NativeListingPagesTest, APreparingSourceServesTheOldRowsAndQueuesNothing) {
    auto pages = makePages();
    installed(*pages, 0);
    const auto next = laterSource();
    pages->install(
        next, 0, [] { return true; }, [] {});
    EXPECT_EQ(pages->item(5).value()->path, pagedPath(5));
    // A miss during the preparation is not queued, because its window would belong to the source
    // about to be replaced.
    EXPECT_FALSE(pages->item(4000));
    EXPECT_TRUE(pages->requests().empty());
    EXPECT_TRUE(pages->loading().empty());
    world.pump();
    EXPECT_EQ(pages->source(), next);
}

TEST_F(NativeListingPagesTest, ARefusedSwitchLeavesThePreviousListingUntouched) {
    auto pages = makePages();
    installed(*pages, 300);
    pages->protectRows({310, 320});
    const auto blocks = pagesWindowStarts(*pages);
    // The new source's window loads, but the callback refuses the switch. Blocks, protected rows
    // and source must stay as they were, and this install's completion must not run.
    pages->install(
        laterSource(), 0, [] { return false; }, [this] { ++completions; });
    world.pump();
    EXPECT_EQ(pages->source(), listing.pageSource);
    EXPECT_FALSE(pages->preparingSource());
    EXPECT_EQ(pagesWindowStarts(*pages), blocks);
    EXPECT_EQ(pages->protectedRows(), (std::set<std::int64_t>{310, 320}));
    // The one completion comes from the first installation.
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(errors.empty());
    // The previous listing loads again on demand.
    EXPECT_FALSE(pages->item(9000));
    world.pump();
    EXPECT_TRUE(pages->resident(9000));
}

TEST_F(NativeListingPagesTest, LoadsOvertakenByAResetOrANewerInstallChangeNothing) {
    auto pages = makePages();
    installed(*pages, 0);
    // Leaves a load in flight when the reset comes; its result arrives during the pump and must be
    // discarded without raising the changed hook.
    pages->item(3000);
    pages->reset();
    world.pump();
    EXPECT_FALSE(pages->source());
    EXPECT_TRUE(pages->blocks().empty());
    EXPECT_EQ(changes, 0);

    installed(*pages, 0);
    const auto next = laterSource();
    pages->item(3000);
    pages->install(
        next, 6000, [] { return true; }, [] {});
    world.pump();
    // Neither the old source's window at 0 nor the overtaken load of 3000 may appear beside the
    // new seed window.
    EXPECT_EQ(pagesWindowStarts(*pages), std::vector<std::int64_t>{6000});
    EXPECT_EQ(changes, 0);
}

TEST_F(NativeListingPagesTest, OverlappingWindowsStayAndTheFirstAddedServes) {
    auto pages = makePages();
    installed(*pages, 5000);
    // Both rows are requested before a pump, so row 100 is not yet covered by the window from 0
    // and gets its own load. The results are rows 0 to 127 and 100 to 227.
    pages->item(0);
    pages->item(100);
    EXPECT_EQ(pages->loading(), (std::vector<std::int64_t>{0, 100}));
    world.pump();
    ASSERT_EQ(pages->blocks().size(), 3u);
    // Shared rows count once per window, so the total is 384 although fewer distinct rows are
    // resident.
    EXPECT_EQ(pages->residentRows(), 3 * 128);
    // Row 110 lies in both loaded windows; the one added first serves it and is refreshed.
    EXPECT_EQ(pages->resident(110).value()->path, pagedPath(110));
    EXPECT_GT(pages->blocks()[1].stamp, pages->blocks()[2].stamp);
    std::int64_t listed = 0;
    for (const auto& [row, item] : pages->cachedRows())
        listed += row >= 100 && row < 128;
    // Rows 100 to 127 are 28 rows, listed once for each of the two windows.
    EXPECT_EQ(listed, 2 * 28);
}

TEST_F(NativeListingPagesTest, EvictionDropsTheOldestWindowWithoutAProtectedRow) {
    struct Case {
        std::set<std::int64_t> protectedRows;
        std::vector<std::int64_t> left;
    };
    // Two windows fit. Unprotected, loading 2000 drops 0 and loading 3000 drops 1000. With row 5
    // protected, window 0 stays, so 2000 drops 1000 and 3000 then drops 2000.
    const Case cases[] = {{{}, {2000, 3000}}, {{5}, {0, 3000}}};
    for (const auto& c : cases) {
        auto pages = makePages(256);
        installed(*pages, 0);
        pages->protectRows(c.protectedRows);
        for (const std::int64_t row : {1000, 2000, 3000}) {
            pages->item(row);
            // Pumping after each request loads the windows one at a time, which fixes their age
            // order.
            world.pump();
        }
        EXPECT_EQ(pagesWindowStarts(*pages), c.left);
        EXPECT_LE(pages->residentRows(), 256);
        EXPECT_TRUE(errors.empty());
    }
}

TEST_F(NativeListingPagesTest, ProtectedRowsBeyondTheBudgetStopLoading) {
    auto pages = makePages(256);
    installed(*pages, 0);
    pages->item(1000);
    world.pump();
    // Both resident windows now hold a protected row, so nothing can be evicted. A third would
    // make 384 rows against a limit of 256; it is discarded and loading stops.
    pages->protectRows({0, 1000});
    pages->item(2000);
    world.pump();
    EXPECT_EQ(errors,
              std::vector<std::string>{"Visible folder details exceed the display budget."});
    EXPECT_TRUE(pages->failed());
    EXPECT_EQ(pagesWindowStarts(*pages), (std::vector<std::int64_t>{0, 1000}));
    EXPECT_FALSE(pages->item(3000));
    EXPECT_TRUE(pages->requests().empty());
    // The resident rows are still served.
    EXPECT_TRUE(pages->item(1001));
}

TEST_F(NativeListingPagesTest, AFailingLoadReportsOnceAndCancelsTheRest) {
    auto pages = makePages(2048,
                           [](std::shared_ptr<ListingPageSource> source,
                              std::int64_t row) -> Awaitable<ListingPageWindow> {
                               if (row == 4000)
                                   throw ServiceError("Listing snapshot is closed.");
                               co_return co_await source->window(row, 128, 8'388'608);
                           });
    installed(*pages, 0);
    for (const std::int64_t row : {4000, 6000, 8000, 9000})
        pages->item(row);
    // Two loads are in flight while 8000 and 9000 wait. When 4000 fails, the queue is emptied and
    // the window of 6000 is not added either.
    EXPECT_EQ(pages->loading(), (std::vector<std::int64_t>{4000, 6000}));
    world.pump();
    EXPECT_EQ(errors, std::vector<std::string>{"Listing snapshot is closed."});
    EXPECT_TRUE(pages->failed());
    EXPECT_TRUE(pages->requests().empty());
    EXPECT_TRUE(pages->loading().empty());
    EXPECT_EQ(pagesWindowStarts(*pages), std::vector<std::int64_t>{0});
    EXPECT_EQ(changes, 0);
}

TEST_F(NativeListingPagesTest, AnInvalidFirstWindowIsRefused) {
    using Shape = std::function<ListingPageWindow(ListingPageWindow)>;
    // Three ways to spoil a window: a start of 11 for seed 10, no rows at all, and a cost one
    // above the budget of 16,777,216 set in makePages().
    const Shape shapes[] = {
        [](ListingPageWindow w) {
            ++w.start;
            return w;
        },
        [](ListingPageWindow w) {
            w.rows.clear();
            w.estimatedCost = 0;
            return w;
        },
        [](ListingPageWindow w) {
            w.estimatedCost = 16'777'217;
            return w;
        },
    };
    for (const auto& shape : shapes) {
        // The fixture is shared by the three shapes, so the message of the previous one must be
        // removed first.
        errors.clear();
        auto pages = makePages(2048,
                               [shape](std::shared_ptr<ListingPageSource> source,
                                       std::int64_t row) -> Awaitable<ListingPageWindow> {
                                   auto window = co_await source->window(row, 128, 8'388'608);
                                   co_return shape(std::move(window));
                               });
        installed(*pages, 10);
        EXPECT_EQ(errors, std::vector<std::string>{"Invalid listing display window."});
        EXPECT_FALSE(pages->source());
        EXPECT_FALSE(pages->preparingSource());
        EXPECT_TRUE(pages->failed());
    }
    // Checked after the loop: none of the three failed installations may report completion.
    EXPECT_EQ(completions, 0);
}

} // namespace
} // namespace ferrowin::testing
