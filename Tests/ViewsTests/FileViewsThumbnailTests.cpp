// Thumbnails of the grid through the window's real thumbnail controller, whose helper requests
// are recorded: what is on screen first, then nearby, then the background scan; patches refill
// only the changed cells; the rows reported for metadata priority.
#include "ViewsFixture.hpp"

#include "Protocol/ThumbnailPixels.hpp"

#include <QScrollBar>

namespace ferrowin::testing {
namespace {

std::vector<std::string> imageNames(int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "img-%03d.png", i);
        names.push_back(name);
    }
    return names;
}

// Read from the folder, with the thumbnail facts of a local volume.
std::vector<FileItem> eligible(std::vector<FileItem> items, bool allowed = true) {
    for (auto& item : items) {
        auto& f = item.edit();
        f.thumbnailLocation = ThumbnailLocation::local;
        f.thumbnailEligible = allowed;
        f.metadataComplete = true;
        if (!f.metadataVersion)
            f.metadataVersion = "m1";
        if (!f.entryIdentity)
            f.entryIdentity = "entry:" + f.path;
    }
    return items;
}

std::vector<std::string> visiblePaths(ViewsHarness& h) {
    auto& grid = h.views->widgets().grid();
    std::vector<std::string> paths;
    for (int row = 0; row < grid.model()->rowCount(); ++row)
        if (grid.visualRect(grid.model()->index(row, 0)).intersects(grid.viewport()->rect()))
            paths.push_back(h.views->resident().items()[row]->path);
    return paths;
}

// Lets every started helper request end, until no new one starts.
void drainRequests(ViewsHarness& h) {
    for (int round = 0; round < 400; ++round) {
        const std::size_t before = h.workers->started.size();
        for (auto& entry : h.workers->started)
            entry.producer.finish();
        h.pump();
        if (h.workers->started.size() == before)
            return;
    }
}

} // namespace

class ThumbnailTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void visibleItemsAreRequestedFirstThenNearbyThenTheRest() {
        ViewsHarness h;
        h.views->configure(ViewMode::grid, 80, {"name"});
        const auto names = imageNames(200);
        h.makeFiles(names);
        h.show(h.ingest(eligible(h.read(names))));
        const auto visible = visiblePaths(h);
        QVERIFY(!visible.empty() && visible.size() < 60);
        h.advance(FileViews::prefetchDelay);
        drainRequests(h);

        const auto started = h.workers->paths();
        QVERIFY(started.size() >= visible.size());
        const std::set<std::string> first(started.begin(),
                                          started.begin() + std::ptrdiff_t(visible.size()));
        QCOMPARE(first, std::set<std::string>(visible.begin(), visible.end()));
        const auto position = [&](const std::string& name) {
            return std::find(started.begin(), started.end(), h.path(name)) - started.begin();
        };
        // The line just below the visible area comes before rows far away, which only the
        // background scan reaches.
        const auto nextRow = *h.views->resident().index().position(visible.back()) + 1;
        QVERIFY(position(names[std::size_t(nextRow)]) < position("img-199.png"));
        QVERIFY(position("img-199.png") < std::ptrdiff_t(started.size()));
    }

    void prefetchRequestsMadeWhileOneWaitsFoldIntoIt() {
        ViewsHarness h;
        h.views->configure(ViewMode::grid, 80, {"name"});
        const auto names = imageNames(10);
        h.makeFiles(names);
        h.show(h.ingest(eligible(h.read(names))));
        h.advance(FileViews::prefetchDelay);
        // A cell without an image is asked again by every pass, with a fresh token.
        const std::string path = h.path("img-001.png");
        const auto token = [&] { return h.views->thumbnails().gridCell(path)->imageToken; };
        const Uuid before = token();
        for (int i = 0; i < 3; ++i)
            h.views->thumbnails().schedulePrefetch();
        h.advance(std::chrono::milliseconds(10));
        h.views->thumbnails().schedulePrefetch();
        QCOMPARE(token(), before);
        h.advance(std::chrono::milliseconds(15));
        const Uuid afterPass = token();
        QVERIFY(afterPass != before);
        h.advance(std::chrono::milliseconds(50));
        QCOMPARE(token(), afterPass);
    }

    void storageFailuresOfTheControllerReachTheWindow() {
        ViewsHarness h;
        h.controller->storageFailure("The thumbnail records are unavailable.");
        QCOMPARE(h.events->errors,
                 std::vector<std::string>{"The thumbnail records are unavailable."});
    }

    void aPatchRefillsOnlyTheChangedCells() {
        ViewsHarness h;
        h.views->configure(ViewMode::grid, 80, {"name"});
        const auto names = imageNames(40);
        h.makeFiles(names);
        const auto first = h.ingest(eligible(h.read(names)));
        h.show(first);
        const std::string changed = h.path("img-003.png");
        const std::string unchanged = h.path("img-004.png");
        const Uuid changedToken = h.views->thumbnails().gridCell(changed)->imageToken;
        const Uuid unchangedToken = h.views->thumbnails().gridCell(unchanged)->imageToken;
        const std::size_t requests = h.workers->started.size();

        auto item = eligible(h.read({"img-003.png"}));
        item[0].edit().metadataVersion = "m2";
        item[0].edit().size = 77;
        const auto patch = h.ingest(item);
        QVERIFY(patch.changedIndices.has_value());
        h.show(patch);
        QVERIFY(h.views->thumbnails().gridCell(changed)->imageToken != changedToken);
        QCOMPARE(h.views->thumbnails().gridCell(unchanged)->imageToken, unchangedToken);
        h.pump();
        for (std::size_t i = requests; i < h.workers->started.size(); ++i)
            QCOMPARE(h.workers->started[i].request.path, changed);
    }

    void anAnsweredThumbnailStaysUntilTheItemChanges() {
        ViewsHarness h;
        h.views->configure(ViewMode::grid, 80, {"name"});
        const auto names = imageNames(8);
        h.makeFiles(names);
        const auto items = eligible(h.read(names));
        h.show(h.ingest(items));
        const std::string path = h.path("img-002.png");
        const auto requestsOf = [&] {
            const auto all = h.workers->paths();
            return std::count(all.begin(), all.end(), path);
        };
        QCOMPARE(requestsOf(), 1);
        for (auto& entry : h.workers->started)
            if (entry.request.path == path) {
                WorkerEvent answer(EventKind::thumbnail);
                std::vector<std::uint8_t> pixels(4 * 4 * 4, 0x80);
                answer.data = *ThumbnailPixels::encode(4, 4, pixels.data());
                entry.producer.yield(answer);
                entry.producer.finish();
            }
        h.pump();
        const FileCell* cell = h.views->thumbnails().gridCell(path);
        QVERIFY(cell->displayedImageItem.has_value());
        QVERIFY(cell->displayedThumbnail);
        const Uuid token = cell->imageToken;

        // Filled again with the same item: the thumbnail stays, nothing is asked.
        h.views->thumbnails().schedulePrefetch();
        h.advance(FileViews::prefetchDelay);
        QCOMPARE(h.views->thumbnails().gridCell(path)->imageToken, token);
        QVERIFY(h.views->thumbnails().gridCell(path)->displayedImageItem.has_value());
        QCOMPARE(requestsOf(), 1);

        // The entry became a link: the image on show is no longer trusted and the cell asks
        // again (the shared cache answers at once, for the link).
        FileItem link = items[2];
        link.edit().isSymlink = true;
        h.show(h.ingest({link}));
        cell = h.views->thumbnails().gridCell(path);
        QVERIFY(cell->imageToken != token);
        QVERIFY(cell->displayedImageItem && (*cell->displayedImageItem)->isSymlink);
    }

    void aListRowKeepsItsIconUntilANewVersionAnswers() {
        ViewsHarness h;
        h.views->configure(ViewMode::list, 80, {"name"});
        const auto names = imageNames(4);
        h.makeFiles(names);
        const auto items = eligible(h.read(names));
        h.show(h.ingest(items));
        const std::string path = h.path("img-001.png");
        const auto answer = [&] {
            // The rows of one kind share one icon request.
            for (auto& entry : h.workers->started)
                if (entry.request.service == Service::icon) {
                    WorkerEvent icon(EventKind::thumbnail);
                    std::vector<std::uint8_t> pixels(2 * 2 * 4, 0x40);
                    icon.data = *ThumbnailPixels::encode(2, 2, pixels.data());
                    entry.producer.yield(icon);
                    entry.producer.finish();
                }
            h.pump();
        };
        answer();
        QVERIFY(h.views->thumbnails().nameCell(path)->displayedImageItem.has_value());
        const Uuid token = h.views->thumbnails().nameCell(path)->imageToken;

        // A new version of the same entry: asked again, and the icon of its kind, known
        // already, answers at once; no new request starts.
        const auto started = h.workers->started.size();
        FileItem changed = items[1];
        changed.edit().metadataVersion = "m2";
        changed.edit().thumbnailVersion = "t2";
        h.show(h.ingest({changed}));
        const FileNameCell* cell = h.views->thumbnails().nameCell(path);
        QVERIFY(cell->imageToken != token);
        QCOMPARE((*cell->displayedImageItem)->metadataVersion, changed->metadataVersion);
        QVERIFY(!cell->icon.isNull());
        QCOMPARE(h.workers->started.size(), started);

        // A link never keeps an icon: back to its placeholder and asked again.
        FileItem link = changed;
        link.edit().isSymlink = true;
        link.edit().metadataVersion = "m3";
        h.show(h.ingest({link}));
        QVERIFY(!h.views->thumbnails().nameCell(path)->displayedImageItem);
    }

    void onlyItemsWithPendingDetailsAreReportedForMetadata() {
        ViewsHarness h;
        h.views->configure(ViewMode::grid, 80, {"name"});
        const auto names = imageNames(6);
        h.makeFiles(names);
        auto items = eligible(h.read(names));
        items[1].edit().metadataComplete = false;
        items[4].edit().metadataComplete = false;
        items[2].edit().metadataComplete.reset();
        h.show(h.ingest(items));
        QCOMPARE(h.views->thumbnails().metadataPaths(),
                 (std::vector<std::string>{h.path("img-001.png"), h.path("img-004.png")}));
        Preferences preferences;
        preferences.thumbnails = false;
        h.views->applyPreferences(preferences);
        QVERIFY(h.views->thumbnails().metadataPaths().empty());
        preferences.thumbnails = true;
        h.views->applyPreferences(preferences);
        h.views->configure(ViewMode::list, 80, {"name"});
        QVERIFY(h.views->thumbnails().metadataPaths().empty());
    }

    void theBackgroundScanWalksTheRowsOnceMoreAfterANewListing() {
        ViewsHarness h;
        h.views->configure(ViewMode::grid, 80, {"name"});
        const auto names = imageNames(200);
        h.makeFiles(names);
        // No item may get a thumbnail, so every call examines its full share of rows.
        h.show(h.ingest(eligible(h.read(names), false)));
        using Kind = ThumbnailController::ScanResult::Kind;
        std::vector<Kind> answers;
        for (int call = 0; call < 5; ++call)
            answers.push_back(h.views->thumbnails().nextBackgroundThumbnail().kind);
        QCOMPARE(answers,
                 (std::vector<Kind>{Kind::more, Kind::more, Kind::more, Kind::done, Kind::done}));
        h.views->configure(ViewMode::list, 80, {"name"});
        QCOMPARE(h.views->thumbnails().nextBackgroundThumbnail().kind, Kind::done);
    }

    // A folder far larger than the screen: the background work covers the rows on screen and a
    // margin around them, and moves with them when the grid is scrolled; the rest is never
    // asked for, so the helpers started stay bounded and the scan ends.
    void theBackgroundScanStaysNearTheRowsOnScreen() {
        ViewsHarness h;
        h.views->configure(ViewMode::grid, 80, {"name"});
        const auto names = imageNames(1500);
        h.makeFiles(names);
        h.show(h.ingest(eligible(h.read(names))));
        h.advance(FileViews::prefetchDelay);
        drainRequests(h);
        const auto rowsOf = [&](std::size_t from) {
            std::set<std::int64_t> rows;
            const auto all = h.workers->paths();
            for (std::size_t i = from; i < all.size(); ++i)
                rows.insert(*h.views->resident().index().position(all[i]));
            return rows;
        };
        const auto lastVisible = [&] {
            return *h.views->resident().index().position(visiblePaths(h).back());
        };
        const auto top = rowsOf(0);
        QVERIFY(!top.empty());
        QCOMPARE(*top.begin(), std::int64_t(0));
        QVERIFY(*top.rbegin() <= lastVisible() + 256);
        QVERIFY(*top.rbegin() >= lastVisible() + 200);
        QVERIFY(h.workers->started.size() < 600);

        auto& scroll = *h.views->widgets().grid().verticalScrollBar();
        scroll.setValue(scroll.maximum());
        h.pump();
        const std::size_t before = h.workers->started.size();
        h.advance(FileViews::prefetchDelay);
        drainRequests(h);
        const auto bottom = rowsOf(before);
        const auto firstVisible = *h.views->resident().index().position(visiblePaths(h).front());
        QVERIFY(!bottom.empty());
        QCOMPARE(*bottom.rbegin(), std::int64_t(1499));
        QVERIFY(*bottom.begin() >= firstVisible - 256);
        QVERIFY(h.workers->started.size() - before < 600);
        using Kind = ThumbnailController::ScanResult::Kind;
        Kind answer = Kind::more;
        for (int call = 0; call < 10 && answer != Kind::done; ++call)
            answer = h.views->thumbnails().nextBackgroundThumbnail().kind;
        QCOMPARE(answer, Kind::done);
    }

    // Past the paging threshold the scan reads its rows from the page cache: a row whose page
    // is not in yet answers "more" and is asked for; every other row is answered in order.
    void theBackgroundScanWalksAPagedListing() {
        ViewsHarness h;
        h.views->configure(ViewMode::grid, 80, {"name"});
        const auto names = imageNames(60);
        h.makeFiles(names);
        auto store = std::make_shared<ListingStore>(h.loop.executor(), std::nullopt, 10,
                                                    std::nullopt, 1 << 20, h.clock);
        h.await(store->ingest(eligible(h.read(names)), h.sort, false, true));
        h.await([](std::shared_ptr<ListingStore> ended) -> Awaitable<bool> {
            co_await ended->finishEnumeration();
            co_return true;
        }(store));
        const auto paged = h.await(store->snapshot(h.sort, false));
        QVERIFY(paged.pageSource);
        h.show(paged);
        QVERIFY(h.views->isPaged());
        using Kind = ThumbnailController::ScanResult::Kind;
        std::vector<std::string> scanned;
        for (int call = 0; call < 1000; ++call) {
            const auto answer = h.views->thumbnails().nextBackgroundThumbnail();
            if (answer.kind == Kind::done)
                break;
            if (answer.item)
                scanned.push_back((*answer.item)->path);
            h.pump();
        }
        QCOMPARE(h.views->thumbnails().nextBackgroundThumbnail().kind, Kind::done);
        // The scan passes over the rows once more after the listing was installed; the rows the
        // visible prefetch asked for are not answered.
        QVERIFY(!scanned.empty());
        std::size_t end = 1;
        while (end < scanned.size() && scanned[end - 1] < scanned[end])
            ++end;
        const std::vector<std::string> firstPass(scanned.begin(), scanned.begin() + end);
        QVERIFY(std::is_sorted(firstPass.begin(), firstPass.end()));
        QCOMPARE(firstPass.back(), h.path(names.back()));
    }
};

void runThumbnailSuites(SuiteRunner& suites) {
    suites.run(ThumbnailTest(), "Thumbnails");
}

} // namespace ferrowin::testing

#include "FileViewsThumbnailTests.moc"
