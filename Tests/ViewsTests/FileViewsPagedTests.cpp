// A folder far above the paging threshold shown through the file views: rows read from the
// window cache as the table and the grid scroll, selections made and resolved on the page source,
// and the resident listing that replaces it.
#include "ViewsFixture.hpp"

#include "Views/FileViewQuery.hpp"
#include "Views/NativeListingPages.hpp"
#include "Views/PagedPresentation.hpp"

#include <QScrollBar>

#include <sys/stat.h>

#include <cstdio>

namespace ferrowin::testing {
namespace {

// Twenty times the threshold below, so the listing pages. It is also a multiple of 1000, which
// makes the number of empty files an exact 200.
constexpr std::int64_t bigFolderRows = 200'000;
constexpr std::int64_t windowPagingThreshold = 10'000;
constexpr const char* bigFolder = "/srv/big";

// Zero padding to six digits makes text order equal numeric order for n below 1,000,000, so
// sorting by name puts item n on row n: 7 gives "file 000007.txt".
std::string bigName(std::int64_t n) {
    char name[32];
    std::snprintf(name, sizeof name, "file %06lld.txt", static_cast<long long>(n));
    return name;
}

std::string bigPath(std::int64_t n) {
    return std::string(bigFolder) + "/" + bigName(n);
}

// Row n holds item n; every 1000th from 7 on is an empty file.
FileItem bigItem(std::int64_t n) {
    // Items 7, 1007 and so on up to 199,007 get size 0, while item 8 gets 108. The added 100 keeps
    // the other sizes above zero, so a query for empty files matches just this series.
    const std::int64_t size = n % 1000 == 7 ? 0 : 100 + n;
    auto made = FileItem::make(bigPath(n), false, false, false, size, 1e9 + n, 1e9, 1e9, 1000, 1000,
                               0644, "Text");
    auto& fields = made.edit();
    // The 1000 + n part makes each identity distinct, while the parent identity is shared by the
    // whole folder. The version string repeats the same number and the size, so it has to change
    // along with them.
    fields.entryIdentity = "1:" + std::to_string(1000 + n) + ":" + std::to_string(S_IFREG);
    fields.parentIdentity = "1:10:16384";
    fields.metadataVersion = "1:" + std::to_string(1000 + n) + ":" +
                             std::to_string(S_IFREG | 0644) +
                             ":1:1000:1000:" + std::to_string(size) + ":1:1:1:1";
    return made;
}

// The store is taken by reference and used across suspensions, so it must outlive the await. The
// order matters too: the snapshot is taken only after enumeration is finished, so it covers the
// whole folder.
Awaitable<ListingSnapshot> feedBigFolder(ListingStore& store, FileSortOrder sort) {
    std::vector<FileItem> batch;
    for (std::int64_t n = 0; n < bigFolderRows; ++n) {
        batch.push_back(bigItem(n));
        // The second condition sends the last batch even when it is not full; without it the tail
        // of the folder would be lost whenever the row count is not a multiple of the batch size.
        if (batch.size() == ListingStore::batchSize || n + 1 == bigFolderRows) {
            co_await store.ingest(std::move(batch), sort, false);
            // The vector was moved from, so clearing it brings it back to a known empty state
            // before it is filled again.
            batch.clear();
        }
    }
    co_await store.finishEnumeration();
    co_return co_await store.snapshot(sort, false);
}

// The browser's store for the folder: its rows spill into the private listing database.
struct BigFolder {
    explicit BigFolder(ViewsHarness& h)
        : store(std::make_shared<ListingStore>(h.loop.executor(), std::nullopt,
                                               windowPagingThreshold, std::nullopt, 134'217'728,
                                               h.clock)),
          snapshot(h.await(feedBigFolder(*store, h.sort))) {}
    // Must stay declared before snapshot: members are initialised in declaration order, and the
    // snapshot's initialiser dereferences the store.
    std::shared_ptr<ListingStore> store;
    ListingSnapshot snapshot;
};

QAbstractItemView& pagedShownView(ViewsHarness& h, ViewMode mode) {
    if (mode == ViewMode::list)
        return h.views->widgets().table();
    return h.views->widgets().grid();
}

// The first row on screen: rows flow downwards, so their tops never decrease with the row.
int pagedFirstVisibleRow(QAbstractItemView& view) {
    // A binary search, so 200,000 rows take about 18 geometry lookups. Rows before low end above
    // the viewport; high is the first row known not to, or the row count. In the grid several rows
    // share a line, and the search stops at the first of them.
    auto* model = view.model();
    const QRect area = view.viewport()->rect();
    int low = 0;
    int high = model->rowCount();
    while (low < high) {
        const int middle = (low + high) / 2;
        // QRect::bottom() is the last pixel inside the rectangle, so a row 20 high at y = -19 has
        // bottom 0 and counts as visible, while one at -20 has bottom -1 and is skipped.
        if (view.visualRect(model->index(middle, 0)).bottom() < area.top())
            low = middle + 1;
        else
            high = middle;
    }
    // The search may end past the last row, in an empty model for instance, or on a row lying
    // wholly below the viewport; both give -1.
    if (low < model->rowCount() && view.visualRect(model->index(low, 0)).intersects(area))
        return low;
    return -1;
}

} // namespace

// Qt Test runs each private slot as a test of its own. Every slot builds its own harness, so no
// selection, cache or recorded action carries over from one to the next.
class PagedViewsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void theTableAndTheGridScrollABigFolderEndToEndWithinTheCacheLimit() {
        ViewsHarness h;
        BigFolder big(h);
        QVERIFY(big.snapshot.pageSource != nullptr);
        QCOMPARE(big.snapshot.pageSource->count(), bigFolderRows);
        h.show(big.snapshot);
        QVERIFY(h.views->isPaged());
        QCOMPARE(h.views->resident().displayedSnapshotID(), std::optional<Uuid>(big.snapshot.id));
        // The reference is kept past the loop on purpose: the same cache serves both modes and is
        // looked at again once the resident listing has replaced the paged one.
        auto& rows = h.views->pagedRows();

        for (const ViewMode mode : {ViewMode::list, ViewMode::grid}) {
            h.views->configure(mode, 64, {"name", "size"});
            h.pump();
            QAbstractItemView& view = pagedShownView(h, mode);
            QCOMPARE(view.model()->rowCount(), int(bigFolderRows));
            QScrollBar* bar = view.verticalScrollBar();
            QVERIFY(bar->maximum() > 0);
            constexpr int steps = 40;
            bool sawLoading = false;
            for (int step = 0; step <= steps; ++step) {
                // Multiplying before dividing makes step 40 land exactly on the maximum, and the
                // 64-bit product keeps a tall scroll range from overflowing: an int would at a
                // maximum above about 53.6 million.
                bar->setValue(int(std::int64_t(bar->maximum()) * step / steps));
                // Read before the loop is pumped, while the window for the new position may still
                // be on its way; pumping first would hide the loading state checked below.
                const int top = pagedFirstVisibleRow(view);
                QVERIFY2(top >= 0, qPrintable(QString("mode %1 step %2 value %3 of %4")
                                                  .arg(int(mode))
                                                  .arg(step)
                                                  .arg(bar->value())
                                                  .arg(bar->maximum())));
                // A row scrolled to but not resident yet shows as loading until its window comes.
                if (!rows.resident(top)) {
                    QCOMPARE(view.model()->index(top, 0).data().toString(), QString("Loading…"));
                    sawLoading = true;
                }
                h.pump();
                QCOMPARE(view.model()->index(top, 0).data().toString(),
                         QString::fromStdString(bigName(top)));
                QVERIFY(rows.protectedRows().contains(top));
                // Checked at every stop and not just at the end, so the cache has to drop old
                // windows while scrolling goes on. The presentation's index is held to the same
                // row limit.
                QVERIFY(rows.residentRows() <= rows.rowLimit());
                QVERIFY(rows.residentCost() <= rows.costLimit());
                QVERIFY(std::int64_t(h.views->pagedPresentation().index().size()) <=
                        rows.rowLimit());
            }
            // The loading text is compared only when a row was missing, so without this check a
            // mode that never met a missing row would pass without testing it.
            QVERIFY(sawLoading);
            // The end is reached, and its last row is on screen and resident.
            QVERIFY(rows.protectedRows().contains(bigFolderRows - 1));
            QCOMPARE((*rows.resident(bigFolderRows - 1))->path, bigPath(bigFolderRows - 1));

            // A row far from every resident window is looked up and scrolled into view.
            const std::int64_t far = mode == ViewMode::list ? 123'456 : 54'321;
            // The view stands at the end of the folder here, so the target has to be fetched. Each
            // mode uses a different row, so the grid cannot find one the list pass left behind.
            QVERIFY(!rows.resident(far));
            h.views->reveal(bigPath(far));
            h.pump();
            QVERIFY(!h.views->pagedPresentation().pendingPagedReveal());
            QVERIFY(rows.protectedRows().contains(far));
            QCOMPARE((*h.views->residentItem(far))->name, bigName(far));
            QCOMPARE(h.views->rowForPath(bigPath(far)), std::optional<std::int64_t>(far));
        }

        // A resident listing after the paged one shows its own rows again.
        h.makeFiles({"a.txt", "b.txt", "c.txt"});
        const auto resident = h.ingest(h.read({"a.txt", "b.txt", "c.txt"}));
        h.show(resident, h.paths({"b.txt"}));
        QVERIFY(!h.views->isPaged());
        QCOMPARE(rows.residentRows(), 0);
        QVERIFY(rows.protectedRows().empty() || !rows.source());
        // The loop ended in grid mode, so the grid is checked first and the table after the switch
        // to list mode.
        QCOMPARE(h.views->widgets().grid().model()->rowCount(), 3);
        QCOMPARE(h.views->widgets().grid().model()->index(2, 0).data().toString(),
                 QString("c.txt"));
        QCOMPARE(h.views->selection().selectedPaths(), h.paths({"b.txt"}));
        h.views->configure(ViewMode::list, 64, {"name"});
        QCOMPARE(h.views->widgets().table().model()->rowCount(), 3);
        QCOMPARE(h.views->widgets().table().model()->index(0, 0).data().toString(),
                 QString("a.txt"));
    }

    void selectAllAndASelectionQueryAreAnsweredWithoutLoadingEveryRow() {
        ViewsHarness h;
        h.views->configure(ViewMode::list, 64, {"name"});
        BigFolder big(h);
        h.show(big.snapshot);
        auto& rows = h.views->pagedRows();
        auto& paged = h.views->pagedPresentation();
        // Taking the recorded actions empties the record, so the count further down covers only
        // what Select All reports.
        h.actions->take();

        h.views->selection().selectAll();
        // The count is known at once from the rows, while their paths are still being resolved;
        // only after pumping does the selection hold all 200,000 paths.
        QCOMPARE(paged.pagedNativeSelectionCount(), bigFolderRows);
        QVERIFY(paged.selectionResolving());
        h.pump();
        QVERIFY(!paged.selectionResolving());
        QCOMPARE(std::int64_t(h.views->selection().selectedPaths().size()), bigFolderRows);
        QVERIFY(h.views->selection().selectedPaths().contains(bigPath(bigFolderRows - 1)));
        const auto told = h.actions->take();
        QCOMPARE(told.size(), std::size_t(1));
        QVERIFY(told[0].starts_with("selection file 000000.txt,"));
        QVERIFY(rows.residentRows() <= rows.rowLimit());
        // Windows arriving elsewhere leave the user's selection of every row as it is.
        h.views->widgets().table().verticalScrollBar()->setValue(
            h.views->widgets().table().verticalScrollBar()->maximum() / 2);
        h.pump();
        QCOMPARE(std::int64_t(paged.capturePagedSelection()->roots.size()), bigFolderRows);

        const auto captured = FileViewQuerySnapshot::capture(rows.source(), {}, {}, false);
        const auto empty = h.await(captured.paths(
            ListingSelectionQuery::of(ListingSelectionQuery::Kind::emptyFiles), h.loop.executor()));
        // 200,000 / 1000 = 200 matches, the first on row 7 and the last on row 199,007.
        QCOMPARE(std::int64_t(empty.size()), bigFolderRows / 1000);
        QVERIFY(empty.contains(bigPath(7)) && empty.contains(bigPath(199'007)));

        h.views->selection().selectPaths(empty);
        QCOMPARE(h.views->selection().selectedPaths(), empty);
        QCOMPARE(paged.pagedExplicitSelection(), std::optional<std::set<std::string>>(empty));
        h.pump();
        // The rows on screen show the new selection; the rest is kept by path.
        const auto* selector = h.views->widgets().table().selectionModel();
        // Neighbouring rows tell the two cases apart: item 7 is empty and selected, item 8 has 108
        // bytes and is not.
        QVERIFY(selector->isRowSelected(7, {}));
        QVERIFY(!selector->isRowSelected(8, {}));
        QCOMPARE(h.views->selection().selectedPaths(), empty);
        QCOMPARE(paged.pagedPositions().size(), empty.size());
        QCOMPARE(h.actions->take().size(), std::size_t(1));
        const auto selection = paged.capturePagedSelection();
        QVERIFY(selection && selection->explicitPaths == empty);
        QVERIFY(rows.residentRows() <= rows.rowLimit());
        // The bound is wider than the cache limit by 200, one entry for each selected path, since
        // selected rows may lie outside the resident windows.
        QVERIFY(std::int64_t(paged.index().size()) <= rows.rowLimit() + bigFolderRows / 1000);

        // The grid's own selection by a context click turns the selection back into rows.
        h.views->configure(ViewMode::grid, 64, {"name"});
        h.pump();
        auto& grid = h.views->widgets().grid();
        QVERIFY(grid.selectionModel()->isSelected(grid.model()->index(7, 0)));
        h.actions->take();
        // Row 3 is not among the selected empty files, so opening the menu there replaces the
        // selection of 200 paths with that one row. Its path is read after pumping, once it has
        // been resolved.
        QVERIFY(grid.menuAt(grid.visualRect(grid.model()->index(3, 0)).center()) != nullptr);
        QVERIFY(!paged.pagedExplicitSelection());
        QCOMPARE(paged.capturePagedSelection()->roots, std::set<std::int64_t>{3});
        h.pump();
        QCOMPARE(h.views->selection().selectedPaths(), std::set<std::string>{bigPath(3)});
    }

    // Select All while the folder is read covers the rows that arrive after it, in memory and
    // once the listing pages; a selection of the user's own ends that.
    void aSelectAllMadeWhileTheFolderLoadsCoversTheRowsThatFollow() {
        ViewsHarness h;
        h.views->configure(ViewMode::list, 64, {"name"});
        auto store =
            std::make_shared<ListingStore>(h.loop.executor(), std::nullopt, windowPagingThreshold,
                                           std::nullopt, 134'217'728, h.clock);
        constexpr std::int64_t total = 3 * windowPagingThreshold;
        std::int64_t fed = 0;
        // The argument is the total to reach, not a number to add, because fed keeps its value
        // between calls: feed(256) sends items 0 to 255, and feed(5'000) then sends 256 to 4,999.
        const auto feed = [&](std::int64_t upTo) {
            std::vector<FileItem> batch;
            for (; fed < upTo; ++fed)
                batch.push_back(bigItem(fed));
            return h.await(store->ingest(std::move(batch), h.sort, false, true));
        };
        const auto first = feed(256);
        QVERIFY(first && !first->pageSource);
        h.show(*first);
        h.views->selection().selectAll();
        QCOMPARE(h.views->selection().selectedPaths().size(), std::size_t(256));

        const auto more = feed(5'000);
        QVERIFY(more && !more->pageSource);
        h.show(*more);
        // No selection was passed with this listing, so the 4,744 added rows are selected only
        // because Select All still holds.
        QCOMPARE(h.views->selection().selectedPaths().size(), std::size_t(5'000));
        QVERIFY(h.actions->take().back().starts_with("selection file 000000.txt,"));

        feed(total);
        // The store and the order are passed as parameters, which are copied into the coroutine's
        // frame; captures would live in the temporary lambda instead.
        const auto paged = h.await(
            [](std::shared_ptr<ListingStore> s, FileSortOrder sort) -> Awaitable<ListingSnapshot> {
                co_await s->finishEnumeration();
                co_return co_await s->snapshot(sort, false);
            }(store, h.sort));
        QVERIFY(paged.pageSource);
        // Only the 5,000 paths known so far are handed over, yet all 30,000 rows must end up
        // selected now that the listing pages.
        h.show(paged, h.views->selection().selectedPaths());
        h.pump();
        QVERIFY(h.views->isPaged());
        QVERIFY(!h.views->pagedPresentation().selectionResolving());
        QCOMPARE(std::int64_t(h.views->selection().selectedPaths().size()), total);
        QCOMPARE(std::int64_t(h.views->pagedPresentation().capturePagedSelection()->roots.size()),
                 total);

        // Chosen by the user: the next listing keeps that choice.
        h.views->selection().selectPaths({bigPath(3)});
        // The same store gives a new snapshot of the same rows, so a Select All still in force
        // would show here as 30,000 paths instead of one.
        h.show(h.await(store->snapshot(h.sort, false)), h.views->selection().selectedPaths());
        h.pump();
        QCOMPARE(h.views->selection().selectedPaths(), std::set<std::string>{bigPath(3)});
    }
};

void runPagedSuites(SuiteRunner& suites) {
    suites.run(PagedViewsTest(), "Paged");
}

} // namespace ferrowin::testing

#include "FileViewsPagedTests.moc"
