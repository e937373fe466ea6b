// The listing presentation of a browser window through the real worker of a bundle of this
// program's own: folders loaded into listing stores with stale loads dropped, the tab listing
// cache, the live watch patching, reloading and reconnecting, and the automatic refresh after
// finished operations and around text being edited. Time for the store's publishing, the
// reconnect and the refresh's waits is virtual; only the worker's own answers are awaited, each
// with a bound.
#include "AppFixture.hpp"
#include "SuiteRunner.hpp"

#include "App/BrowserAutomaticRefresh.hpp"
#include "App/BrowserListingController.hpp"
#include "App/BrowserObservation.hpp"
#include "Browser/CountStatus.hpp"
#include "Launch/WorkerLaunchPolicy.hpp"
#include "LiveApplication.hpp"
#include "LiveBrowser.hpp"
#include "Model/Localization.hpp"
#include "Platform/Volumes/Volumes.hpp"
#include "Views/ExpandableList.hpp"
#include "Views/FileViews.hpp"
#include "WorkerProcesses.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <asio/executor_work_guard.hpp>
#include <asio/use_future.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace ferrowin::testing {
namespace {

namespace fs = std::filesystem;
using ObservedState = BrowserObservation::State::Kind;

std::vector<std::string> names(const BrowserWindow& window) {
    std::vector<std::string> result;
    for (const auto& item : window.pane().files()->resident().items())
        result.push_back(item->name);
    return result;
}

ListingSnapshot syntheticListing(const std::string& folder, std::int64_t rows) {
    std::vector<FileItem> items;
    for (std::int64_t i = 0; i < rows; ++i)
        items.push_back(FileItem::make(folder + "/row" + std::to_string(i), false, false, false, 1,
                                       0, 0, 0, 0, 0, 0644, ""));
    ListingSnapshot snapshot;
    snapshot.items = ListingRows(std::move(items));
    snapshot.index = ListingIndex(snapshot.items);
    snapshot.revision = 1000;
    snapshot.id = Uuid::random();
    return snapshot;
}

// The names shown under an opened folder of the outline.
std::vector<std::string> childNames(ExpandableList& list, const std::string& folder) {
    std::vector<std::string> names;
    const auto node = list.node(folder);
    if (!node)
        return names;
    const QModelIndex parent = list.model()->indexOf(node.get());
    for (int row = 0; row < list.model()->rowCount(parent); ++row)
        names.push_back(list.model()->index(row, 0, parent).data().toString().toStdString());
    return names;
}

// A window of the live browser showing its folder as the expandable outline.
ExpandableList& showOutline(LiveBrowser& browser) {
    Preferences preferences = browser.app->preferences();
    preferences.expandableFolders = true;
    browser.app->preferencesChanged(preferences);
    auto& window = browser.window();
    window.pane().setView(ViewMode::list);
    window.pane().reload();
    browser.settled(window);
    return *window.pane().files()->expandableList();
}

} // namespace

class LoadingTest : public QObject {
    Q_OBJECT
private slots:
    void aFolderIsListedInOrderAndStaleResultsAreDropped() {
        LiveBrowser browser;
        auto& window = browser.window();
        QCOMPARE(names(window), (std::vector<std::string>{"sub", "a.txt", "b.txt"}));
        QCOMPARE(window.pane().folderContext()->path, browser.root());
        QVERIFY(!window.pane().folderContext()->identity.empty());
        QCOMPARE(window.pane().folderWritable(), std::optional<bool>(true));
        QVERIFY(window.pane().emptyState().label().isHidden());

        // A snapshot of the load before is dropped once another load has started.
        const Uuid before = window.pane().generation();
        window.pane().navigate(Location::folder(browser.path("sub")));
        const auto ghost = syntheticListing(browser.root(), 1);
        window.pane().listingController().display(ghost, before);
        QVERIFY(window.pane().files()->resident().displayedSnapshotID() != ghost.id);
        // Two loads in a row: only the second one's rows arrive.
        window.pane().navigate(Location::folder(browser.root()));
        window.pane().navigate(Location::folder(browser.path("sub")));
        QVERIFY(browser.settled(window));
        QVERIFY(names(window).empty());
        QVERIFY(window.pane().emptyState().label().isVisible());
        QCOMPARE(window.pane().emptyState().label().text().toStdString(),
                 L("This folder is empty"));
    }

    // Past the paging threshold through a store on background threads: 10,300 files and a
    // folder.
    void aLargeFolderLoadsThroughAStoreOnBackgroundThreads() {
        constexpr std::int64_t fileCount = 10'300;
        std::vector<std::string> files{"sub/"};
        for (std::int64_t n = 0; n < fileCount; ++n)
            files.push_back("f" + std::to_string(n) + ".txt");
        LiveBrowser browser(files, true);
        auto& window = browser.window();
        const auto complete = [&] {
            return !window.pane().isLoading() && window.pane().files()->rowCount() == fileCount + 1;
        };
        QVERIFY(browser.waitFor(complete));
        QVERIFY(!window.pane().listingController().failure());
        QCOMPARE(window.pane().folderContext()->path, browser.root());

        // A read left once its first rows are shown: only the next folder's rows arrive, and the
        // folder read again is complete once more.
        window.pane().reload();
        QVERIFY(browser.waitFor([&] { return window.pane().files()->rowCount() > 0; }));
        window.pane().navigate(Location::folder(browser.path("sub")));
        QVERIFY(browser.settled(window));
        QCOMPARE(window.pane().files()->rowCount(), std::int64_t(0));
        QVERIFY(window.pane().emptyState().label().isVisible());
        window.pane().navigate(Location::folder(browser.root()));
        QVERIFY(browser.waitFor(complete));
        QVERIFY(!window.pane().listingController().failure());
    }

    void badSearchesAndMissingFoldersSayWhyAndKeepWhatIsShown() {
        LiveBrowser browser;
        auto& window = browser.window();
        const auto shown = names(window);
        struct Case {
            std::optional<std::int64_t> minimum, maximum;
            std::string extension;
            std::string message;
        };
        for (const auto& c :
             {Case{10, 5, "", "Invalid file size range"},
              Case{-1, std::nullopt, "", "Invalid file size range"},
              Case{std::nullopt, std::nullopt, "a.b", "Enter one valid file extension"}}) {
            window.pane().searchBar().begin();
            SearchOptions options;
            options.query = "a";
            options.minimumSizeBytes = c.minimum;
            options.maximumSizeBytes = c.maximum;
            if (!c.extension.empty())
                options.fileExtension = c.extension;
            window.pane().searchBar().applyOptions(options);
            QCOMPARE(window.pane().statusLine().label()->text().toStdString(), L(c.message));
            QVERIFY(!window.pane().isLoading());
            QVERIFY(window.pane().listingController().requestIDs().empty());
            browser.pump();
            QCOMPARE(names(window), shown);
            window.pane().searchBar().close();
            QVERIFY(browser.settled(window));
        }

        // The worker's error is the status and, with nothing listed, the empty-state text; a
        // failed folder is not watched.
        window.pane().navigate(Location::folder(browser.path("missing")));
        QVERIFY(browser.settled(window));
        const auto failure = window.pane().listingController().failure();
        QVERIFY(failure && !failure->empty());
        QCOMPARE(window.pane().statusLine().label()->text().toStdString(), *failure);
        QVERIFY(window.pane().emptyState().label().isVisible());
        QCOMPARE(window.pane().emptyState().label().text().toStdString(), *failure);
        QCOMPARE(window.pane().observation().state().kind, ObservedState::idle);
        QVERIFY(window.pane().statusLine().observationButton()->isHidden());
    }

    // The empty state stands in the middle of the file area, the search button 16 points under
    // the label, and neither shows over rows.
    void theEmptyStateIsCentredInTheFileArea() {
        LiveBrowser browser({"a.txt", "empty/"});
        auto& window = browser.window();
        window.resize(900, 600);
        window.pane().navigate(Location::folder(browser.path("empty")));
        QVERIFY(browser.settled(window));
        browser.pump();
        QLabel* label = &window.pane().emptyState().label();
        QPushButton* button = &window.pane().emptyState().everywhereButton();
        const QWidget* area = label->parentWidget();
        const auto centred = [&](const QRect& frame) {
            return std::abs(frame.center().x() - area->rect().center().x()) <= 1;
        };
        QVERIFY(label->isVisible());
        QCOMPARE(label->text(), QString("This folder is empty"));
        QVERIFY(centred(label->geometry()));
        QVERIFY(std::abs(label->geometry().center().y() - area->rect().center().y()) <= 1);
        QVERIFY(label->width() <= area->width() - 80);
        QVERIFY(button->isHidden());
        // The state of a search without results (the file index this machine lacks would fail
        // the search itself): the button stands 16 points under the label.
        label->setText("No results in this location");
        button->show();
        browser.pump();
        QVERIFY(centred(label->geometry()) && centred(button->geometry()));
        QCOMPARE(button->geometry().top(), label->geometry().bottom() + 1 + 16);
        // A narrow window wraps the text within the area less 80 points.
        window.resize(int(BrowserWindow::minimumWidth), 600);
        browser.pump();
        QVERIFY(label->width() <= area->width() - 80);
        QVERIFY(centred(label->geometry()));
        // Rows: the label goes.
        window.pane().searchBar().close();
        window.pane().navigate(Location::folder(browser.root()));
        QVERIFY(browser.settled(window));
        browser.pump();
        QVERIFY(label->isHidden() && button->isHidden());
    }

    // A listing past the paging threshold: its first row, to be selected as a search's first
    // result is, is read from its page source.
    void aPagedListingSelectsItsFirstRowFromItsPageSource() {
        LiveBrowser browser({"p1.txt", "p2.txt", "p3.txt", "p4.txt", "p5.txt", "p6.txt"});
        WindowState state;
        state.tabs = {TabState::make(Location::folder(browser.root()))};
        auto* window = new BrowserWindow(*browser.app, state, 3);
        // Gone before the application, also when a check fails.
        const std::unique_ptr<BrowserWindow, void (*)(BrowserWindow*)> owned(
            window, [](BrowserWindow* shown) {
                shown->pane().cancelLoading();
                delete shown;
            });
        window->show();
        QVERIFY(browser.settled(*window));
        FileViews& files = *window->pane().files();
        QVERIFY(files.isPaged());
        QCOMPARE(files.rowCount(), std::int64_t(6));
        QVERIFY(window->pane().selection().empty());
        window->pane().focusFirstResult();
        QVERIFY(browser.waitFor([&] { return files.selection().selectedPaths().size() == 1; }));
        QCOMPARE(files.selection().selectedPaths(), std::set{browser.path("p1.txt")});
        // A reload drops a read still under way: nothing is selected for the old listing.
        window->pane().setSelection({}, std::nullopt);
        window->pane().focusFirstResult();
        window->pane().reload();
        QVERIFY(browser.settled(*window));
        browser.pump();
        QVERIFY(files.selection().selectedPaths().empty());
    }
};

class TypedLocationTest : public QObject {
    Q_OBJECT
private slots:
    // A typed path that is no folder stays in the field with the reason in the status line; a
    // folder is gone to, also when the folder on show is read again meanwhile.
    void onlyAFolderTypedInTheLocationBarIsGoneTo() {
        LiveBrowser browser({"a.txt", "sub/"});
        auto& window = browser.window();
        auto* bar = window.pane().locationBar();
        const std::string refused = L("This folder is unavailable or has been removed");
        for (const auto& typed : {browser.path("no/such/folder"), browser.path("a.txt")}) {
            bar->edit();
            bar->field()->setText(QString::fromStdString(typed));
            bar->submit();
            QVERIFY(
                browser.waitFor([&] { return bar->field()->toolTip().toStdString() == refused; }));
            QCOMPARE(window.pane().statusLine().label()->text().toStdString(), refused);
            QVERIFY(bar->fieldVisible());
            QCOMPARE(bar->field()->text().toStdString(), typed);
            QCOMPARE(window.tabSet().location(), Location::folder(browser.root()));
            QCOMPARE(window.tabSet().activeTab().history.entries.size(), std::size_t(1));
        }
        // A refresh of the folder on show while the typed folder is checked does not lose it.
        bar->edit();
        bar->field()->setText("sub");
        bar->submit();
        window.pane().reload();
        QVERIFY(browser.waitFor(
            [&] { return window.tabSet().location() == Location::folder(browser.path("sub")); }));
        QVERIFY(browser.settled(window));
        QVERIFY(!bar->fieldVisible());
    }
};

class CacheTest : public QObject {
    Q_OBJECT
private slots:
    void switchingBackShowsTheCachedListingUntilTheFolderIsReadAgain() {
        LiveBrowser browser({"a.txt", "other/b.txt"});
        auto& window = browser.window();
        const Uuid first = window.tabSet().activeTab().id;
        window.tabSet().addTab(Location::folder(browser.path("other")));
        QVERIFY(browser.settled(window));
        QCOMPARE(names(window), std::vector<std::string>{"b.txt"});
        const auto& cache = window.pane().listingController().cache();
        QVERIFY(cache.contains(first));
        const Uuid cachedID = cache.at(first).snapshot.id;

        browser.fixture.write("c.txt", "1");
        window.tabSet().switchTab(first);
        // At once, before the worker answers: the saved rows, kept while the folder is read.
        QCOMPARE(window.pane().files()->resident().displayedSnapshotID(),
                 std::optional<Uuid>(cachedID));
        QCOMPARE(names(window), (std::vector<std::string>{"other", "a.txt"}));
        QVERIFY(window.pane().listingController().retainingCachedListing());
        QCOMPARE(window.pane().folderContext()->path, browser.root());
        QVERIFY(browser.settled(window));
        QCOMPARE(names(window), (std::vector<std::string>{"other", "a.txt", "c.txt"}));
        QVERIFY(!window.pane().listingController().retainingCachedListing());
    }

    void threeListingsAreKeptAndLargeOnesNever() {
        LiveBrowser browser({"a/", "b/", "c/", "d/"});
        auto& window = browser.window();
        std::vector<Uuid> tabs{window.tabSet().activeTab().id};
        for (const char* name : {"a", "b", "c"}) {
            window.tabSet().addTab(Location::folder(browser.path(name)));
            QVERIFY(browser.settled(window));
            tabs.push_back(window.tabSet().activeTab().id);
        }
        auto& controller = window.pane().listingController();
        // Four listings: the least recently used (the first tab) is gone.
        QCOMPARE(controller.cache().size(), std::size_t(3));
        QVERIFY(!controller.cache().contains(tabs[0]));
        // Marking the second tab used makes the third the next to go.
        controller.markCachedListingUsed(tabs[1]);
        window.tabSet().switchTab(tabs[0]);
        QVERIFY(browser.settled(window));
        QVERIFY(controller.cache().contains(tabs[1]));
        QVERIFY(!controller.cache().contains(tabs[2]));
        QCOMPARE(controller.cacheOrder().back(), tabs[0]);

        // Past 10,000 rows a listing is not kept, and it removes the tab's older one.
        for (const auto& [rows, kept] :
             {std::pair{std::int64_t(10000), true}, std::pair{std::int64_t(10001), false}}) {
            controller.rememberListing(syntheticListing(browser.root(), rows));
            QCOMPARE(controller.cache().contains(tabs[0]), kept);
            QCOMPARE(controller.cache().size(), std::size_t(kept ? 3 : 2));
        }
    }
};

class ObservationTest : public QObject {
    Q_OBJECT
private slots:
    void aChangedFileIsPatchedInPlaceAndARemovalReloads() {
        LiveBrowser browser;
        auto& window = browser.window();
        const Uuid generation = window.pane().generation();
        { std::ofstream(browser.path("a.txt"), std::ios::app) << "2345"; }
        QVERIFY(browser.waitFor([&] {
            const auto item = window.pane().fileAt(browser.path("a.txt"));
            return item && (*item)->size == 5;
        }));
        QCOMPARE(window.pane().generation(), generation);
        QCOMPARE(window.pane().observation().state().kind, ObservedState::active);
        QVERIFY(window.pane().statusLine().observationButton()->isHidden());

        fs::remove(browser.path("b.txt"));
        QVERIFY(browser.waitFor([&] { return names(window).size() == 2; }));
        QVERIFY(window.pane().generation() != generation);
        QCOMPARE(names(window), (std::vector<std::string>{"sub", "a.txt"}));
        QVERIFY(browser.settled(window));
    }

    void aLostWatchReconnectsOnceAfterASecondThenPauses() {
        LiveBrowser browser;
        auto& window = browser.window();
        const auto killWatch = [&] {
            // Once the details have arrived the watch is the only worker left.
            const bool alone = browser.waitFor([] { return workersOf(::getpid()).size() == 1; });
            QVERIFY(alone);
            ::kill(workersOf(::getpid()).front(), SIGKILL);
        };
        killWatch();
        QVERIFY(browser.waitFor([&] {
            return window.pane().observation().state().kind == ObservedState::reconnecting;
        }));
        QVERIFY(window.pane().statusLine().observationButton()->isVisible());
        QCOMPARE(window.pane().statusLine().observationButton()->text().toStdString(),
                 L("Reconnecting…"));
        QVERIFY(window.pane().statusLine().observationButton()->toolTip().toStdString().ends_with(
            L("\nClick to refresh now.")));
        const Uuid generation = window.pane().generation();
        browser.advance(0.9);
        QCOMPARE(window.pane().observation().state().kind, ObservedState::reconnecting);
        browser.advance(0.2);
        // The new watch is ready: the folder is listed again and watched anew.
        QVERIFY(browser.waitFor([&] { return window.pane().generation() != generation; }));
        QVERIFY(browser.settled(window));
        QVERIFY(window.pane().statusLine().observationButton()->isHidden());

        // A second loss for the same tab and folder is the last: live updates pause.
        killWatch();
        QVERIFY(browser.waitFor(
            [&] { return window.pane().observation().state().kind == ObservedState::paused; }));
        QCOMPARE(window.pane().statusLine().observationButton()->text().toStdString(),
                 L("Live updates paused"));
        QCOMPARE(window.pane().statusLine().observationButton()->accessibleName().toStdString(),
                 L("Live updates paused") + ". Refresh");
        // Reloading another way keeps the pause; the refresh command watches afresh.
        window.pane().reload();
        QVERIFY(browser.waitFor([&] { return !window.pane().isLoading(); }));
        QCOMPARE(window.pane().observation().state().kind, ObservedState::paused);
        window.perform(Action::refresh);
        QVERIFY(browser.settled(window));
        QCOMPARE(window.pane().observation().state().kind, ObservedState::active);
    }
};

class RefreshTest : public QObject {
    Q_OBJECT
private slots:
    void aFinishedOperationReloadsTheFolderAndSelectsWhatItMade() {
        struct Case {
            OperationKind kind;
            bool selected;
        };
        for (const auto& c : {Case{OperationKind::copy, false}, Case{OperationKind::link, true}}) {
            LiveBrowser browser({"a.txt"});
            TemporaryFolder outside;
            const auto source = outside.write("made.txt", "x").string();
            auto& window = browser.window();
            Job job = Job::make(c.kind, {source}, browser.root());
            browser.app->enqueue(job, &window);
            browser.pump();
            const std::string made = browser.path("made.txt");
            if (c.kind == OperationKind::link)
                fs::create_symlink(source, made);
            else
                fs::copy_file(source, made);
            const Uuid generation = window.pane().generation();
            browser.harness.complete(job.id, {FilePair(source, made)});
            QVERIFY(browser.waitFor([&] { return window.pane().generation() != generation; }));
            QVERIFY(browser.settled(window));
            QCOMPARE(names(window), (std::vector<std::string>{"a.txt", "made.txt"}));
            QCOMPARE(window.pane().files()->selection().desired().contains(made), c.selected);
            QCOMPARE(window.pane().selection().contains(made), c.selected);
        }
    }

    // The folder is read again under the rows on show: the list never goes blank, and Select
    // All pressed meanwhile takes every row, which stays selected once the folder is read.
    void theRowsOnShowStayWhileAFinishedOperationReadsTheFolderAgain() {
        LiveBrowser browser({"a.txt", "b.txt", "c.txt"});
        TemporaryFolder outside;
        const auto source = outside.write("made.txt", "x").string();
        auto& window = browser.window();
        window.show();
        QVERIFY(browser.settled(window));
        Job job = Job::make(OperationKind::copy, {source}, browser.root());
        browser.app->enqueue(job, &window);
        browser.pump();
        const std::string made = browser.path("made.txt");
        fs::copy_file(source, made);
        const Uuid generation = window.pane().generation();
        auto* files = window.pane().files();
        std::int64_t fewest = files->rowCount();
        browser.harness.complete(job.id, {FilePair(source, made)});
        QVERIFY(browser.waitFor([&] {
            fewest = std::min(fewest, std::int64_t(files->rowCount()));
            return window.pane().generation() != generation;
        }));
        QVERIFY(window.pane().isLoading());
        QVERIFY(files->rowCount() >= 3);
        window.activateWindow();
        files->widgets().focus();
        QVERIFY(browser.waitFor([&] { return QApplication::focusWidget() != nullptr; }));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
        const auto selected = window.pane().selection();
        QCOMPARE(selected.size(), std::size_t(files->rowCount()));
        QVERIFY(browser.waitFor([&] {
            fewest = std::min(fewest, std::int64_t(files->rowCount()));
            return !window.pane().isLoading();
        }));
        QVERIFY(browser.settled(window));
        QCOMPARE(fewest, std::int64_t(3));
        QCOMPARE(names(window), (std::vector<std::string>{"a.txt", "b.txt", "c.txt", "made.txt"}));
        for (const auto& path : selected)
            QVERIFY(window.pane().selection().contains(path));
    }

    void whatAJobTouchedDecidesWhatIsRefreshed() {
        Job move = Job::make(OperationKind::move, {"/a/b/c"}, "/x");
        move.results = {FilePair("/a/b/c", "/x/c")};
        Job copy = Job::make(OperationKind::copy, {"/s/f"}, "/a/b");
        copy.results = {FilePair("/s/f", "/a/b/f")};
        const std::pair<Location, bool> moved[] = {
            {Location::folder("/a/b/c/d"), true}, {Location::folder("/a/b"), true},
            {Location::folder("/x"), true},       {Location::folder("/a/bc"), false},
            {Location::folder("/"), true},        {Location::trash(), true},
            {Location::recent(), false},          {Location::volumes(), false}};
        for (const auto& [location, affected] : moved)
            QCOMPARE(BrowserAutomaticRefresh::affects(move, location), affected);
        QVERIFY(BrowserAutomaticRefresh::affects(copy, Location::folder("/a")));
        QVERIFY(!BrowserAutomaticRefresh::affects(copy, Location::folder("/q")));
        // A copy leaves its sources' folder as it was: a selection there keeps its rows.
        QVERIFY(!BrowserAutomaticRefresh::affects(copy, Location::folder("/s")));

        using Effect = BrowserAutomaticRefresh::SelectionEffect;
        using Reveal = BrowserAutomaticRefresh::Reveal;
        using Rename = BrowserAutomaticRefresh::Rename;
        const auto made = [](OperationKind kind) {
            Job job = Job::make(kind, {}, "/d");
            job.results = {FilePair("", "/d/one"), FilePair("", "/d/two")};
            job.groupedFolder = "/d/group";
            return job;
        };
        const Location shown = Location::folder("/d");
        QCOMPARE(BrowserAutomaticRefresh::effect(made(OperationKind::createFolder), shown, false),
                 std::optional<Effect>(Rename{"/d/one"}));
        QCOMPARE(BrowserAutomaticRefresh::effect(made(OperationKind::link), shown, false),
                 std::optional<Effect>(Reveal{{"/d/one", "/d/two"}, "/d/one"}));
        QCOMPARE(BrowserAutomaticRefresh::effect(made(OperationKind::createFile), shown, true),
                 std::optional<Effect>(Reveal{{"/d/one", "/d/two"}, "/d/one"}));
        QCOMPARE(BrowserAutomaticRefresh::effect(made(OperationKind::createFile), shown, false),
                 std::optional<Effect>());
        QCOMPARE(BrowserAutomaticRefresh::effect(made(OperationKind::group), shown, false),
                 std::optional<Effect>(Reveal{{"/d/group"}, "/d/group"}));
        QCOMPARE(BrowserAutomaticRefresh::effect(made(OperationKind::copy), shown, false),
                 std::optional<Effect>());
        QCOMPARE(BrowserAutomaticRefresh::effect(made(OperationKind::link), Location::folder("/e"),
                                                 false),
                 std::optional<Effect>());
    }

    // Only an inline rename holds a refresh back: a listing does not stay stale because the
    // focus sits in the location bar or the search field, and the reload leaves it there.
    void aRefreshDoesNotWaitForATextFieldOfTheWindow() {
        LiveBrowser browser;
        auto& window = browser.window();
        const std::pair<const char*, std::function<void()>> cases[] = {
            {"location bar", [&] { window.pane().locationBar()->edit(); }},
            {"search field", [&] { window.pane().searchBar().begin(); }},
        };
        Job job = Job::make(OperationKind::copy, {"/elsewhere/x"}, browser.root());
        job.results = {FilePair("/elsewhere/x", browser.path("x"))};
        for (const auto& [field, begin] : cases) {
            begin();
            browser.pump();
            QVERIFY2(window.pane().textFieldBeingEdited(), field);
            const Uuid generation = window.pane().generation();
            window.refreshAfterOperation(job);
            window.refreshAfterOperation(job);
            browser.pump();
            QVERIFY2(window.pane().generation() != generation, field);
            const Uuid reloaded = window.pane().generation();
            QVERIFY(browser.settled(window));
            QVERIFY2(window.pane().textFieldBeingEdited(), field);
            browser.advance(1.0);
            QVERIFY2(window.pane().generation() == reloaded, field);
            window.pane().files()->widgets().focus();
        }
    }
};

class OutlineTest : public QObject {
    Q_OBJECT
private slots:
    // Refresh, the reload of a live-watch fallback and of a finished operation, a tab switch,
    // back and forward and the saved window all keep the folders opened in the outline.
    void theOpenedFoldersOutliveEveryReload() {
        LiveBrowser browser({"a.txt", "one/x.txt", "two/y.txt", "other/"});
        auto& window = browser.window();
        ExpandableList& list = showOutline(browser);
        const std::set<std::string> opened{browser.path("one"), browser.path("two")};
        const auto openAgain = [&] {
            return browser.waitFor([&] {
                if (list.rendering() || !list.children().tasks.empty() ||
                    !list.children().queue.empty() || !list.children().enrichment.empty())
                    return false;
                for (const auto& folder : opened) {
                    const auto node = list.node(folder);
                    if (!node || !list.children().loaded.contains(folder) ||
                        !list.outline()->isExpanded(list.model()->indexOf(node.get())))
                        return false;
                }
                return true;
            });
        };
        QVERIFY(browser.waitFor([&] { return list.node(browser.path("two")) != nullptr; }));
        for (const auto& folder : opened)
            list.outline()->expand(list.model()->indexOf(list.node(folder).get()));
        QVERIFY(openAgain());
        QCOMPARE(childNames(list, browser.path("two")), std::vector<std::string>{"y.txt"});

        const std::pair<const char*, std::function<void()>> reloads[] = {
            {"refresh", [&] { window.perform(Action::refresh); }},
            {"watch fallback",
             [&] { std::filesystem::create_directory(browser.path("new folder")); }},
            {"operation",
             [&] {
                 Job job = Job::make(OperationKind::copy, {"/elsewhere/x"}, browser.root());
                 job.results = {FilePair("/elsewhere/x", browser.path("x"))};
                 window.refreshAfterOperation(job);
             }},
            {"tab switch",
             [&] {
                 const Uuid first = window.tabSet().activeTab().id;
                 window.tabSet().addTab(Location::folder(browser.path("other")));
                 QVERIFY(browser.settled(window));
                 window.tabSet().switchTab(first);
             }},
            {"back and forward",
             [&] {
                 window.pane().navigate(Location::folder(browser.path("other")));
                 QVERIFY(browser.settled(window));
                 QVERIFY(window.pane().files()->expandedPaths().empty());
                 window.perform(Action::goBack);
                 QVERIFY(openAgain());
                 window.perform(Action::goForward);
                 QVERIFY(browser.settled(window));
                 window.perform(Action::goBack);
             }},
        };
        for (const auto& [way, reload] : reloads) {
            const Uuid generation = window.pane().generation();
            reload();
            QVERIFY2(browser.waitFor([&] { return window.pane().generation() != generation; }),
                     way);
            QVERIFY2(browser.settled(window), way);
            QVERIFY2(openAgain(), way);
            QVERIFY2(list.expandedPaths() == opened, way);
        }
        QCOMPARE(childNames(list, browser.path("one")), std::vector<std::string>{"x.txt"});
        // Saved with the tab and its current history entry.
        const WindowState saved = window.capture();
        const TabState& tab = saved.tabs[std::size_t(saved.active)];
        QCOMPARE(tab.expandedFolders, std::optional(opened));
        QCOMPARE(tab.history.current().expandedFolders, std::optional(opened));
    }

    // Stop while four opened folders load and two wait: all six say so and nothing is left
    // running.
    // Files selected inside an opened folder are sized in the status line like top-level ones.
    void theStatusLineSizesFilesSelectedInAnOpenedFolder() {
        LiveBrowser browser({"a.txt", "one/x.txt", "one/y.txt"});
        browser.fixture.write("one/x.txt", std::string(1000, 'x'));
        browser.fixture.write("one/y.txt", std::string(500, 'y'));
        auto& window = browser.window();
        ExpandableList& list = showOutline(browser);
        QVERIFY(browser.waitFor([&] { return list.node(browser.path("one")) != nullptr; }));
        list.outline()->expand(list.model()->indexOf(list.node(browser.path("one")).get()));
        QVERIFY(browser.waitFor([&] {
            const auto x = list.node(browser.path("one/x.txt"));
            const auto y = list.node(browser.path("one/y.txt"));
            return x && y && x->item() && y->item() && list.children().enrichment.empty();
        }));
        const std::set<std::string> nested{browser.path("one/x.txt"), browser.path("one/y.txt")};
        window.pane().files()->selection().selectPaths(nested);
        window.pane().setSelectionFromFiles(nested);
        QCOMPARE(window.pane().statusLine().label()->text().toStdString(),
                 "2 items · Selected: 2 · Files: " + fileByteCount(1500));
    }

    void stopMarksEveryFolderStillLoading() {
        std::vector<std::string> files{"a.txt"};
        for (int i = 0; i < 6; ++i)
            files.push_back("f" + std::to_string(i) + "/x.txt");
        files.push_back("other/");
        LiveBrowser browser(files);
        auto& window = browser.window();
        ExpandableList& list = showOutline(browser);
        QVERIFY(browser.waitFor([&] { return list.node(browser.path("f5")) != nullptr; }));
        for (int i = 0; i < 6; ++i)
            list.outline()->expand(
                list.model()->indexOf(list.node(browser.path("f" + std::to_string(i))).get()));
        QVERIFY(browser.waitFor([&] {
            return list.children().loaded.size() == 6 && list.children().tasks.empty() &&
                   list.children().enrichment.empty();
        }));
        // Back in the tab its cached rows are on show at once and the folders open again while
        // the folder is read anew.
        const Uuid first = window.tabSet().activeTab().id;
        window.tabSet().addTab(Location::folder(browser.path("other")));
        QVERIFY(browser.settled(window));
        window.tabSet().switchTab(first);
        QVERIFY(browser.waitFor([&] {
            return list.children().requests.size() == 4 && list.children().queue.size() == 2;
        }));
        QVERIFY(window.pane().isLoading());
        window.perform(Action::stopLoading);
        QVERIFY(list.children().requests.empty());
        QVERIFY(list.children().tasks.empty());
        QVERIFY(list.children().queue.empty());
        for (int i = 0; i < 6; ++i) {
            const std::string folder = browser.path("f" + std::to_string(i));
            QCOMPARE(childNames(list, folder),
                     std::vector<std::string>{L("Loading stopped · Collapse and expand to retry")});
            QCOMPARE(list.children().errors.at(folder), L("Loading stopped"));
        }
        QVERIFY(!window.pane().isLoading());
        QVERIFY(browser.waitFor([&] { return browser.workers.children() == 0; }));
        const QString stopped = QString::fromStdString(L("Loading stopped · %@", ""));
        QVERIFY(browser.waitFor(
            [&] { return window.pane().statusLine().label()->text().startsWith(stopped); }));
    }
};

namespace {

// The user's data folder, where the home Trash lives, points into a test's folder while it lasts.
class DataHome {
public:
    explicit DataHome(const fs::path& path) : saved_(qgetenv("XDG_DATA_HOME")) {
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString(path.string()));
    }
    ~DataHome() {
        if (saved_.isNull())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", saved_);
    }
    DataHome(const DataHome&) = delete;
    DataHome& operator=(const DataHome&) = delete;

private:
    QByteArray saved_;
};

bool trashWatched(BrowserWindow& window) {
    return !window.pane().isLoading() &&
           window.pane().observation().state().kind == ObservedState::active;
}

// The window shows the Trash, listed and watched.
bool showTrash(LiveBrowser& browser) {
    auto& window = browser.window();
    window.pane().navigate(Location::trash());
    return browser.waitFor([&] { return trashWatched(window); });
}

// The volumes the Trash tests mount are "/media/" + this prefix + the pid of their process.
constexpr std::string_view trashVolumePrefix = "ferrowin-trash-test-";

// The mount points of this process's mount namespace whose name has the prefix.
std::vector<std::string> trashVolumeMounts() {
    std::vector<std::string> found;
    std::ifstream table("/proc/self/mountinfo");
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        fields >> id >> parent >> device >> root >> point;
        if (point.starts_with("/media/" + std::string(trashVolumePrefix)))
            found.push_back(point);
    }
    return found;
}

bool processAlive(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

// The pid a volume of the Trash tests names, or 0.
pid_t trashVolumeOwner(const std::string& path) {
    const std::string name = fs::path(path).filename().string();
    if (!name.starts_with(trashVolumePrefix))
        return 0;
    return pid_t(std::atol(name.c_str() + trashVolumePrefix.size()));
}

// The Trash tests' process runs in a mount namespace of its own, where its volumes stay out of
// every other process's sight and go with it however it ends; earlier runs' volumes of processes
// that are gone are removed first, and other live runs' volumes are detached from its own view.
// Needs root; elsewhere nothing is mounted and nothing changes.
void isolateTrashVolumes() {
    if (::geteuid() != 0)
        return;
    for (const auto& mount : trashVolumeMounts())
        if (const pid_t owner = trashVolumeOwner(mount); owner > 0 && !processAlive(owner))
            ::umount2(mount.c_str(), MNT_DETACH);
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/media", error))
        if (const pid_t owner = trashVolumeOwner(entry.path().string());
            owner > 0 && !processAlive(owner))
            ::rmdir(entry.path().c_str());
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        qWarning("no mount namespace of its own: %s", std::strerror(errno));
        return;
    }
    for (const auto& mount : trashVolumeMounts())
        ::umount2(mount.c_str(), MNT_DETACH);
}

// A user-space volume under /media, where GIO shows volumes (a tmpfs and loop devices are the
// system's own to GIO): bindfs in the foreground, a child of this process that unmounts it when
// told to end, and is told so when this process ends, however it ends.
class TrashVolume {
public:
    explicit TrashVolume(const fs::path& backing)
        : path_("/media/" + std::string(trashVolumePrefix) + std::to_string(::getpid())) {
        if (::umount2(path_.c_str(), MNT_DETACH) == 0)
            qWarning("an earlier volume was still mounted at %s", path_.c_str());
        fs::create_directories(path_);
        const pid_t parent = ::getpid();
        child_ = ::fork();
        if (child_ == 0) {
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent)
                ::_exit(126);
            const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            ::dup2(quiet, STDOUT_FILENO);
            ::dup2(quiet, STDERR_FILENO);
            ::execlp("bindfs", "bindfs", "-f", backing.c_str(), path_.c_str(), nullptr);
            ::_exit(127);
        }
        mounted_ = child_ > 0 && awaitMount();
    }
    ~TrashVolume() {
        if (child_ > 0) {
            ::kill(child_, SIGTERM);
            ::waitpid(child_, nullptr, 0);
        }
        ::umount2(path_.c_str(), MNT_DETACH);
        ::rmdir(path_.c_str());
    }
    TrashVolume(const TrashVolume&) = delete;
    TrashVolume& operator=(const TrashVolume&) = delete;

    bool mounted() const { return mounted_; }
    const fs::path& path() const { return path_; }

private:
    // Until the mount table shows the volume, or bindfs ends, within a bound.
    bool awaitMount() {
        const int table = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        const int exited = int(::syscall(SYS_pidfd_open, child_, 0));
        bool found = false;
        QElapsedTimer timer;
        timer.start();
        while (!found && timer.elapsed() < 30000) {
            const auto mounts = trashVolumeMounts();
            found = std::find(mounts.begin(), mounts.end(), path_.string()) != mounts.end();
            pollfd events[] = {{table, POLLPRI, 0}, {exited, POLLIN, 0}};
            if (found || ::poll(events, 2, 1000) < 0 || (events[1].revents & POLLIN))
                break;
        }
        if (!found) {
            const auto mounts = trashVolumeMounts();
            found = std::find(mounts.begin(), mounts.end(), path_.string()) != mounts.end();
        }
        ::close(table);
        if (exited >= 0)
            ::close(exited);
        return found;
    }

    fs::path path_;
    pid_t child_ = -1;
    bool mounted_ = false;
};

} // namespace

class TrashTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { isolateTrashVolumes(); }

    // Another program moves a file to the Trash while it is shown: the record goes into
    // "info", the file into "files", and the Trash is listed again.
    void theTrashShowsWhatAnotherProgramTrashes() {
        TemporaryFolder data;
        fs::create_directories(data.path() / "Trash" / "files");
        fs::create_directories(data.path() / "Trash" / "info");
        const DataHome home(data.path());
        {
            LiveBrowser browser;
            auto& window = browser.window();
            QVERIFY(showTrash(browser));
            QVERIFY(names(window).empty());
            {
                std::ofstream(data.path() / "Trash" / "info" / "notes.txt.trashinfo")
                    << "[Trash Info]\nPath=/elsewhere/notes.txt\n"
                       "DeletionDate=2026-12-19T10:00:00\n";
                std::ofstream(data.path() / "Trash" / "files" / "notes.txt") << "notes";
            }
            QVERIFY(browser.waitFor([&] { return names(window).size() == 1; }));
            QCOMPARE(names(window), std::vector<std::string>{"notes.txt"});
            // Watched again once listed.
            QVERIFY(browser.waitFor([&] { return trashWatched(window); }));
            QVERIFY(window.pane().statusLine().observationButton()->isHidden());
        }
    }

    // A request the main loop sends as the application ends, once the helpers' threads have
    // stopped, is still queued for the client when the application's objects go: its caller is
    // dropped with it and never reaches a main loop that has gone.
    void aRequestSentAsTheApplicationEndsReachesNoMainLoopThatIsGone() {
        auto browser = std::make_unique<LiveBrowser>();
        LiveBrowser* live = browser.get();
        std::shared_ptr<WorkerClient> client = live->workers.client;
        bool sent = false;
        // Looks again at every turn of the main loop until the client's threads have stopped.
        std::function<void()> look = [&] {
            if (live->workers.client) {
                live->harness.main.post(look);
                return;
            }
            asio::co_spawn(live->harness.main.executor(), client->cancel(Uuid::random()),
                           asio::detached);
            client.reset();
            sent = true;
        };
        live->harness.main.post(look);
        browser.reset();
        QVERIFY(sent);
    }

    // A link's details come after the Trash is listed: the rows keep where each item was and
    // when it went to the Trash once their details have arrived.
    void itemsKeepTheirTrashRecordOnceTheirDetailsArrive() {
        TemporaryFolder data;
        const fs::path trash = data.path() / "Trash";
        fs::create_directories(trash / "files");
        fs::create_directories(trash / "info");
        for (const char* name : {"link", "notes.txt"})
            std::ofstream(trash / "info" / (std::string(name) + ".trashinfo"))
                << "[Trash Info]\nPath=/elsewhere/" << name
                << "\nDeletionDate=2026-12-19T10:00:00\n";
        std::ofstream(trash / "files" / "notes.txt") << "notes";
        fs::create_symlink("notes.txt", trash / "files" / "link");
        const DataHome home(data.path());
        {
            LiveBrowser browser;
            auto& window = browser.window();
            window.pane().navigate(Location::trash());
            const auto detailed = [&] {
                const auto row =
                    window.pane().files()->rowForPath((trash / "files" / "link").string());
                const auto item = row ? window.pane().files()->item(*row) : std::nullopt;
                return !window.pane().isLoading() && item && (*item)->metadataComplete == true;
            };
            QVERIFY(browser.waitFor(detailed));
            for (const char* name : {"link", "notes.txt"}) {
                const auto row =
                    window.pane().files()->rowForPath((trash / "files" / name).string());
                QVERIFY(row);
                const auto item = window.pane().files()->item(*row);
                QVERIFY(item);
                QCOMPARE((*item)->trashOriginalPath.value_or(""),
                         "/elsewhere/" + std::string(name));
                QVERIFY((*item)->trashDeletionDate.has_value());
            }
        }
    }

    // A Trash of this user on another mounted volume is watched too: what another program
    // trashes there is shown, with where it came from on that volume.
    void aVolumesTrashIsWatchedWhileTheTrashIsShown() {
        if (::geteuid() != 0)
            QSKIP("mounting a volume needs root");
        TemporaryFolder backing;
        const TrashVolume mount(backing.path());
        if (!mount.mounted())
            QSKIP("bindfs cannot mount a volume here");
        const fs::path& volume = mount.path();
        const fs::path trash = volume / (".Trash-" + std::to_string(::getuid()));
        fs::create_directories(trash / "files");
        fs::create_directories(trash / "info");
        const auto& volumes = platform::mountedVolumes();
        const bool shown =
            std::find(volumes.begin(), volumes.end(), volume.string()) != volumes.end();
        {
            LiveBrowser browser;
            auto& window = browser.window();
            QVERIFY(showTrash(browser));
            if (shown) {
                std::ofstream(trash / "info" / "moved.txt.trashinfo")
                    << "[Trash Info]\nPath=docs/moved.txt\nDeletionDate=2026-12-19T10:00:00\n";
                std::ofstream(trash / "files" / "moved.txt") << "moved";
                QVERIFY(browser.waitFor([&] {
                    const auto listed = names(window);
                    return std::find(listed.begin(), listed.end(), "moved.txt") != listed.end();
                }));
                const auto row =
                    window.pane().files()->rowForPath((trash / "files" / "moved.txt").string());
                QVERIFY(row);
                const auto item = window.pane().files()->item(*row);
                QVERIFY(item);
                QCOMPARE((*item)->trashOriginalPath.value_or(""),
                         (volume / "docs/moved.txt").string());
            }
        }
        if (!shown)
            QSKIP("GIO does not show a tmpfs under /media as a volume here");
    }
};

void runPresentationSuites(SuiteRunner& suites) {
    suites.run(LoadingTest(), "Loading");
    suites.run(TypedLocationTest(), "TypedLocation");
    suites.run(CacheTest(), "Cache");
    suites.run(ObservationTest(), "Observation");
    suites.run(RefreshTest(), "Refresh");
    suites.run(OutlineTest(), "Outline");
    suites.run(TrashTest(), "Trash");
}

} // namespace ferrowin::testing

#include "PresentationTests.moc"
