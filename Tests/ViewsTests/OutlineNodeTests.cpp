// The outline's parts without a worker: nodes and their builder, the item model's exact row
// changes, the outline's keys and single-click opening, and the rules of the list's state that
// need no listing: selection inside opened folders and details-only patches.

#include "OutlineFixture.hpp"
#include "RecordingViewActions.hpp"

#include "Model/Localization.hpp"

#include <QHeaderView>
#include <QSignalSpy>
#include <QTest>

namespace ferrowin::testing {

// The initializer exists for the call alone: it registers the environment during static
// initialization, so it is in place before the test program runs its tests. GoogleTest takes
// ownership of the object, so nothing here deletes it.
[[maybe_unused]] const auto* const outlineEnvironment =
    ::testing::AddGlobalTestEnvironment(new OutlineApplicationEnvironment);

namespace {

// Path, size and the folder flag vary; the other arguments are constant. Two calls with equal
// arguments therefore describe the same item, which the node reuse test relies on when it lists
// "/f/a" with size 1 twice.
FileItem outlineFile(const std::string& path, std::int64_t size = 0, bool folder = false) {
    return FileItem::make(path, folder, false, false, size, 0, 0, 0, 0, 0, 0644,
                          folder ? "Folder" : "File");
}

// A node without an item reports an empty path, not a missing one, so callers tell the kinds apart
// by the message. A node that holds an item has no message.
TEST(FileNodeTest, EachKindReportsItsPathAndMessage) {
    const FileNode file(outlineFile("/a/file"));
    EXPECT_EQ(file.path(), "/a/file");
    EXPECT_FALSE(file.message());

    const auto message = FileNode::message("Cannot read");
    EXPECT_EQ(message->path(), "");
    EXPECT_EQ(message->message(), "Cannot read");

    const auto placeholder = FileNode::paged(7, "Loading…");
    EXPECT_EQ(placeholder->path(), "");
    EXPECT_EQ(placeholder->message(), "Loading…");
    placeholder->setPagedMetadata(outlineFile("/a/seven"));
    EXPECT_EQ(placeholder->path(), "/a/seven");
    EXPECT_FALSE(placeholder->message());
    // Taking the item away brings the loading text back, so the placeholder has to keep its text
    // while an item covers it.
    placeholder->setPagedMetadata(std::nullopt);
    EXPECT_EQ(placeholder->path(), "");
    EXPECT_EQ(placeholder->message(), "Loading…");

    // Only placeholders take paged items; every node takes fresher details.
    FileNode row(outlineFile("/a/row", 1));
    // The sizes 1, 2 and 3 show which call took effect: the paged item with size 2 is ignored,
    // while the update to 3 is taken.
    row.setPagedMetadata(outlineFile("/a/row", 2));
    EXPECT_EQ(row.item()->fields().size, 1);
    row.updateMetadata(outlineFile("/a/row", 3));
    EXPECT_EQ(row.item()->fields().size, 3);
}

class OutlineBuilderTest : public ::testing::Test {
protected:
    OutlineMainLoop main;
    BackgroundThreads background;
    // Declared after the threads because its initializer takes their executor; members are built
    // in this order and destroyed in the reverse one.
    OutlineNodeBuilder builder{background.executor()};

    // Runs a build in a task, in one already cancelled when asked; what it built, and whether
    // it failed.
    std::pair<std::optional<PreparedOutlineNodes>, bool>
    build(std::function<Awaitable<PreparedOutlineNodes>()> call, bool cancelFirst = false) {
        std::optional<PreparedOutlineNodes> result;
        bool failed = false;
        bool done = false;
        Task task = Task::start(main.executor(), [&]() -> Awaitable<void> {
            if (cancelFirst) {
                // The cancellation reaches the task through its executor: wait for it.
                co_await asio::this_coro::throw_if_cancelled(false);
                // With throwing switched off, the awaits in this loop return normally even after
                // the cancellation, so the task can watch for it. Posting to its own executor on
                // each turn gives the main loop a chance to deliver it.
                for (;;) {
                    const bool cancelled = co_await cancellationRequested();
                    if (cancelled)
                        break;
                    co_await asio::post(co_await asio::this_coro::executor, use_awaitable);
                }
                // Throwing is back on before the build is awaited, so the cancellation now shows
                // up as an exception inside the try block and not as an end of the task before it.
                co_await asio::this_coro::throw_if_cancelled(true);
            }
            // Catching everything lets the task reach the line that sets done; otherwise runUntil
            // would wait for a flag that no one sets. The result is assigned after a successful
            // await, so it stays empty when the build throws.
            try {
                auto built = co_await call();
                result = std::move(built);
            } catch (...) {
                failed = true;
            }
            done = true;
        });
        if (cancelFirst)
            task.cancel();
        EXPECT_TRUE(main.runUntil([&] { return done; }));
        // The two values are returned separately so that a test can check that a failed build left
        // no nodes behind.
        return {std::move(result), failed};
    }
};

// The nodes are compared as pointers: equal means the very same node object was taken over, not
// one with equal contents.
TEST_F(OutlineBuilderTest, KeepsTheNodesOfUnchangedItemsOnly) {
    const ListingRows first{outlineFile("/f/a", 1), outlineFile("/f/b", 2), outlineFile("/f/c")};
    const auto [built, failed] = build([&] { return builder.prepare(first, {}); });
    ASSERT_TRUE(built);
    ASSERT_EQ(built->nodes.size(), 3u);

    auto complete = outlineFile("/f/c");
    // Path and size still match the first listing, so this flag is the one difference, and reuse
    // has to look at it too.
    complete.edit().metadataComplete = true;
    const ListingRows second{outlineFile("/f/a", 1), outlineFile("/f/b", 5), complete,
                             outlineFile("/f/d")};
    const auto [again, againFailed] = build([&] { return builder.prepare(second, built->index); });
    ASSERT_TRUE(again);
    EXPECT_EQ(again->nodes[0], built->nodes[0]); // unchanged
    EXPECT_NE(again->nodes[1], built->nodes[1]); // another size
    EXPECT_NE(again->nodes[2], built->nodes[2]); // details complete now
    // The new index also covers rows that were not in the old one, and it points to the same
    // object as the row does.
    EXPECT_EQ(again->index.at("/f/d"), again->nodes[3]);

    // Without a reuse index every node is new.
    const auto [fresh, freshFailed] = build([&] { return builder.prepare(first, {}); });
    // The rows are the same as in the first build, so the new node comes from the empty index and
    // not from a changed item.
    EXPECT_NE(fresh->nodes[0], built->nodes[0]);
}

TEST_F(OutlineBuilderTest, TwoRowsOfOnePathStayAndTheIndexKeepsTheLater) {
    const ListingRows rows{outlineFile("/f/a", 1), outlineFile("/f/a", 2)};
    const auto [built, failed] = build([&] { return builder.prepare(rows, {}); });
    // Both rows get a node, so positions in the node list still match positions in the listing,
    // while the index has room for one node per path. Its size, 1 here against 2 rows, is no row
    // count.
    ASSERT_EQ(built->nodes.size(), 2u);
    EXPECT_EQ(built->index.size(), 1u);
    EXPECT_EQ(built->index.at("/f/a"), built->nodes[1]);
}

// The build without rows is among the cases because it has no row at which to notice the
// cancellation, and it must fail all the same.
TEST_F(OutlineBuilderTest, ACancelledTaskGetsNoResult) {
    std::vector<FileItem> many;
    for (int i = 0; i < 2000; ++i)
        many.push_back(outlineFile("/f/" + std::to_string(i)));
    const ListingRows rows(std::move(many));
    struct Case {
        const char* what;
        std::function<Awaitable<PreparedOutlineNodes>()> call;
        bool fails;
    } cases[] = {
        {"rows", [&] { return builder.prepare(rows, {}); }, true},
        {"no rows", [&] { return builder.prepare(ListingRows(), {}); }, true},
        {"placeholders", [&] { return builder.preparePaged(2000, "Loading…"); }, true},
    };
    for (const auto& each : cases) {
        // Passing true makes the task see its cancellation before the call begins. Failure and a
        // result exclude each other, so both are checked.
        const auto [built, failed] = build(each.call, true);
        EXPECT_EQ(failed, each.fails) << each.what;
        EXPECT_EQ(built.has_value(), !each.fails) << each.what;
    }
    // The same kind of build without a cancellation: three placeholders numbered from 0, so the
    // last is root row 2. The index stays empty, as placeholders have no path yet to be found by.
    const auto [paged, failed] = build([&] { return builder.preparePaged(3, "Loading…"); });
    ASSERT_EQ(paged->nodes.size(), 3u);
    EXPECT_EQ(paged->nodes[2]->rootRow(), 2);
    EXPECT_TRUE(paged->index.empty());
}

// A source the test edits, and the model over it.
class OutlineModelTest : public ::testing::Test {
protected:
    void SetUp() override { outlineApplication(); }

    // The rows below each parent, with nullptr standing for the root. Tests change this map first
    // and then call sync, which is when the model reports the difference. It is declared before
    // the model, whose source reads it.
    std::map<const FileNode*, std::vector<FileNodePtr>> levels;
    OutlineModel model{OutlineModel::Source{
        [this](const FileNode* parent) -> const std::vector<FileNodePtr>& {
            // The source returns a reference, so a parent without an entry needs a list that
            // outlives the call. The lookup uses find, since operator[] would add an empty level
            // for each parent asked about.
            static const std::vector<FileNodePtr> noRows;
            const auto found = levels.find(parent);
            return found == levels.end() ? noRows : found->second;
        },
        [](const FileNode& node) { return node.item() && node.item()->isNavigable(); },
        {},
        {}}};

    // Each call makes a new node, so a test must keep the pointer to list the same row again; a
    // second call with the same name gives a different row.
    static FileNodePtr fileNode(const std::string& name, bool folder = false) {
        return std::make_shared<FileNode>(outlineFile("/r/" + name, 0, folder));
    }
    // Reads the rows back through the model's own indexes and display text, as a view would, and
    // not from the levels map.
    std::vector<std::string> names(const QModelIndex& parent = {}) const {
        std::vector<std::string> result;
        for (int row = 0; row < model.rowCount(parent); ++row)
            result.push_back(model.index(row, 0, parent).data().toString().toStdString());
        return result;
    }
};

TEST_F(OutlineModelTest, TurnsEachChangeIntoExactRowChanges) {
    const auto a = fileNode("a", true), b = fileNode("b"), c = fileNode("c"), d = fileNode("d");
    const auto child = fileNode("a-child");
    levels[nullptr] = {a, b, c};
    levels[a.get()] = {child};
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    // A new order is reported as a layout change, so this spy counts reorderings, not single moved
    // rows.
    QSignalSpy moved(&model, &QAbstractItemModel::layoutChanged);
    model.sync(nullptr);
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(names(model.indexOf(a.get())), std::vector<std::string>{"a-child"});
    // The spies were attached before the first sync. One signal covers the three root rows
    // together, and the child of "a" can be read without an insertion signal of its own.
    EXPECT_EQ(inserted.count(), 1);

    QTreeView view;
    view.setModel(&model);
    view.expand(model.indexOf(a.get()));
    // A persistent index has to follow its row, so it shows whether the model carries such indexes
    // along when the order changes.
    const QPersistentModelIndex kept = model.indexOf(c.get());

    // b leaves, d arrives in the middle, then the rows turn around.
    levels[nullptr] = {a, d, c};
    // Row 1 goes and another row 1 comes: one removal and one insertion. The insertion count
    // reaches 2 because it includes the first fill.
    model.sync(nullptr);
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "d", "c"}));
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(inserted.count(), 2);
    EXPECT_EQ(moved.count(), 0);
    // The same three nodes in another order, so nothing is inserted or removed and a single layout
    // change is expected.
    levels[nullptr] = {c, d, a};
    model.sync(nullptr);
    EXPECT_EQ(names(), (std::vector<std::string>{"c", "d", "a"}));
    EXPECT_EQ(moved.count(), 1);
    // "c" was at row 2 when the index was taken, stayed there when "d" replaced "b", and is now
    // first.
    EXPECT_EQ(kept.row(), 0);
    // The moved folder stays open with its row.
    EXPECT_TRUE(view.isExpanded(model.indexOf(a.get())));
    // A reset would make the view forget which folders are open, so no step may use one.
    EXPECT_EQ(resets.count(), 0);

    // A stale question gets no index.
    EXPECT_FALSE(model.index(10, 0).isValid());
    // The test's own pointer keeps "b" alive, but it left the rows, and the model must not answer
    // with the row it used to have.
    EXPECT_FALSE(model.indexOf(b.get()).isValid());
}

// Sixty rows gain a new one after each odd row, thirty in all. Reporting them one by one would
// take thirty insertions; the model is expected to send one removal and one insertion instead, and
// still no reset.
TEST_F(OutlineModelTest, ManyScatteredChangesReplaceTheRowsFromTheFirstDifference) {
    std::vector<FileNodePtr> before, after;
    for (int i = 0; i < 60; ++i) {
        before.push_back(fileNode("k" + std::to_string(i)));
        after.push_back(before.back());
        if (i % 2)
            after.push_back(fileNode("n" + std::to_string(i)));
    }
    levels[nullptr] = before;
    model.sync(nullptr);
    // These spies are attached after the first fill, so they count the second sync alone.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    levels[nullptr] = after;
    model.sync(nullptr);
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(inserted.count(), 1);
    // The rows before the first new one stay.
    EXPECT_EQ(removed.at(0).at(1).toInt(), 2);
    ASSERT_EQ(model.rowCount(), int(after.size()));
    // The nodes are compared by identity, which also shows that the rows put back after the
    // removal are the original ones.
    for (std::size_t i = 0; i < after.size(); ++i)
        EXPECT_EQ(OutlineModel::nodeOf(model.index(int(i), 0)), after[i].get());
}

TEST_F(OutlineModelTest, MessageRowsShowTheirTextInTheNameColumnOnly) {
    const auto note = FileNode::message("Cannot read this folder");
    levels[nullptr] = {note};
    model.setColumns({"name", "size"}, {"Name", "Size"});
    model.sync(nullptr);
    EXPECT_EQ(model.index(0, 0).data().toString(), "Cannot read this folder");
    EXPECT_EQ(model.index(0, 1).data().toString(), "");
    // The tooltip is given in the other columns too, where the cell itself is empty.
    EXPECT_EQ(model.index(0, 1).data(Qt::ToolTipRole).toString(), "Cannot read this folder");
    // A message stands for no file, so it must not be able to enter the selection.
    EXPECT_FALSE(model.flags(model.index(0, 0)) & Qt::ItemIsSelectable);
}

// The file area's side of the outline's input: the gestures it is told, recorded with the
// window's.
class OutlineGestures final : public FileItemViewHost {
public:
    OutlineGestures(ExpandableList& list, std::shared_ptr<RecordingViewActions> actions)
        : list_(list), actions_(std::move(actions)) {}

    std::shared_ptr<FileViewActions> actions() const override { return actions_; }
    std::optional<FileItem> itemAt(const QModelIndex& index) const override {
        return list_.listItem(index);
    }
    void cancelPendingDrag() override {}
    // The drag and drop methods of this host refuse or do nothing, so the recorded calls come from
    // keys and clicks.
    bool preparePagedDrag(const QMouseEvent*) override { return false; }
    void dragSelection() override {}
    Qt::DropAction validateDrop(const QMimeData&, const QModelIndex&) override {
        return Qt::IgnoreAction;
    }
    bool acceptDrop(const QMimeData&, const QModelIndex&, Qt::DropAction&) override {
        return false;
    }
    void dragExited() override {}
    void clickedSelectedName(const QModelIndex&) override {}
    void cancelNameClick() override {}
    // This answer alone does not make a click open a row: the outline's own setSingleClick must be
    // on as well, as the first click of the single-click test shows.
    bool opensOnSingleClick() const override { return true; }
    void clickSelected(const std::string& path) override {
        // Goes into the same list as the window's actions, so a test can check the order of
        // selecting and opening.
        actions_->calls.push_back("selected " + path);
    }

private:
    ExpandableList& list_;
    std::shared_ptr<RecordingViewActions> actions_;
};

// The outline over a list without a worker.
class OutlineViewTest : public ::testing::Test {
protected:
    OutlineMainLoop main;
    BackgroundThreads background;
    std::shared_ptr<ExpandableList> list;
    std::shared_ptr<RecordingViewActions> actions = std::make_shared<RecordingViewActions>();
    // Refers into the recorder above, so it must be declared after it. Clearing it clears what the
    // recorder holds.
    std::vector<std::string>& calls = actions->calls;
    std::shared_ptr<OutlineGestures> gestures;

    void SetUp() override {
        outlineApplication();
        ExpandableList::Services services;
        services.main = main.executor();
        services.background = background.executor();
        list = ExpandableList::create(std::move(services));
        list->setExpandable(true);
        // The rows need a real geometry, because the mouse tests aim at the centre of a row's
        // visible rectangle.
        list->outline()->resize(400, 300);
        list->outline()->show();
        actions->takesSearch = true;
        gestures = std::make_shared<OutlineGestures>(*list, actions);
        list->outline()->setHost(gestures);
        // The nodes are prepared asynchronously, so the fixture runs the main loop until the list
        // is done; before that there may be no rows 0 and 1 to click.
        list->prepareRootNodes(ListingRows{outlineFile("/r/a"), outlineFile("/r/b")});
        ASSERT_TRUE(main.runUntil([&] { return !list->rendering(); }));
    }
    // The outline goes first, while the list, its host and the executors are still alive; the
    // fixture's members are destroyed after this.
    void TearDown() override { delete list->outline(); }
    QPoint centre(int row) const {
        return list->outline()->visualRect(list->model()->index(row, 0)).center();
    }
};

// Return and the keypad's Enter are different keys in Qt, so both are listed. Comparing the whole
// list shows that a key causes exactly one call.
TEST_F(OutlineViewTest, KeysOpenPreviewRenameOrSearch) {
    const struct {
        Qt::Key key;
        const char* call;
    } keys[] = {{Qt::Key_Return, "open"},
                {Qt::Key_Enter, "open"},
                {Qt::Key_Space, "preview"},
                {Qt::Key_F2, "rename"},
                {Qt::Key_S, "search s"}};
    for (const auto& each : keys) {
        calls.clear();
        QTest::keyClick(list->outline(), each.key);
        EXPECT_EQ(calls, std::vector<std::string>{each.call});
    }
}

TEST_F(OutlineViewTest, ASingleClickOpensOnlyWhenAskedAndWithoutModifiers) {
    QTest::mouseClick(list->outline()->viewport(), Qt::LeftButton, {}, centre(1));
    EXPECT_EQ(calls, std::vector<std::string>{});

    list->outline()->setSingleClick(true);
    // The shift key makes the click extend the selection, so it must not open the row even with
    // single clicks on.
    QTest::mouseClick(list->outline()->viewport(), Qt::LeftButton, Qt::ShiftModifier, centre(0));
    EXPECT_EQ(calls, std::vector<std::string>{});
    QTest::mouseClick(list->outline()->viewport(), Qt::LeftButton, {}, centre(1));
    // The selection is reported before the opening, so the row to open is already known when
    // "open" arrives.
    EXPECT_EQ(calls, (std::vector<std::string>{"selected /r/b", "open"}));
    // A press whose release lands on another row does not open.
    calls.clear();
    QTest::mousePress(list->outline()->viewport(), Qt::LeftButton, {}, centre(0));
    QTest::mouseRelease(list->outline()->viewport(), Qt::LeftButton, {}, centre(1));
    EXPECT_EQ(calls, std::vector<std::string>{});
}

TEST_F(OutlineViewTest, ReportsColumnsTheUserMovesOnly) {
    list->model()->setColumns({"name", "size", "kind"}, {"Name", "Size", "Kind"});
    const auto host = std::make_shared<OutlineTestHost>(*list->outline());
    const auto& reported = host->movedColumns;
    list->setHost(host);
    // While this flag is set, a moved column counts as the list's own doing. The move still
    // happens: "kind" goes from position 2 to 1, giving name, kind, size.
    list->flags().updating = true;
    list->outline()->header()->moveSection(2, 1);
    EXPECT_TRUE(reported.empty());
    list->flags().updating = false;
    // Takes a logical index, so this hides "size" although "kind" now stands at position 1.
    list->outline()->header()->hideSection(1);
    // Takes visual positions, and hidden columns count: name, kind, size becomes kind, size, name.
    // The report leaves out the hidden "size", which gives kind, name.
    list->outline()->header()->moveSection(0, 2);
    EXPECT_EQ(reported, (std::vector<std::vector<std::string>>{{"kind", "name"}}));
}

TEST(ExpandableListRulesTest, SelectionInsideOpenedFoldersNeedsEveryFolderOpen) {
    outlineApplication();
    OutlineMainLoop main;
    BackgroundThreads background;
    ExpandableList::Services services;
    services.main = main.executor();
    services.background = background.executor();
    auto list = ExpandableList::create(std::move(services));
    list->setExpandable(true);
    ListingSnapshot roots;
    roots.items = ListingRows{outlineFile("/r/dir", 0, true), outlineFile("/r/file")};
    // Built from the items just assigned, so the index and the rows agree on positions.
    roots.index = ListingIndex(roots.items);
    // "/r/file" is named as open on purpose, so the refusal below it rests on the row's kind and
    // not on a missing entry.
    list->setListContext({"/r/dir", "/r/dir/sub", "/r/file"});
    const struct {
        const char* path;
        bool restorable;
    } cases[] = {
        {"/r/dir/x", true},         // its folder is an open row
        {"/r/dir/sub/x", true},     // through an open folder inside it
        {"/r/dir/closed/x", false}, // an intermediate folder is not open
        {"/r/file/x", false},       // the row is no folder
        {"/elsewhere/x", false},    // the walk reaches "/"
    };
    for (const auto& each : cases)
        EXPECT_EQ(list->canRestoreExpandedSelection(each.path, roots), each.restorable)
            << each.path;
    list->setExpandable(false);
    // The first path was accepted above; turning expansion off is the one change, and it is enough
    // to refuse it.
    EXPECT_FALSE(list->canRestoreExpandedSelection("/r/dir/x", roots));
    delete list->outline();
}

TEST(ExpandableListRulesTest, DetailsOnlySnapshotsPatchTheNodesInPlace) {
    const std::vector<FileNodePtr> nodes{std::make_shared<FileNode>(outlineFile("/r/a")),
                                         std::make_shared<FileNode>(outlineFile("/r/b"))};
    ListingSnapshot shown;
    shown.id = Uuid::random();
    shown.items = ListingRows{outlineFile("/r/a"), outlineFile("/r/b")};
    // Makes a later snapshot that names the shown one as its predecessor and lists which rows
    // changed. Both are needed for a patch in place of a rebuild.
    const auto patch = [&](ListingRows items, std::vector<std::int64_t> changed) {
        ListingSnapshot next;
        next.id = Uuid::random();
        next.predecessor = shown.id;
        next.items = std::move(items);
        next.changedIndices = std::move(changed);
        return next;
    };
    // The snapshot is already the shown one, so there is nothing to patch and the nodes count as
    // up to date.
    EXPECT_TRUE(ExpandableList::updateListNodes(shown, shown.id, nodes));
    // Another kind at the same path, another path, another count, no predecessor: rebuilt.
    EXPECT_FALSE(ExpandableList::updateListNodes(
        patch(ListingRows{outlineFile("/r/a", 0, true), outlineFile("/r/b")}, {0}), shown.id,
        nodes));
    EXPECT_FALSE(ExpandableList::updateListNodes(
        patch(ListingRows{outlineFile("/r/z"), outlineFile("/r/b")}, {0}), shown.id, nodes));
    EXPECT_FALSE(ExpandableList::updateListNodes(patch(ListingRows{outlineFile("/r/a")}, {0}),
                                                 shown.id, nodes));
    // The items would fit, but the shown id is not the snapshot's predecessor, so the changed rows
    // describe a step from some other listing.
    EXPECT_FALSE(ExpandableList::updateListNodes(
        patch(ListingRows{outlineFile("/r/a", 9), outlineFile("/r/b")}, {0}), Uuid::random(),
        nodes));
    // The refused patch just before carried size 9 for this row, so the 0 shows that a refusal
    // leaves the nodes untouched.
    EXPECT_EQ(nodes[0]->item()->fields().size, 0);
    EXPECT_TRUE(ExpandableList::updateListNodes(
        patch(ListingRows{outlineFile("/r/a"), outlineFile("/r/b", 9)}, {1}), shown.id, nodes));
    // The new size is read through the old pointer: the node was updated, not replaced, so a view
    // that holds it keeps its row.
    EXPECT_EQ(nodes[1]->item()->fields().size, 9);
}

} // namespace
} // namespace ferrowin::testing
