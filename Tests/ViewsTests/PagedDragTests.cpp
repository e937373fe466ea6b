// Drags out of a paged listing: a folder of 30,000 files read by the bundle's real general
// worker into a store whose rows spill into its private database, shown in the file views.
// A press and a drag on selected rows load the drag's records from the page source and start
// one drag with them, unless the press, the listing, the selection or the view changed
// meanwhile; the drag's bookkeeping binds the dragged paths to the identities the view saw.

#include "OutlineFixture.hpp"
#include "RecordingViewActions.hpp"
#include "RecordingViewEvents.hpp"

#include "Listing/ListingStore.hpp"
#include "Views/FileDragSelection.hpp"
#include "Views/FileOutline.hpp"
#include "Views/FilePresentations.hpp"
#include "Views/FileViews.hpp"
#include "Views/NativeListingPages.hpp"
#include "Views/OutlineModel.hpp"
#include "Views/PagedFileDrag.hpp"
#include "Views/PagedPresentation.hpp"

#include <QMimeData>
#include <QMouseEvent>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace ferrowin::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t folderRows = 30'000;
// Given to the store as its limit for paging. Both fixture folders lie above it, with 30,000 rows
// and with 12,002 including the two folders; showFolder waits for a paged listing and would fail
// on a smaller one.
constexpr std::int64_t pagingThreshold = 10'000;

// The number is padded to six digits, so sorting by name gives the numeric order and row 5 is
// "file 000005.txt". The tests use this to treat a row number and a file number as the same thing.
std::string rowName(std::int64_t n) {
    char name[32];
    std::snprintf(name, sizeof name, "file %06lld.txt", static_cast<long long>(n));
    return name;
}

// Empty files named as the rows 0 to count - 1.
void makeEmptyRows(const fs::path& folder, std::int64_t count) {
    for (std::int64_t n = 0; n < count; ++n) {
        // The descriptor is closed again right away, since keeping tens of thousands open would
        // run into the process limit. Any failure throws, because a folder with files missing
        // would shift the row numbers.
        const int fd = ::open((folder / rowName(n)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0)
            throw std::runtime_error("cannot make the fixture folder");
        ::close(fd);
    }
}

// The fixture folder, made once for the whole program.
const fs::path& bigFolder() {
    // Declared before the path whose initializer uses it, and static, so the folder lasts until
    // the program ends. If the initializer throws, the next call runs it again.
    static TemporaryFolder folder;
    static const fs::path made = [] {
        const fs::path path = folder.path() / "big";
        fs::create_directories(path);
        makeEmptyRows(path, folderRows);
        return path;
    }();
    return made;
}

// The first call also creates the folder, through bigFolder.
std::string rowPath(std::int64_t n) {
    return (bigFolder() / rowName(n)).string();
}

// A paged folder with two folders among its files: "docs" holding two files and "pics" one.
constexpr std::int64_t mixedFiles = 12'000;
const fs::path& mixedFolder() {
    static TemporaryFolder folder;
    static const fs::path made = [] {
        const fs::path path = folder.path() / "mixed";
        fs::create_directories(path / "docs");
        fs::create_directories(path / "pics");
        for (const auto* inner : {"docs/d1.txt", "docs/d2.txt", "pics/p1.png"})
            folder.write(path / inner, "x");
        // The files have the same names as in the big folder, so rowName serves both; here the row
        // numbers need not match, as there are folders among the rows.
        makeEmptyRows(path, mixedFiles);
        return path;
    }();
    return made;
}

// What the fixture's starter was handed. The event reaches the starter as a reference, so its type
// is copied here and not the event.
struct StartedDrag {
    QWidget* view = nullptr;
    QEvent::Type eventType = QEvent::None;
    std::vector<PagedDragItem> items;
    std::shared_ptr<PagedDragSource> source;
};

// The worker's listing of a folder taken batch by batch, as a browser tab takes it.
Awaitable<ListingSnapshot> readFolder(std::shared_ptr<WorkerClient> client, ListingStore& store,
                                      std::string path, FileSortOrder sort) {
    auto request = WorkerRequest::make(Service::directory, std::move(path));
    // The id is read before the request is moved into the client; the acknowledgements below need
    // it.
    const Uuid id = request.id;
    auto stream = co_await client->start(std::move(request));
    while (auto event = co_await stream.next()) {
        if (event->kind == EventKind::error)
            throw ServiceError(event->message.value_or("the listing failed"));
        // Events of other kinds carry no rows for the store and are passed over; an error has
        // already ended the reading with an exception.
        if (event->kind != EventKind::batch)
            continue;
        // A batch without items is stored as an empty one. It is acknowledged after the store has
        // taken it, so the worker hears about rows that have really arrived.
        co_await store.ingest(event->items.value_or(std::vector<FileItem>{}), sort, false);
        co_await client->acknowledge(id);
    }
    // The snapshot is taken once the store knows that no more batches come, so it describes the
    // whole folder.
    co_await store.finishEnumeration();
    co_return co_await store.snapshot(sort, false);
}

// Gives the point in widget, window and screen coordinates, as a real event would. The first
// button argument is the one that caused the event and the second those held down, so a dragging
// move has no button but the left one held.
QMouseEvent mouseEvent(QWidget& target, QEvent::Type type, QPoint at, Qt::MouseButton button,
                       Qt::MouseButtons buttons) {
    return QMouseEvent(type, QPointF(at), QPointF(target.mapTo(target.window(), at)),
                       QPointF(target.mapToGlobal(at)), button, buttons, Qt::NoModifier);
}

// Delivery is synchronous: when this returns, the widget has handled the event, and the event
// itself is gone.
void send(QWidget& target, QEvent::Type type, QPoint at, Qt::MouseButton button,
          Qt::MouseButtons buttons) {
    auto event = mouseEvent(target, type, at, button, buttons);
    QApplication::sendEvent(&target, &event);
}

// Runs the whole path from a real worker through the store to the file views, and replaces just
// the two ends that need a user: whether the button is down, and the start of the drag.
class PagedDragTest : public ::testing::Test {
protected:
    PagedDragTest() {
        outlineApplication();
        client = outlineWorkerClient(background.executor());
        thumbnails = finishedThumbnails(main, folder.path() / "attempts");
        host.resize(800, 600);
        views = new FileViews(thumbnails, nullptr, main.executor(), clock, &host);
        views->resize(800, 600);
        views->setActions(receiver);
        views->setEvents(events);
        views->configure(ViewMode::list, 16, {"name", "size"});
        host.show();
        showFolder(bigFolder());

        auto& drag = views->drops().pagedDrag();
        // Events sent by a test press no real button, so the drag asks the fixture's flag. A test
        // must keep the flag in step with the events it sends.
        drag.setPressedTest([this] { return pressed; });
        drag.setStarter([this](QWidget& view, const QMouseEvent& event,
                               std::vector<PagedDragItem> items,
                               std::shared_ptr<PagedDragSource> source) {
            // Records the drag and answers that it started, so no native drag loop runs and the
            // test can look at the items.
            started.push_back({&view, event.type(), std::move(items), std::move(source)});
            return true;
        });
    }
    ~PagedDragTest() override {
        // The views go first, while the store, the client and the threads they use still exist.
        // Deleting them here also takes them out of the host widget, which would otherwise delete
        // them later.
        delete views;
        main.runPending();
        store.reset();
        // The shutdown runs on the background threads, so it has to finish before they are joined;
        // this thread waits for it.
        asio::co_spawn(background.executor(), client->shutdown(), asio::use_future).get();
        main.runPending();
        client.reset();
        background.join();
        main.runPending();
        reports.check();
    }

    // The worker's listing of the folder, paged, on show.
    void showFolder(const fs::path& shown) {
        // Replaces the store of an earlier call, so a test may show a second folder in the same
        // views.
        store = std::make_shared<ListingStore>(background.executor(), std::nullopt, pagingThreshold,
                                               std::nullopt, 134'217'728, clock);
        // The folder is read on the background threads while this thread waits, so the views see
        // the finished snapshot and no partial one.
        snapshot =
            asio::co_spawn(background.executor(), readFolder(client, *store, shown.string(), sort),
                           asio::use_future)
                .get();
        // A new id on each call marks this as another listing and not as an update of the one on
        // show.
        views->setListContext(Uuid::random(), Location::folder(shown.string()), {});
        views->setListOptions(sort, false);
        views->update(snapshot, {});
        // Pages load after the update, so the first row's item is not there at once. The tests
        // need both the paged mode and rows that can be drawn.
        EXPECT_TRUE(main.runUntil([&] { return views->isPaged() && views->residentItem(0); }));
    }

    FileTable& table() const { return views->widgets().table(); }
    FileCollection& grid() const { return views->widgets().grid(); }

    // The user selects these rows of the presentation on show, and the selection resolves.
    void select(QAbstractItemView& view, std::int64_t first, std::int64_t last) {
        auto* model = view.model();
        // The range includes both ends, so 5 to 9 is five rows, and it replaces the earlier
        // selection.
        view.selectionModel()->select(
            QItemSelection(model->index(int(first), 0), model->index(int(last), 0)),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // With paged rows the selection's items are looked up asynchronously. A drag begun before
        // that ends would meet a selection that is still changing.
        ASSERT_TRUE(
            main.runUntil([&] { return !views->pagedPresentation().selectionResolving(); }));
    }

    // Presses on a row and drags away from it with the left button, far enough for a drag.
    void pressAndDrag(QAbstractItemView& view, std::int64_t row) {
        // Set before the first event, since the views may ask for the button while they handle it.
        pressed = true;
        const QPoint at = view.visualRect(view.model()->index(int(row), 0)).center();
        QWidget& viewport = *view.viewport();
        send(viewport, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
        // The moves go (4, 2), (24, 12) and (48, 24) away from the press, distances of 6, 36 and
        // 72 as Qt adds them up. The first is below Qt's usual start distance of 10 and the later
        // ones are beyond it.
        for (const int step : {4, 24, 48})
            send(viewport, QEvent::MouseMove, at + QPoint(step, step / 2), Qt::NoButton,
                 Qt::LeftButton);
        // Kept so that later moves and the release can be placed relative to the press.
        dragOrigin = at;
    }
    void release(QAbstractItemView& view) {
        // Cleared before the event goes out, so the button already counts as up while the release
        // is handled.
        pressed = false;
        send(*view.viewport(), QEvent::MouseButtonRelease, dragOrigin + QPoint(60, 30),
             Qt::LeftButton, Qt::NoButton);
    }
    // What a press and a move on the table ask before its drag starts.
    bool prepareTableDrag(const std::set<std::int64_t>& rows, const QMouseEvent* event) {
        // True means that Qt's own drag must not run, whether or not a paged one was prepared;
        // false leaves the drag to Qt.
        return views->drops().preparePagedDrag(table(), rows, event);
    }
    void settleDrag() {
        // No longer pending means started, failed or dropped alike, so a test has to look at the
        // started drags or the errors afterwards.
        ASSERT_TRUE(main.runUntil([&] { return !views->drops().pagedDrag().pending(); }));
    }
    // Collects row numbers from the selected ranges, so a row counts once however many of its
    // columns are selected.
    std::set<std::int64_t> selectedRows(QAbstractItemView& view) const {
        std::set<std::int64_t> rows;
        for (const auto& range : view.selectionModel()->selection())
            for (int row = range.top(); row <= range.bottom(); ++row)
                rows.insert(row);
        return rows;
    }
    static std::vector<std::string> draggedPaths(const StartedDrag& drag) {
        std::vector<std::string> paths;
        for (const auto& item : drag.items)
            paths.push_back(item.writer.url.toLocalFile().toStdString());
        return paths;
    }

    SanitizerReports reports;
    TemporaryFolder folder;
    OutlineMainLoop main;
    VirtualClock clock;
    BackgroundThreads background;
    FileSortOrder sort;
    std::shared_ptr<WorkerClient> client;
    std::shared_ptr<ThumbnailController> thumbnails;
    std::shared_ptr<ListingStore> store;
    ListingSnapshot snapshot;
    std::shared_ptr<RecordingViewActions> receiver = std::make_shared<RecordingViewActions>();
    QWidget host;
    // A child of the host widget, but deleted by the destructor ahead of it.
    FileViews* views = nullptr;
    bool pressed = false;
    QPoint dragOrigin;
    std::vector<StartedDrag> started;
    std::shared_ptr<RecordingViewEvents> events = std::make_shared<RecordingViewEvents>();
    // Refers into the recorder above and so must stay declared after it.
    const std::vector<std::string>& errors = events->errors;
};

TEST_F(PagedDragTest, ATableDragLoadsTheSelectedRowsAndStartsOnceWithTheirRecords) {
    // The page source is what the drag reads its records from, so the test first makes sure that
    // the listing has one and that it covers the whole folder.
    ASSERT_NE(snapshot.pageSource, nullptr);
    ASSERT_EQ(snapshot.pageSource->count(), folderRows);
    select(table(), 5, 9);
    // Adds to the selection and does not replace it. Row 20,000 is far from the rows on screen, so
    // its record has to come from the page source.
    table().selectionModel()->select(
        QItemSelection(table().model()->index(20'000, 0), table().model()->index(20'000, 0)),
        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    ASSERT_TRUE(main.runUntil([&] { return !views->pagedPresentation().selectionResolving(); }));
    const std::set<std::int64_t> chosen{5, 6, 7, 8, 9, 20'000};
    ASSERT_EQ(selectedRows(table()), chosen);

    pressAndDrag(table(), 6);
    // The records are still loading here: the drag has been prepared but the starter has not been
    // called.
    EXPECT_TRUE(views->drops().pagedDrag().pending());
    // The click the drag took over goes on as no selection: further moves select nothing.
    send(*table().viewport(), QEvent::MouseMove, dragOrigin + QPoint(20, 200), Qt::NoButton,
         Qt::LeftButton);
    EXPECT_EQ(selectedRows(table()), chosen);
    settleDrag();

    ASSERT_EQ(started.size(), 1u);
    const auto& drag = started.front();
    EXPECT_EQ(drag.view, &table());
    // The starter still gets a move event, although the one that began the drag ended with its
    // delivery.
    EXPECT_EQ(drag.eventType, QEvent::MouseMove);
    // The paths come in listing order, whichever row was pressed; here it was row 6.
    EXPECT_EQ(draggedPaths(drag),
              (std::vector<std::string>{rowPath(5), rowPath(6), rowPath(7), rowPath(8), rowPath(9),
                                        rowPath(20'000)}));
    for (const auto& item : drag.items) {
        EXPECT_EQ(item.symbol, std::optional<std::string>("doc"));
        EXPECT_EQ(item.frame.size(), QSize(32, 32));
        // The items share one frame, so their images lie on top of each other.
        EXPECT_EQ(item.frame, drag.items.front().frame);
        EXPECT_FALSE(item.writer.metadata.isEmpty());
    }
    // Copy, move and link inside the application, copy only outside it.
    EXPECT_EQ(drag.source->sourceOperationMask(true),
              Qt::CopyAction | Qt::MoveAction | Qt::LinkAction);
    EXPECT_EQ(drag.source->sourceOperationMask(false), Qt::DropActions(Qt::CopyAction));

    // The session begins with the drag's data: the paths read back bind to the identities
    // the worker listed.
    std::vector<FileDragItem> writers;
    for (const auto& item : drag.items)
        writers.push_back(item.writer);
    const auto data = fileDragData(writers);
    ASSERT_TRUE(data->hasFormat(fileMetadataMimeType));
    // Before this call the source knows what it wrote; now it compares that with what the data
    // really holds and fixes the identities.
    drag.source->willBegin(*data);
    auto& bookkeeping = drag.source->fileDragSelection();
    ASSERT_TRUE(bookkeeping.identities());
    EXPECT_EQ(bookkeeping.identities()->size(), 6u);
    // The same data object and the same paths give back the full set of identities, one for each
    // of the six files.
    EXPECT_EQ(bookkeeping.bindings(*data, draggedPaths(drag)), *bookkeeping.identities());
    ASSERT_TRUE(bookkeeping.parentIdentities());
    // Keyed by the folder's path. The six files lie in one folder, so its entry serves them all.
    EXPECT_TRUE(bookkeeping.parentIdentities()->contains(bigFolder().string()));
    EXPECT_EQ(bookkeeping.sourceEntries().size(), 6u);

    // The end of the session tells the window once.
    drag.source->finish();
    drag.source->finish();
    EXPECT_EQ(receiver->dragsEnded, 1);
    // Ending the session drops the identities, so the data and paths that were bound a moment ago
    // are now refused with an exception.
    EXPECT_FALSE(bookkeeping.identities());
    EXPECT_THROW(bookkeeping.bindings(*data, draggedPaths(drag)), ServiceError);

    // The release of the taken click leaves the selection as it was.
    release(table());
    EXPECT_EQ(selectedRows(table()), chosen);
    EXPECT_TRUE(errors.empty());
}

// In the outline the drag carries its paged rows and the loaded children of opened folders,
// as its selection does, but nothing inside a folder that is dragged itself.
TEST_F(PagedDragTest, AnOutlineDragCarriesRowsAndOpenedChildrenButNotWhatADraggedFolderHolds) {
    // Takes the place of the big folder that the constructor put on show.
    showFolder(mixedFolder());
    views->setOutlineWorkers(std::make_shared<ClientMetadataWorker>(client), background.executor());
    views->setExpandable(true);
    ASSERT_TRUE(views->expandableList());
    auto& list = *views->expandableList();
    FileOutline& outline = *list.outline();
    const auto path = [](const std::string& name) { return (mixedFolder() / name).string(); };
    // A node can be known to the list without being one of its rows. Both checks are made, so the
    // lambda gives an invalid index until the row exists and can be polled while pages and
    // children load.
    const auto at = [&](const std::string& name) {
        const auto node = list.node(path(name));
        return node && list.hasRow(*node) ? list.model()->indexOf(node.get()) : QModelIndex();
    };
    ASSERT_TRUE(main.runUntil([&] { return at("docs").isValid() && at("pics").isValid(); }));
    outline.expand(at("docs"));
    outline.expand(at("pics"));
    // The empty task list and queue mean that no child listing is still on its way, so no late
    // rows move the outline under the selection.
    ASSERT_TRUE(main.runUntil([&] {
        return at("docs/d1.txt").isValid() && at("pics/p1.png").isValid() &&
               list.children().tasks.empty() && list.children().queue.empty();
    }));
    // The folder "docs", one of its files, a file of "pics" and a file row of the listing.
    const std::string file = rowName(3);
    // Each step adds to the selection. It ends with "docs" and a file inside it both selected, the
    // case the drag has to thin out.
    for (const auto& name :
         {std::string("docs"), std::string("docs/d1.txt"), std::string("pics/p1.png"), file})
        outline.selectionModel()->select(at(name),
                                         QItemSelectionModel::Select | QItemSelectionModel::Rows);
    ASSERT_TRUE(main.runUntil([&] { return !views->pagedPresentation().selectionResolving(); }));
    const std::set<std::string> chosen{path("docs"), path("docs/d1.txt"), path("pics/p1.png"),
                                       path(file)};
    EXPECT_EQ(views->selection().selectedPaths(), chosen);

    // The press is sent by hand because pressAndDrag takes a row number at the top level, and with
    // folders open this row is found by its path.
    pressed = true;
    const QPoint from = outline.visualRect(at(file)).center();
    send(*outline.viewport(), QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    for (const int step : {4, 24, 48})
        send(*outline.viewport(), QEvent::MouseMove, from + QPoint(step, step / 2), Qt::NoButton,
             Qt::LeftButton);
    ASSERT_TRUE(views->drops().pagedDrag().pending());
    settleDrag();
    ASSERT_EQ(started.size(), 1u);
    const auto& drag = started.front();
    EXPECT_EQ(drag.view, &outline);
    const auto dragged = draggedPaths(drag);
    // "docs/d1.txt" is left out because "docs" itself is dragged and brings it along.
    // "pics/p1.png" stays, since "pics" is open but not selected.
    EXPECT_EQ(std::set<std::string>(dragged.begin(), dragged.end()),
              (std::set<std::string>{path("docs"), path("pics/p1.png"), path(file)}));
    // The set above would hide a path that was dragged twice; the count does not.
    EXPECT_EQ(dragged.size(), 3u);
    // The taken click's release leaves the selection, and opens nothing.
    pressed = false;
    send(*outline.viewport(), QEvent::MouseButtonRelease, from + QPoint(60, 30), Qt::LeftButton,
         Qt::NoButton);
    EXPECT_EQ(views->selection().selectedPaths(), chosen);
    EXPECT_TRUE(errors.empty());
}

TEST_F(PagedDragTest, AGridDragOfManyItemsYieldsAndImagesOnlyTheFirst) {
    // Switching to the grid shows the same listing in another widget, whose items may have to load
    // first.
    views->configure(ViewMode::grid, 32, {"name"});
    ASSERT_TRUE(main.runUntil([&] { return views->residentItem(0).has_value(); }));
    select(grid(), 0, 299);
    pressAndDrag(grid(), 3);
    // One more move while the records load: it must neither start a rubber band nor shrink the
    // selection of 300.
    send(*grid().viewport(), QEvent::MouseMove, dragOrigin + QPoint(150, 150), Qt::NoButton,
         Qt::LeftButton);
    EXPECT_EQ(selectedRows(grid()).size(), 300u);
    settleDrag();
    ASSERT_EQ(started.size(), 1u);
    const auto& drag = started.front();
    EXPECT_EQ(drag.view, &grid());
    ASSERT_EQ(drag.items.size(), 300u);
    EXPECT_EQ(draggedPaths(drag).back(), rowPath(299));
    // Items 0 to 31 are the ones with an image, so 31 is the last to have a symbol and 32 the
    // first without. The drag still carries the other items, as the count of 300 shows.
    EXPECT_EQ(drag.items[31].symbol, std::optional<std::string>("doc"));
    EXPECT_FALSE(drag.items[32].symbol);
    EXPECT_FALSE(drag.items.back().symbol);
    release(grid());
    EXPECT_EQ(selectedRows(grid()).size(), 300u);
}

// Each case makes one change between the press and the arrival of the records. The drag must then
// be dropped without a word: no start and no error.
TEST_F(PagedDragTest, ADragWhoseContextChangesBeforeItsRecordsArriveNeverStarts) {
    struct Case {
        const char* name;
        std::function<void()> change;
        std::function<void()> undo;
    };
    // The last case makes the views a child of this window. Its undo has to give them back to the
    // host before the test ends, since a widget deletes its children.
    QWidget otherWindow;
    const std::vector<Case> cases{
        {"the button is released", [&] { release(table()); }, [] {}},
        {"the button is up without a release", [&] { pressed = false; }, [] {}},
        {"the selection changes", [&] { select(table(), 40, 41); }, [] {}},
        {"the sort order changes",
         [&] {
             views->setListOptions(FileSortOrder{SortKey::size, false}, false);
         },
         [&] { views->setListOptions(sort, false); }},
        {"hidden files are shown", [&] { views->setListOptions(sort, true); },
         [&] { views->setListOptions(sort, false); }},
        {"the view mode changes", [&] { views->configure(ViewMode::grid, 16, {"name"}); },
         [&] {
             views->configure(ViewMode::list, 16, {"name", "size"});
         }},
        {"the list becomes expandable", [&] { views->setExpandable(true); },
         [&] { views->setExpandable(false); }},
        {"the window cancels its loading", [&] { views->drops().cancelPagedDrag(); }, [] {}},
        {"the view moves to another window",
         [&] {
             // Qt hides a widget when its parent changes, so it has to be shown again, here and in
             // the undo.
             views->setParent(&otherWindow);
             otherWindow.show();
             views->show();
         },
         [&] {
             views->setParent(&host);
             views->show();
         }},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        // Selected anew on each round, because the case before may have left another selection.
        select(table(), 5, 7);
        pressAndDrag(table(), 5);
        // Checked before the change, so that an empty list of started drags cannot come from a
        // drag that was never prepared.
        ASSERT_TRUE(views->drops().pagedDrag().pending());
        each.change();
        settleDrag();
        EXPECT_TRUE(started.empty());
        EXPECT_TRUE(errors.empty());
        // Two cases already have the button up by now. The others get their release here, so the
        // next press starts from a clean state.
        if (pressed)
            release(table());
        each.undo();
    }
    // The same gesture with nothing changed does start.
    select(table(), 5, 7);
    pressAndDrag(table(), 5);
    settleDrag();
    // The list was empty until now, so this one entry also shows that the undo steps brought the
    // views back to a state in which drags work.
    EXPECT_EQ(started.size(), 1u);
}

TEST_F(PagedDragTest, RefusedPreparationsAndStartsLeaveNoDrag) {
    select(table(), 10, 12);
    const QPoint at = table().visualRect(table().model()->index(10, 0)).center();
    // These events are built but not sent; they are passed straight to the preparation, which lets
    // the test try an event that the view itself would not pass on.
    auto move =
        mouseEvent(*table().viewport(), QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
    const auto right = mouseEvent(*table().viewport(), QEvent::MouseButtonPress, at,
                                  Qt::RightButton, Qt::RightButton);
    const std::set<std::int64_t> rows{10, 11, 12};
    auto& drag = views->drops().pagedDrag();

    // Each answers that the native drag is refused, and prepares nothing.
    pressed = true;
    EXPECT_TRUE(prepareTableDrag(rows, nullptr));
    EXPECT_TRUE(prepareTableDrag(rows, &right));
    pressed = false;
    // The event claims that the left button is held, but the flag says it is up, and the flag
    // decides.
    EXPECT_TRUE(prepareTableDrag(rows, &move));
    EXPECT_FALSE(drag.pending());

    // A second drag event while the records load is ignored.
    pressed = true;
    EXPECT_TRUE(prepareTableDrag(rows, &move));
    const Uuid request = drag.requestID();
    EXPECT_TRUE(prepareTableDrag(rows, &move));
    // An unchanged id shows that the second call did not replace the load already under way, which
    // is also why a single drag starts.
    EXPECT_EQ(drag.requestID(), request);
    settleDrag();
    EXPECT_EQ(started.size(), 1u);

    // A failed load is reported once while the drag is current, and dropped once the button
    // is up.
    drag.setLoader([](PagedFileSelection, bool) -> Awaitable<std::vector<FileDragRecord>> {
        throw ServiceError("Listing snapshot is closed.");
        // Never reached, but a coroutine needs one such statement. Without it the lambda would
        // throw when called and not when awaited.
        co_return std::vector<FileDragRecord>{};
    });
    EXPECT_TRUE(prepareTableDrag(rows, &move));
    settleDrag();
    EXPECT_EQ(errors, std::vector<std::string>{"Listing snapshot is closed."});
    EXPECT_TRUE(prepareTableDrag(rows, &move));
    // The button goes up before the loader's error is handled, so the drag is no longer current
    // and the count of errors stays at one.
    pressed = false;
    settleDrag();
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(started.size(), 1u);

    // The default start: refused while another paged drag runs and without items; otherwise
    // the drag runs, and its end frees the application's one slot and tells the window.
    std::vector<PagedDragItem> items{
        {fileDragWriter(FileDragRecord(*views->residentItem(10))), QRect(0, 0, 32, 32), "doc"}};
    // Takes the application's one slot for paged drags, so the start below is refused although its
    // items are fine.
    PagedDragSource other(FileViews::localFileDragMask, {});
    other.activate();
    auto source = std::make_shared<PagedDragSource>(FileViews::localFileDragMask, receiver);
    EXPECT_FALSE(PagedFileDrag::defaultStarter(table(), move, items, source));
    other.finish();
    EXPECT_EQ(PagedDragSource::active(), nullptr);
    EXPECT_FALSE(PagedFileDrag::defaultStarter(table(), move, {}, source));
    ASSERT_TRUE(PagedFileDrag::defaultStarter(table(), move, items, source));
    EXPECT_EQ(PagedDragSource::active(), source.get());
    // The drag has to end within the main loop, and its end is what clears the slot and tells the
    // receiver.
    ASSERT_TRUE(main.runUntil([&] { return source->finished(); }));
    EXPECT_EQ(PagedDragSource::active(), nullptr);
    EXPECT_EQ(receiver->dragsEnded, 1);

    // A resident listing keeps the native drag.
    auto small = std::make_shared<ListingStore>(background.executor(), std::nullopt, std::nullopt,
                                                std::nullopt, 1 << 20, clock);
    // This store has no paging limit, and the single item is taken as the complete listing, so the
    // snapshot is a resident one.
    const auto resident =
        asio::co_spawn(background.executor(),
                       small->ingest({*views->residentItem(1)}, sort, false, true),
                       asio::use_future)
            .get();
    ASSERT_TRUE(resident);
    views->update(*resident, {});
    ASSERT_TRUE(main.runUntil([&] { return !views->isPaged(); }));
    // The button flag is still up here. On the paged listing that gave true, so being resident is
    // decided first, and the drag is left to Qt.
    EXPECT_FALSE(prepareTableDrag({0}, &move));
    EXPECT_FALSE(drag.pending());
}

// The bookkeeping of a drag against the data it wrote.
TEST(FileDragSelectionTest, BindsOnlyWhenTheDataHoldsExactlyTheWrittenRecords) {
    const auto record = [](const std::string& name, const std::string& identity) {
        FileDragRecord made;
        made.path = "/srv/drag/" + name;
        made.entryIdentity = identity;
        made.parentIdentity = "1:10:16384";
        made.device = 1;
        return made;
    };
    // The data is written with the identity "1:99:32768", which none of the remembered records
    // below has. An identity read from the data and not from the records would therefore show up.
    const auto dataOf = [&record](const std::vector<std::string>& names) {
        std::vector<FileDragItem> items;
        for (const auto& name : names)
            items.push_back(fileDragWriter(record(name, "1:99:32768")));
        return fileDragData(items);
    };
    struct Case {
        const char* name;
        std::vector<std::string> read;
        bool binds;
    };
    const std::vector<Case> cases{
        {"the written paths", {"a", "b"}, true},
        {"the written paths in another order", {"b", "a"}, true},
        {"a path that was not written", {"a", "b", "c"}, false},
        {"a written path missing", {"a"}, false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        // A new object for each case, since beginning a session uses up the pending records.
        FileDragSelection selection;
        selection.writer(record("a", "1:20:32768"));
        selection.writer(record("b", "1:21:32768"));
        // The same path again keeps the later record.
        selection.writer(record("a", "1:22:32768"));
        EXPECT_EQ(selection.pending().size(), 2u);
        const auto data = dataOf(each.read);
        selection.begin(*data);
        // The pending records are gone in either case, so a drag that does not bind leaves nothing
        // for the next one.
        EXPECT_TRUE(selection.pending().empty());
        EXPECT_EQ(selection.identities().has_value(), each.binds);
        std::vector<std::string> read;
        for (const auto& name : each.read)
            read.push_back("/srv/drag/" + name);
        // The paths follow the order in the data and are there even when nothing binds.
        EXPECT_EQ(selection.paths(), read);
        if (!each.binds) {
            EXPECT_THROW(selection.bindings(*data, read), ServiceError);
            continue;
        }
        // Of the two records written for "a" the later one, 22, counts; neither 20 nor the 99 in
        // the data may appear.
        EXPECT_EQ(selection.bindings(*data, read).at("/srv/drag/a"), "1:22:32768");
        // Another order than the read-back one, or other data, no longer binds.
        EXPECT_THROW(selection.bindings(*data, {read.rbegin(), read.rend()}), ServiceError);
        // Made from the same names in the same order, so equal contents are not enough: the
        // binding belongs to the data the session began with.
        const auto other = dataOf(each.read);
        EXPECT_THROW(selection.bindings(*other, read), ServiceError);
    }

    // More than the remembered records: every item is written, nothing binds.
    FileDragSelection many;
    std::vector<FileDragItem> items;
    // The loop includes the limit itself, so it writes one record more than can be remembered.
    // That one is not kept, but its item still goes into the data, which is why the URLs outnumber
    // the pending records by one.
    for (std::size_t n = 0; n <= FileDragSelection::recordLimit; ++n)
        items.push_back(many.writer(record(std::to_string(n), "1:99:32768")));
    EXPECT_EQ(many.pending().size(), FileDragSelection::recordLimit);
    const auto data = fileDragData(items);
    EXPECT_EQ(data->urls().size(), qsizetype(FileDragSelection::recordLimit + 1));
    many.begin(*data);
    // Unlike the cases above that fail to bind, not even the paths are kept, as the records no
    // longer cover what was written.
    EXPECT_TRUE(many.paths().empty());
    EXPECT_FALSE(many.identities());
}

} // namespace
} // namespace ferrowin::testing
