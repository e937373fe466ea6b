// Listings in the file views: patches versus reloads (selection and scroll kept, never a model
// reset), sort and column changes reported to the window, grid sizes, dimming and item texts.
#include "ViewsFixture.hpp"

#include "Browser/IconTheme.hpp"
#include "Browser/SharedControls.hpp"
#include "Views/FileIcons.hpp"
#include "Views/FileItemText.hpp"
#include "Views/FileRowsModel.hpp"
#include "Views/FileViewDelegates.hpp"
#include "Views/NativeListingPages.hpp"

#include <QHeaderView>
#include <QListView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardItemModel>

namespace ferrowin::testing {
namespace {

// The number is padded to three digits so that text order equals number order: file-009 sorts
// before file-010. The tests rely on this to use the number as the row, so keep counts at 1000 or
// below, as "file-1000" would sort between file-100 and file-101.
std::vector<std::string> numberedNames(int count, const std::string& suffix = ".txt") {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "file-%03d", i);
        names.push_back(name + suffix);
    }
    return names;
}

// Every structural signal of a model, counted.
struct ModelSignals {
    // The spies connect here, so they count only what the model emits after construction. Create
    // this after the first show, or the initial filling is counted as well. `moved` listens to
    // layoutChanged, the signal of a reorder.
    explicit ModelSignals(QAbstractItemModel* model)
        : resets(model, &QAbstractItemModel::modelReset),
          inserted(model, &QAbstractItemModel::rowsInserted),
          removed(model, &QAbstractItemModel::rowsRemoved),
          moved(model, &QAbstractItemModel::layoutChanged),
          changed(model, &QAbstractItemModel::dataChanged) {}
    // Lets one test go through several transitions and count the signals of each on its own.
    void clear() {
        for (QSignalSpy* spy : {&resets, &inserted, &removed, &moved, &changed})
            spy->clear();
    }
    // Each spy is a list of emissions, and each emission is a list of its arguments. For
    // rowsInserted, `inserted.at(0).at(1)` is therefore the first inserted row of the first
    // emission, after the parent index.
    QSignalSpy resets, inserted, removed, moved, changed;
};

// Walks the header from left to right as the user sees it and returns the keys of the sections
// that are not hidden. The logical index doubles as the index into listColumns(), so the header
// must have one section for each entry there, in the same order.
std::vector<std::string> visibleColumns(const FileTable& table) {
    std::vector<std::string> keys;
    const auto* header = table.horizontalHeader();
    for (int visual = 0; visual < header->count(); ++visual) {
        const int logical = header->logicalIndex(visual);
        if (!header->isSectionHidden(logical))
            keys.emplace_back(listColumns()[std::size_t(logical)].key);
    }
    return keys;
}

// Reads the text from the model and not from the painted table, so a column that is hidden or
// scrolled out of view can be checked too.
QString cellText(const FileViews& views, std::int64_t row, const std::string& key) {
    auto* model = views.widgets().table().model();
    return model->data(model->index(int(row), listColumnIndex(key))).toString();
}

} // namespace

class ListingTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aPatchRefreshesRowsInPlaceKeepingSelectionAndScroll() {
        for (const ViewMode mode : {ViewMode::list, ViewMode::grid}) {
            // A new harness for each mode, so calls and selection from the list pass cannot leak
            // into the grid pass.
            ViewsHarness h;
            h.views->configure(mode, 80, {"name", "size"});
            // Enough rows to make the content much taller than the view; otherwise the scroll to
            // 2000 below would be cut short.
            const auto names = numberedNames(300);
            h.makeFiles(names);
            const auto first = h.ingest(h.read(names));
            h.show(first, h.paths({"file-120.txt", "file-121.txt"}));
            h.views->widgets().scrollTo(QPoint(0, 2000));
            const int scrolled = mode == ViewMode::list
                                     ? h.views->widgets().table().verticalScrollBar()->value()
                                     : h.views->widgets().grid().verticalScrollBar()->value();
            // With a position of 0 the later comparison would also hold after a reset, and the
            // test would prove nothing.
            QVERIFY(scrolled > 0);
            // The layout ID stands for the set of rows and their order. A patch has to leave it
            // alone, while the next test shows it change when a row is added.
            const Uuid layout = h.views->resident().layoutID();

            // Only the content grows. The name stays, so the row keeps index 121, and the new size
            // is what the patch has to bring in.
            h.folder.write(h.root() / "file-121.txt", "grown to more bytes");
            QAbstractItemModel* model = mode == ViewMode::list ? h.views->widgets().table().model()
                                                               : h.views->widgets().grid().model();
            // Built after the first show and the scroll, so the counts below belong to the patch
            // alone.
            ModelSignals spies(model);
            const auto patch = h.ingest(h.read({"file-121.txt"}));
            // These two values make the snapshot a patch: it lists the indices that changed and
            // names the snapshot it builds on. That predecessor is the one on show, so its rows
            // can be refreshed in place.
            QVERIFY(patch.changedIndices.has_value());
            QCOMPARE(patch.predecessor, std::optional<Uuid>(first.id));
            h.show(patch, h.paths({"file-120.txt", "file-121.txt"}));

            QCOMPARE(spies.resets.count(), 0);
            QCOMPARE(spies.inserted.count(), 0);
            QCOMPARE(spies.removed.count(), 0);
            QCOMPARE(spies.moved.count(), 0);
            // At least one, not exactly one: the test leaves open how many dataChanged signals the
            // refresh is split into.
            QVERIFY(spies.changed.count() >= 1);
            QCOMPARE(h.views->resident().layoutID(), layout);
            QCOMPARE(h.views->selection().selectedPaths(),
                     h.paths({"file-120.txt", "file-121.txt"}));
            const int after = mode == ViewMode::list
                                  ? h.views->widgets().table().verticalScrollBar()->value()
                                  : h.views->widgets().grid().verticalScrollBar()->value();
            QCOMPARE(after, scrolled);
            // Only the list has a size column to read. Comparing with the text of the patch's own
            // item proves that the cell shows the new size and not the old one.
            if (mode == ViewMode::list)
                QCOMPARE(cellText(*h.views, 121, "size").toStdString(),
                         FileViewText::text(patch.items[121], "size", false));
            // Re-applying the selection never reached the window as the user's.
            for (const auto& call : h.actions->calls)
                QVERIFY(!call.starts_with("selection"));
        }
    }

    // Three transitions on one table, each starting from the rows the step before left behind: an
    // insertion, a reversal and removals. The order of the steps matters, as the expected rows and
    // signal counts build on it.
    void aNewLayoutIsMappedToExactRowChangesNeverAReset() {
        ViewsHarness h;
        h.views->configure(ViewMode::list, 80, {"name"});
        h.makeFiles({"a.txt", "c.txt", "e.txt", "g.txt"});
        const auto first = h.ingest(h.read({"a.txt", "c.txt", "e.txt", "g.txt"}));
        const auto selection = h.paths({"c.txt", "g.txt"});
        h.show(first, selection);
        // The same model object is watched through all three steps, so replacing the table's model
        // instead of updating it would leave these spies silent and fail the counts.
        ModelSignals spies(h.views->widgets().table().model());
        Uuid layout = h.views->resident().layoutID();

        // A row that appears: one insertion at its place.
        h.makeFiles({"d.txt"});
        // Only d.txt is read, and the store adds it to the four rows it already holds. The result
        // is a, c, d, e, g.
        const auto grown = h.ingest(h.read({"d.txt"}));
        // Without changed indices the snapshot is no patch, so the view has to work out the row
        // changes by comparing the old and new rows.
        QVERIFY(!grown.changedIndices);
        h.show(grown, selection);
        QCOMPARE(spies.resets.count(), 0);
        QCOMPARE(spies.inserted.count(), 1);
        // The rows were a, c, e, g, so d.txt goes in after a (0) and c (1), at row 2.
        QCOMPARE(spies.inserted.at(0).at(1).toInt(), 2);
        QCOMPARE(spies.removed.count(), 0);
        QVERIFY(h.views->resident().layoutID() != layout);
        QCOMPARE(h.views->selection().selectedPaths(), selection);
        layout = h.views->resident().layoutID();

        // The opposite order: one layout change.
        spies.clear();
        // The same store is asked for a new order without reading the folder again. The rows turn
        // from a, c, d, e, g into g, e, d, c, a, which is why g.txt is expected in row 0.
        h.sort.ascending = false;
        const auto reversed = h.await(h.store->snapshot(h.sort, false));
        h.show(reversed, selection);
        QCOMPARE(spies.resets.count(), 0);
        QCOMPARE(spies.moved.count(), 1);
        QCOMPARE(spies.inserted.count(), 0);
        QCOMPARE(cellText(*h.views, 0, "name"), QString("g.txt"));
        QCOMPARE(h.views->selection().selectedPaths(), selection);

        // Rows gone (another listing of the folder): removals only.
        spies.clear();
        // A separate store for the same folder path knows nothing of the earlier rows, so its
        // listing holds just the two files read into it.
        auto other = std::make_shared<ListingStore>(h.loop.executor(), std::nullopt, std::nullopt,
                                                    h.folder.path().string(), 1 << 20, h.clock);
        // The sort is still descending, so the two rows come as g, c, the order they already have
        // on screen. An ascending sort would call for a reorder as well, and the test could not
        // expect removals alone.
        const auto fewer = *h.await(other->ingest(h.read({"g.txt", "c.txt"}), h.sort, false, true));
        h.show(fewer, selection);
        QCOMPARE(spies.resets.count(), 0);
        QCOMPARE(spies.inserted.count(), 0);
        // Three rows go but only two signals come, one for each unbroken run. From g, e, d, c, a
        // the runs are e with d, and a on its own.
        QCOMPARE(spies.removed.count(), 2);
        QCOMPARE(h.views->widgets().table().model()->rowCount(), 2);
        // The selected files c.txt and g.txt are the two that remain, so the selection outlives
        // the rows removed around them.
        QCOMPARE(h.views->selection().selectedPaths(), selection);
    }

    void theSameSnapshotAgainOnlyAppliesTheSelection() {
        ViewsHarness h;
        h.views->configure(ViewMode::list, 80, {"name"});
        const auto names = numberedNames(200);
        h.makeFiles(names);
        const auto snapshot = h.ingest(h.read(names));
        h.show(snapshot);
        h.views->widgets().scrollTo(QPoint(0, 900));
        // Starts counting after the first show and the scroll, so any signal seen comes from
        // showing the same snapshot a second time.
        ModelSignals spies(h.views->widgets().table().model());
        h.show(snapshot, h.paths({"file-050.txt"}));
        // Counts cannot be negative, so a sum of 0 means that none of the five signals was sent.
        QCOMPARE(spies.changed.count() + spies.inserted.count() + spies.removed.count() +
                     spies.moved.count() + spies.resets.count(),
                 0);
        QCOMPARE(h.views->selection().selectedPaths(), h.paths({"file-050.txt"}));
        // Selecting file-050.txt must not scroll to it either: the position stays at exactly 900.
        QCOMPARE(h.views->widgets().table().verticalScrollBar()->value(), 900);
    }

    void aFailedSnapshotIsReportedAndChangesNothing() {
        ViewsHarness h;
        h.makeFiles({"a.txt"});
        const auto shown = h.ingest(h.read({"a.txt"}));
        h.show(shown);
        // A copy of the good snapshot, so the ID and the failure text are the only differences.
        // Its items are still there, and the view must not take them as a reason to show it.
        ListingSnapshot failed = shown;
        // A new ID keeps this from passing as the snapshot already on show, and lets the last
        // check tell the two apart.
        failed.id = Uuid::random();
        failed.failure = "The folder could not be read.";
        h.show(failed);
        QCOMPARE(h.events->errors, std::vector<std::string>{"The folder could not be read."});
        QCOMPARE(h.views->resident().displayedSnapshotID(), std::optional<Uuid>(shown.id));
    }

    void aPagedListingShowsItsRowsUntilAResidentOneArrives() {
        ViewsHarness h;
        h.views->configure(ViewMode::list, 80, {"name"});
        const auto names = numberedNames(6);
        h.makeFiles(names);
        // Unlike the store in the layout test, this one gets 2 as its third argument. The six
        // files are then ingested in two batches, and the second snapshot comes back with a page
        // source.
        auto paging = std::make_shared<ListingStore>(
            h.loop.executor(), std::nullopt, std::int64_t(2), std::nullopt, 1 << 20, h.clock);
        const std::vector<std::string> firstTwo(names.begin(), names.begin() + 2);
        const std::vector<std::string> rest(names.begin() + 2, names.end());
        // The result of the first batch is not shown. The second call returns the listing of both
        // batches, six rows in all.
        h.await(paging->ingest(h.read(firstTwo), h.sort, false, true));
        const auto paged = *h.await(paging->ingest(h.read(rest), h.sort, false, true));
        // The rest of the test is about paged rows, so it stops here if the store kept everything
        // resident.
        QVERIFY(paged.pageSource != nullptr);
        h.show(paged, h.paths({"file-004.txt"}));
        QVERIFY(h.views->isPaged());
        QVERIFY(h.views->widgets().table().isVisible());
        QCOMPARE(h.views->resident().displayedSnapshotID(), std::optional<Uuid>(paged.id));
        QCOMPARE(h.views->widgets().table().model()->rowCount(), 6);
        // Row 3 is beyond the first batch of two, so this also shows that rows of the second batch
        // can be read through the table's model.
        QCOMPARE(h.views->widgets().table().model()->index(3, 0).data().toString(),
                 QString("file-003.txt"));
        // The table shows six rows while the resident items stay empty: in this state the rows
        // come from the page source, and code that reads the resident items finds none.
        QVERIFY(h.views->resident().items().isEmpty());
        QCOMPARE(h.views->selection().selectedPaths(), h.paths({"file-004.txt"}));
        // Checks the table's own selection as well as the paths kept by the selection object, as
        // the two could drift apart. The empty second argument is the root parent.
        QVERIFY(h.views->widgets().table().selectionModel()->isRowSelected(4, {}));

        // The harness's own store delivers the same six files as a resident listing. The paged
        // rows have to be let go and the new selection applied, with the row count still 6.
        h.show(h.ingest(h.read(names)), h.paths({"file-001.txt"}));
        QVERIFY(!h.views->isPaged());
        QCOMPARE(h.views->pagedRows().residentRows(), 0);
        QCOMPARE(h.views->widgets().table().model()->rowCount(), 6);
        QCOMPARE(h.views->resident().items().count(), 6);
        QCOMPARE(h.views->selection().selectedPaths(), h.paths({"file-001.txt"}));
    }

    void aPresentationNotOnShowIsEmptiedAndComesBackWhereItWas() {
        ViewsHarness h;
        h.views->configure(ViewMode::grid, 80, {"name"});
        const auto names = numberedNames(300);
        h.makeFiles(names);
        h.show(h.ingest(h.read(names)));
        // Scrolls the grid while it is on show. This is the position the last line expects back
        // after a trip through the list and a new layout.
        h.views->widgets().scrollTo(QPoint(0, 1500));
        h.views->configure(ViewMode::list, 80, {"name"});
        QVERIFY(h.views->widgets().table().isVisible());
        // The table gets its rows when the list comes on show; no new snapshot is passed in for
        // it.
        QCOMPARE(h.views->widgets().table().model()->rowCount(), 300);

        // A new layout empties the grid, which is not on show.
        h.makeFiles({"file-150b.txt"});
        h.show(h.ingest(h.read({"file-150b.txt"})));
        // The hidden grid is emptied, not updated, so only the presentation on show carries the
        // cost of a new layout. Code that reads the grid's model must allow for 0 rows while the
        // list is up.
        QCOMPARE(h.views->widgets().grid().model()->rowCount(), 0);
        QCOMPARE(h.views->widgets().table().model()->rowCount(), 301);

        h.views->configure(ViewMode::grid, 80, {"name"});
        QCOMPARE(h.views->widgets().grid().model()->rowCount(), 301);
        // A scroll bar clamps its value to its range, and an empty grid has nothing to scroll. The
        // position therefore has to be remembered apart from the scroll bar and set again after
        // the 301 rows are back.
        QCOMPARE(h.views->widgets().grid().verticalScrollBar()->value(), 1500);
    }

    void selectAllAndRevealActOnThePresentationOnShow() {
        for (const ViewMode mode : {ViewMode::list, ViewMode::grid}) {
            ViewsHarness h;
            h.views->configure(mode, 80, {"name"});
            const auto names = numberedNames(300);
            h.makeFiles(names);
            h.show(h.ingest(h.read(names)));
            h.views->selection().selectAll();
            QCOMPARE(h.views->selection().selectedPaths().size(), std::size_t(300));
            // Selecting 300 rows reaches the window as one call, not one for each row.
            QCOMPARE(h.actions->take().size(), std::size_t(1));
            QCOMPARE(h.views->selection().desired().size(), std::size_t(300));

            // Row 250 of 300 is far below the top, where a new view starts, so it becomes visible
            // only if reveal scrolls the view that is on show.
            h.views->reveal(h.path("file-250.txt"));
            // The cast gives the conditional a common type. Without it the table and the grid are
            // unrelated classes to the compiler and the expression does not build.
            QAbstractItemView& view =
                mode == ViewMode::list ? static_cast<QAbstractItemView&>(h.views->widgets().table())
                                       : h.views->widgets().grid();
            const QRect rect = view.visualRect(view.model()->index(250, 0));
            // The centre of the item has to be in the viewport; an item cut off at its edge still
            // passes.
            QVERIFY(view.viewport()->rect().contains(rect.center()));
        }
    }

    void headerClicksReportTheSortAndProgrammaticSortsDoNot() {
        ViewsHarness h;
        h.views->configure(ViewMode::list, 80, {"name", "size", "type"});
        // Sets the starting state in code: name, ascending. The next line proves that this is not
        // reported as a choice of the user.
        h.views->setListOptions(FileSortOrder{SortKey::name, true, true}, false);
        QVERIFY(h.actions->take().empty());
        auto* header = h.views->widgets().table().horizontalHeader();
        const auto click = [&](const std::string& key) {
            const int logical = listColumnIndex(key);
            // A header receives mouse events on its viewport. Ten pixels into the section keeps
            // the click off the border, where it would start a resize instead of a sort.
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                              QPoint(header->sectionViewportPosition(logical) + 10, 5));
            h.pump();
        };
        // The first click on a new column sorts ascending and the second turns it round. Going
        // back to name starts at ascending again, so the direction is not carried over from size.
        click("size");
        click("size");
        click("name");
        QCOMPARE(h.actions->take(),
                 (std::vector<std::string>{"sort size ascending", "sort size descending",
                                           "sort name ascending"}));
        // The modified column is not among the ones shown. Sorting by it in code is still silent.
        h.views->setListOptions(FileSortOrder{SortKey::modified, false, true}, false);
        QVERIFY(h.actions->take().empty());
    }

    void columnsFollowTheTabAndUserMovesAreReported() {
        ViewsHarness h;
        // A reference, so the later checks see the reports as they come in.
        const auto& reported = h.events->columns;
        // An unknown key is dropped without an error, and name appears although it was not asked
        // for: size, bogus, modified becomes size, name, modified.
        h.views->configure(ViewMode::list, 80, {"size", "bogus", "modified"});
        QCOMPARE(visibleColumns(h.views->widgets().table()),
                 (std::vector<std::string>{"size", "name", "modified"}));
        h.views->configure(ViewMode::list, 80, {"name", "group", "owner"});
        QCOMPARE(visibleColumns(h.views->widgets().table()),
                 (std::vector<std::string>{"name", "group", "owner"}));
        // Applying a tab's columns moves and hides header sections too. Those changes must not be
        // reported, or switching tabs would look like the user rearranging columns.
        QVERIFY(reported.empty());

        auto* header = h.views->widgets().table().horizontalHeader();
        // moveSection works with visual positions, so the logical index of owner is translated
        // first. The header signals this move as it does a drag, which is how the test stands in
        // for the user.
        header->moveSection(header->visualIndex(listColumnIndex("owner")), 0);
        // One move gives one report, holding the whole new order of the visible columns and not
        // just the one that moved.
        QCOMPARE(reported, (std::vector<std::vector<std::string>>{{"owner", "name", "group"}}));
    }

    void onlyTheFirstColumnFollowsTheTablesWidth() {
        ViewsHarness h;
        h.views->configure(ViewMode::list, 80, {"name", "size"});
        auto* header = h.views->widgets().table().horizontalHeader();
        const int name = header->sectionSize(listColumnIndex("name"));
        const int size = header->sectionSize(listColumnIndex("size"));
        // The 100 extra pixels must all go to name, the first column, while size keeps its width
        // to the pixel.
        h.views->resize(h.views->width() + 100, h.views->height());
        h.pump();
        QCOMPARE(header->sectionSize(listColumnIndex("name")), name + 100);
        QCOMPARE(header->sectionSize(listColumnIndex("size")), size);
    }

    void gridItemsAreSizedByZoom() {
        ViewsHarness h;
        // The sizes follow width = max(zoom + 36, 100) and height = zoom + 68. Zoom 40 gives 76,
        // raised to 100, by 108; zoom 80 gives 116 by 148; zoom 128 gives 164 by 196.
        const std::pair<double, QSize> cases[] = {
            {40, QSize(100, 108)}, {80, QSize(116, 148)}, {128, QSize(164, 196)}};
        for (const auto& [zoom, size] : cases) {
            h.views->configure(ViewMode::grid, zoom, {"name"});
            QCOMPARE(h.views->widgets().gridItemSize(), size);
        }
    }

    // A thumbnail of any shape stays in its square above the name and the caption, which keep
    // one line each, a long name elided in the middle.
    void gridCaptionsAreNeverCoveredByTheImage() {
        const QString name = "Holiday Café at the lake with the whole family, summer.jpg";
        for (const int zoom : {32, 64, 128, 256}) {
            // A plain list view with a standard model, so that the delegate's drawing is tested
            // without the rest of the file views.
            QListView view;
            view.resize(900, 700);
            view.setViewMode(QListView::ListMode);
            view.setFlow(QListView::LeftToRight);
            view.setWrapping(true);
            // The same size rule as in gridItemsAreSizedByZoom. At zoom 32 the width would be 68,
            // so the minimum of 100 applies.
            const QSize item(std::max(zoom + 36, 100), zoom + 68);
            view.setGridSize(item + QSize(12, 14));
            view.setIconSize(QSize(zoom, zoom));
            // setItemDelegate does not take ownership; the view is passed as parent so that the
            // delegate is deleted with it.
            view.setItemDelegate(new FileGridDelegate(&view));
            QStandardItemModel model;
            auto* row = new QStandardItem(name);
            // Three times as wide as high, so an image scaled to fill the height of its square
            // would spill out at the sides.
            QPixmap wide(900, 300);
            wide.fill(Qt::red);
            row->setData(QIcon(wide), Qt::DecorationRole);
            row->setData("2.4 MB", FileRowsModel::captionRole);
            model.appendRow(row);
            view.setModel(&model);
            // Each part gets a colour of its own: red image, black name, blue caption on white.
            // Counting pixels by colour then tells which part was drawn where.
            QPalette palette = view.palette();
            palette.setColor(QPalette::Base, Qt::white);
            palette.setColor(QPalette::Text, Qt::black);
            palette.setColor(QPalette::PlaceholderText, Qt::blue);
            view.setPalette(palette);
            view.show();
            // The view has to be shown and laid out before its viewport is grabbed and the item's
            // rectangle is read.
            QCoreApplication::processEvents();
            // The grabbed image and visualRect both start at the viewport's corner, so the layout
            // rectangles can be used as pixel positions. This holds at a device pixel ratio of 1.
            const QImage image = view.viewport()->grab().toImage();
            const QRect rect = view.visualRect(model.index(0, 0));
            const auto layout =
                GridItemLayout::of(rect, view.iconSize(), view.fontMetrics().height(), true);
            QVERIFY(rect.contains(layout.caption));
            QVERIFY(layout.icon.bottom() < layout.name.top());
            QVERIFY(layout.name.bottom() < layout.caption.top());
            const auto count = [&](const QRect& area, auto test) {
                int n = 0;
                // bottom() and right() of a QRect are the last row and column inside it, hence <=
                // and not <.
                for (int y = area.top(); y <= area.bottom(); ++y)
                    for (int x = area.left(); x <= area.right(); ++x)
                        n += test(image.pixelColor(x, y));
                return n;
            };
            const auto red = [](const QColor& c) {
                return c.red() > 200 && c.green() < 60 && c.blue() < 60;
            };
            // Pure red and pure blue have a lightness of about 127, so neither counts as dark;
            // only the black text of the name does.
            const auto dark = [](const QColor& c) { return c.lightness() < 100; };
            const auto blue = [](const QColor& c) { return c.blue() > 150 && c.red() < 120; };
            QVERIFY(count(layout.icon, red) > 0);
            // Not one red pixel is allowed in the name or the caption, while the check above makes
            // sure that the image was drawn at all.
            QCOMPARE(count(layout.name, red), 0);
            QCOMPARE(count(layout.caption, red), 0);
            QVERIFY2(count(layout.name, dark) > 0, "the name is drawn");
            QVERIFY2(count(layout.caption, blue) > 0, "the caption is drawn");
        }
        // Checks the kind of shortening apart from the drawing: cut in the middle, a long name
        // keeps both its start and its extension.
        const QString elided = QFontMetrics(QFont()).elidedText(name, Qt::ElideMiddle, 120);
        QVERIFY(elided.startsWith("Holi") && elided.endsWith(".jpg") && elided.contains(u'…'));
    }

    void cutItemsAreDimmedInBothPresentations() {
        for (const ViewMode mode : {ViewMode::list, ViewMode::grid}) {
            ViewsHarness h;
            h.views->configure(mode, 80, {"name"});
            h.makeFiles({"a.txt", "b.txt", "c.txt"});
            h.show(h.ingest(h.read({"a.txt", "b.txt", "c.txt"})));
            QAbstractItemModel* model = mode == ViewMode::list ? h.views->widgets().table().model()
                                                               : h.views->widgets().grid().model();
            // Reads the model afresh at each call, so the same lambda serves before and after the
            // cut paths change.
            const auto alphas = [&] {
                std::vector<double> result;
                for (int row = 0; row < model->rowCount(); ++row)
                    result.push_back(
                        model->data(model->index(row, 0), FileRowsModel::opacityRole).toDouble());
                return result;
            };
            h.views->setCutPaths(h.paths({"b.txt"}));
            QCOMPARE(alphas(), (std::vector<double>{1.0, 0.45, 1.0}));
            // The grid also keeps an alpha in its thumbnail cells, apart from the model's role.
            // Both have to change together, or the two would disagree about the same file.
            if (mode == ViewMode::grid)
                QCOMPARE(h.views->thumbnails().gridCell(h.path("b.txt"))->alpha, 0.45);
            // An empty set of cut paths brings every row back to full opacity, in the cells as
            // well.
            h.views->setCutPaths({});
            QCOMPARE(alphas(), (std::vector<double>{1.0, 1.0, 1.0}));
            if (mode == ViewMode::grid)
                QCOMPARE(h.views->thumbnails().gridCell(h.path("b.txt"))->alpha, 1.0);
        }
    }

    void theGridCaptionFollowsItsKey() {
        ViewsHarness h;
        h.makeFiles({"Docs/", "a.txt"});
        const auto snapshot = h.ingest(h.read({"Docs/", "a.txt"}));
        h.show(snapshot);
        auto* model = h.views->widgets().grid().model();
        const auto captions = [&] {
            return std::pair{
                model->data(model->index(0, 0), FileRowsModel::captionRole).toString(),
                model->data(model->index(1, 0), FileRowsModel::captionRole).toString()};
        };
        Preferences preferences;
        preferences.gridCaption = "size";
        h.views->applyPreferences(preferences);
        // Row 0 is the folder, which has no size to show and gets a dash; row 1 is a.txt with its
        // formatted size.
        QCOMPARE(captions().first, QString("—"));
        QCOMPARE(captions().second.toStdString(),
                 FileViewText::text(snapshot.items[1], "size", false));
        preferences.gridCaption = "none";
        h.views->applyPreferences(preferences);
        // The key "none" gives empty captions for folders and files alike, not the dash.
        QCOMPARE(captions(), (std::pair{QString(), QString()}));
        // The cells take the caption when they are filled.
        preferences.gridCaption = "name";
        h.views->applyPreferences(preferences);
        // This only schedules the work. The cells are there to look up once the delay has been run
        // through on the next line, so the order of the two calls matters.
        h.views->thumbnails().schedulePrefetch();
        h.advance(FileViews::prefetchDelay);
        QCOMPARE(h.views->thumbnails().gridCell(h.path("a.txt"))->caption, QString("a.txt"));
    }

    void itemTexts() {
        FileItemFields file;
        file.path = "/srv/box/archive.tar.gz";
        file.name = "archive.tar.gz";
        file.type = "Archive";
        file.size = 1500;
        // The owner has no name set here while the group has one. That is why the cases expect
        // "501" for the owner but "staff" for the group.
        file.owner = 501;
        file.group = 20;
        file.groupName = "staff";
        file.permissions = 0755;
        // The folder is copied with its size of 1500 still set, so the dash expected for it comes
        // from being a directory and not from a missing size.
        FileItemFields folder = file;
        folder.path = "/srv/box/Inbox";
        folder.name = "Inbox";
        folder.isDirectory = true;
        folder.type = "Folder";
        // The link keeps the type "Archive" and the .gz name, which proves that being a symbolic
        // link outranks both in the detailed type.
        FileItemFields link = file;
        link.isSymlink = true;
        // A name without an extension, directly under the root: the detailed type then has no
        // suffix in brackets, and the location is "/" instead of an empty text.
        FileItemFields plain = file;
        plain.path = "/README";
        plain.name = "README";
        const FileItem a(file), b(folder), c(link), d(plain);
        struct Case {
            FileItem item;
            std::string key;
            std::string text;
        };
        // Of "archive.tar.gz" only the last extension is shown, ".gz". An unknown key yields an
        // empty text and no error.
        const Case cases[] = {
            {a, "name", "archive.tar.gz"},
            {b, "size", "—"},
            {a, "detailedType", "Archive (.gz)"},
            {d, "detailedType", "Archive"},
            {c, "detailedType", "Symbolic Link"},
            {a, "owner", "501"},
            {a, "group", "staff"},
            {a, "permissions", "rwxr-xr-x"},
            {a, "location", "/srv/box"},
            {d, "location", "/"},
            {a, "unknown", ""},
        };
        for (const auto& each : cases)
            QCOMPARE(FileViewText::text(each.item, each.key, false), each.text);
        // The tooltip joins the symbolic form, the octal form with its leading zero, and the full
        // path on a second line.
        QCOMPARE(FileViewText::permissionsToolTip(a),
                 std::string("rwxr-xr-x · 0755\n/srv/box/archive.tar.gz"));
    }

    void datesAreRelativeToTodayUnlessDetailed() {
        // The current time is passed in, so the results do not depend on the day the test runs.
        const QDateTime now(QDate(2026, 3, 14), QTime(15, 0));
        const auto at = [](QDate day, QTime time) {
            return double(QDateTime(day, time).toSecsSinceEpoch());
        };
        const double today = at(QDate(2026, 3, 14), QTime(9, 5));
        // 23:59 the day before is only 15 hours and 1 minute before `now`. It still has to read
        // "Yesterday", so calendar days are compared and not spans of 24 hours.
        const double yesterday = at(QDate(2026, 3, 13), QTime(23, 59));
        const double earlier = at(QDate(2025, 12, 1), QTime(8, 0));
        QVERIFY(FileViewText::dateText(today, false, now).starts_with("Today at "));
        QVERIFY(FileViewText::dateText(yesterday, false, now).starts_with("Yesterday at "));
        const std::string day = FileViewText::dateText(earlier, false, now);
        QVERIFY(day.find("2025") != std::string::npos);
        // The detailed form adds the time of day even to an old date, which makes it longer than
        // the plain day.
        QVERIFY(FileViewText::dateText(earlier, true, now).size() > day.size());
        FileItemFields fields;
        fields.path = "/a";
        fields.name = "a";
        fields.modified = today;
        // "modifiedTime" is detailed whatever the preference.
        QCOMPARE(FileViewText::text(FileItem(fields), "modifiedTime", false, now),
                 FileViewText::dateText(today, true, now));
        // The other way to a detailed date: the plain "modified" key with the preference switched
        // on.
        QCOMPARE(FileViewText::text(FileItem(fields), "modified", true, now),
                 FileViewText::dateText(today, true, now));
    }

    // The locale's own patterns, never one fixed English pattern.
    void datesFollowTheLocalesPatterns() {
        // A default-constructed QLocale is a copy of the current default. That default is shared
        // by the whole process, so it is put back at the end for the tests that follow.
        const QLocale saved;
        // Both times are built in UTC, so 9:05 is expected whatever time zone the machine is set
        // to.
        const QDateTime now(QDate(2026, 3, 14), QTime(15, 0), QTimeZone::utc());
        const double today =
            double(QDateTime(QDate(2026, 3, 14), QTime(9, 5), QTimeZone::utc()).toSecsSinceEpoch());
        // A hundred days before 14 March 2026 is 4 December 2025. In UTC every one of them has
        // 86400 seconds, with no clock change in between.
        const double earlier = today - 86400 * 100;
        const struct {
            QLocale locale;
            // The American patterns put a narrow no-break space (U+202F) before AM. An ordinary
            // space in the expected text would fail the comparison.
            std::string detailed, day, time;
        } cases[] = {
            {QLocale(QLocale::English, QLocale::UnitedStates), "Mar 14, 2026, 9:05\u202fAM",
             "Dec 4, 2025", "9:05\u202fAM"},
            {QLocale(QLocale::German, QLocale::Germany), "14.03.2026, 09:05", "04.12.2025",
             "09:05"},
            {QLocale(QLocale::French, QLocale::France), "14 mars 2026, 09:05", "4 déc. 2025",
             "09:05"},
        };
        for (const auto& each : cases) {
            QLocale::setDefault(each.locale);
            QCOMPARE(FileViewText::dateText(today, true, now), each.detailed);
            QCOMPARE(FileViewText::dateText(earlier, false, now), each.day);
            // Only the time follows the locale; the words "Today at" stay English in all three
            // cases.
            QCOMPARE(FileViewText::dateText(today, false, now), "Today at " + each.time);
        }
        QLocale::setDefault(saved);
    }

    void theIconThemeIsTheDesktopsOrAnInstalledFullOne() {
        // Returns a predicate that holds its own copy of the set, so each case can pretend to have
        // other themes installed without touching the disk.
        const auto installed = [](std::set<std::string> themes) {
            return [themes](std::string_view name) { return themes.contains(std::string(name)); };
        };
        const std::set<std::string> system{"Adwaita", "hicolor", "breeze"};
        // No name, "hicolor" or a theme that is not installed gives way to Adwaita, and to hicolor
        // if Adwaita is missing too. The second theme of a choice is Adwaita behind another theme,
        // and hicolor behind Adwaita or where Adwaita is not installed.
        const struct {
            std::string named;
            std::set<std::string> installed;
            IconThemeChoice chosen;
        } cases[] = {
            {"", system, {"Adwaita", "hicolor"}},        // offscreen names none
            {"hicolor", system, {"Adwaita", "hicolor"}}, // a bare X server
            {"breeze", system, {"breeze", "Adwaita"}},   // the desktop's own, Adwaita behind it
            {"Adwaita", system, {"Adwaita", "hicolor"}},
            {"gone", system, {"Adwaita", "hicolor"}}, // named but not installed
            {"", {"hicolor"}, {"hicolor", "hicolor"}},
            {"breeze", {"breeze", "hicolor"}, {"breeze", "hicolor"}},
        };
        for (const auto& each : cases)
            QCOMPARE(chooseIconTheme(each.named, installed(each.installed)), each.chosen);

        // Offscreen: Adwaita from the XDG folders, for every symbol and file the views show.
        useDesktopIconTheme();
        // From here on the real theme folders are used, so the machine running the test needs
        // Adwaita installed.
        QCOMPARE(QIcon::themeName(), QString("Adwaita"));
        for (const char* symbol : {"folder",
                                   "xmark",
                                   "chevron.backward",
                                   "chevron.forward",
                                   "house",
                                   "clock",
                                   "square.grid.2x2",
                                   "doc",
                                   "arrow.down.circle",
                                   "photo",
                                   "music.note",
                                   "film",
                                   "trash",
                                   "externaldrive",
                                   "magnifyingglass",
                                   "sidebar.leading",
                                   "line.3.horizontal.decrease",
                                   "slider.horizontal.3",
                                   "list.bullet",
                                   "ellipsis",
                                   "line.3.horizontal"})
            QVERIFY2(!symbolIcon(symbol).isNull(), symbol);
        // A folder, an image, a text file and an extension no theme knows: the last must still get
        // some icon and not an empty one.
        for (const auto& [name, folder] : {std::pair{"Photos", true},
                                           {"photo.jpg", false},
                                           {"readme.md", false},
                                           {"data.unknown-kind", false}})
            QVERIFY2(!placeholderIcon(FileItem::make(std::string("/srv/") + name, folder, false,
                                                     false, 1, 0, 0, 0, 0, 0, 0644, ""))
                          .isNull(),
                     name);
        // A symbol is drawn in the palette's text colour.
        const QPalette saved = QApplication::palette();
        // A colour that an icon file would hardly bring along itself, so red pixels can be put
        // down to the palette.
        QPalette red = saved;
        red.setColor(QPalette::ButtonText, Qt::red);
        QApplication::setPalette(red);
        // The pixmap has to be rendered while the red palette is in force; after the next line the
        // symbol would take the normal colour.
        const QImage drawn = symbolIcon("house").pixmap(32, 32).toImage();
        // The palette is restored before any check, as a failing QCOMPARE returns at once and
        // would leave the whole application red.
        QApplication::setPalette(saved);
        int opaque = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x)
                if (const QColor pixel = drawn.pixelColor(x, y); pixel.alpha() == 255) {
                    // Only fully opaque pixels are compared. Those along the edges are partly
                    // transparent, and rounding may shift their colour slightly.
                    ++opaque;
                    QCOMPARE(pixel.rgb(), QColor(Qt::red).rgb());
                }
        // Without this an empty pixmap would pass, as the loop would have compared nothing.
        QVERIFY(opaque > 0);
    }
};

void runListingSuites(SuiteRunner& suites) {
    suites.run(ListingTest(), "Listing");
}

} // namespace ferrowin::testing

#include "FileViewsTests.moc"
