// The file views with the expandable list joined: in list mode the outline shows the listing,
// opens folders through the bundle's real general worker, keeps them open across a new
// snapshot, selects rows inside them, and gives way to the plain table when switched off. Its
// columns and cells are the plain table's.

#include "OutlineFixture.hpp"
#include "RecordingViewActions.hpp"
#include "RecordingViewEvents.hpp"

#include "Listing/ListingStore.hpp"
#include "Views/FileItemText.hpp"
#include "Views/FileListHeaders.hpp"
#include "Views/FilePresentations.hpp"
#include "Views/FileRowsModel.hpp"
#include "Views/FileViews.hpp"

#include <QHeaderView>
#include <QStackedLayout>
#include <QTest>

namespace ferrowin::testing {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> everyListColumn() {
    std::vector<std::string> keys;
    for (const auto& column : listColumns())
        keys.emplace_back(column.key);
    return keys;
}

FileItem outlineViewsItem(const fs::path& path) {
    const bool folder = fs::is_directory(path);
    return FileItem::make(path.string(), folder, false, false, 0, 0, 0, 0, 0, 0,
                          folder ? 0755 : 0644, folder ? "Folder" : "File");
}

class FileViewsOutlineTest : public ::testing::Test {
protected:
    FileViewsOutlineTest() {
        outlineApplication();
        client = outlineWorkerClient(background.executor());
        thumbnails = finishedThumbnails(main, folder.path() / "attempts");
        store = std::make_shared<ListingStore>(background.executor(), std::nullopt, std::nullopt,
                                               root().string(), 1 << 20, clock);
        fs::create_directories(root() / "alpha");
        folder.write(root() / "alpha" / "a.txt", "x");
        folder.write(root() / "alpha" / "b.txt", "x");
        folder.write(root() / "note.txt", "x");

        views = std::make_unique<FileViews>(thumbnails, nullptr, main.executor(), clock);
        views->resize(700, 600);
        views->show();
        views->configure(ViewMode::list, 16, {"name", "size"});
        views->setListContext(Uuid::random(), Location::folder(root().string()), {});
        views->setListOptions(sort, false);
        views->setOutlineWorkers(std::make_shared<ClientMetadataWorker>(client),
                                 background.executor());
        views->setExpandable(true);
        show({"alpha", "note.txt"});
    }
    ~FileViewsOutlineTest() override {
        views.reset();
        main.runPending();
        asio::co_spawn(background.executor(), client->shutdown(), asio::use_future).get();
        main.runPending();
        client.reset();
        store.reset();
        background.join();
        main.runPending();
        reports.check();
    }

    fs::path root() const { return folder.path() / "shown"; }
    ExpandableList& list() const { return *views->expandableList(); }
    FileOutline& outline() const { return *list().outline(); }
    OutlineModel& model() const { return *list().model(); }
    QWidget* shownList() const { return views->findChild<QStackedLayout*>()->currentWidget(); }
    QHeaderView& tableHeader() const { return *views->widgets().table().horizontalHeader(); }
    FileRowsModel& tableModel() const {
        return *static_cast<FileRowsModel*>(views->widgets().table().model());
    }
    // What a row shows in a column, in the roles the lists draw with.
    static std::vector<QVariant> cell(const QModelIndex& row, int column) {
        const QModelIndex at = row.siblingAtColumn(column);
        return {at.data(Qt::DisplayRole), at.data(Qt::ToolTipRole), at.data(Qt::AccessibleTextRole),
                at.data(FileRowsModel::opacityRole)};
    }

    // The store's snapshot of these top-level names, shown and built.
    void show(const std::vector<std::string>& names, std::set<std::string> selection = {}) {
        std::vector<FileItem> items;
        for (const auto& name : names)
            items.push_back(outlineViewsItem(root() / name));
        auto snapshot =
            asio::co_spawn(background.executor(),
                           store->ingest(std::move(items), sort, false, true), asio::use_future)
                .get();
        ASSERT_TRUE(snapshot);
        last = *snapshot;
        views->update(*snapshot, std::move(selection));
        settle();
    }
    void settle() {
        ASSERT_TRUE(main.runUntil([&] {
            return !list().rendering() && list().children().tasks.empty() &&
                   list().children().queue.empty() && list().children().enrichment.empty();
        }));
    }
    QModelIndex at(const fs::path& path) const {
        const auto node = list().node(path.string());
        return node ? model().indexOf(node.get()) : QModelIndex();
    }
    std::vector<std::string> names(const QModelIndex& parent = {}) const {
        std::vector<std::string> shown;
        for (int row = 0; row < model().rowCount(parent); ++row)
            shown.push_back(model().index(row, 0, parent).data().toString().toStdString());
        return shown;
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
    std::unique_ptr<FileViews> views;
    ListingSnapshot last;
};

TEST_F(FileViewsOutlineTest, OpensFoldersKeepsThemAcrossSnapshotsAndSelectsTheirRows) {
    EXPECT_EQ(shownList(), &outline());
    EXPECT_EQ(names(), (std::vector<std::string>{"alpha", "note.txt"}));
    EXPECT_EQ(FileListHeaders::shownKeys(*outline().header()),
              (std::vector<std::string>{"name", "size"}));

    outline().expand(at(root() / "alpha"));
    settle();
    EXPECT_EQ(names(at(root() / "alpha")), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_TRUE(views->expandedPaths().contains((root() / "alpha").string()));

    // A new listing of the folder on show rebuilds the top level; the folder stays open.
    folder.write(root() / "zeta.txt", "x");
    show({"alpha", "note.txt", "zeta.txt"});
    EXPECT_EQ(names(), (std::vector<std::string>{"alpha", "note.txt", "zeta.txt"}));
    EXPECT_TRUE(outline().isExpanded(at(root() / "alpha")));
    EXPECT_EQ(names(at(root() / "alpha")), (std::vector<std::string>{"a.txt", "b.txt"}));

    // A path inside the opened folder is selected on its own row, and kept by the window.
    const std::string child = (root() / "alpha" / "b.txt").string();
    views->selection().selectPaths({child});
    const auto selected = outline().selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.front(), at(child));
    EXPECT_EQ(views->selection().selectedPaths(), std::set<std::string>{child});
    EXPECT_TRUE(views->canRestoreExpandedSelection(child, last));
    EXPECT_FALSE(views->canRestoreExpandedSelection((root() / "gone" / "x").string(), last));

    // The selection survives the next snapshot, once the folder's rows are in again.
    show({"alpha", "note.txt", "zeta.txt"}, {child});
    EXPECT_EQ(views->selection().selectedPaths(), std::set<std::string>{child});
}

TEST_F(FileViewsOutlineTest, SwitchingOffShowsThePlainTableAndOnReopensTheFolder) {
    outline().expand(at(root() / "alpha"));
    settle();

    views->setExpandable(false);
    EXPECT_EQ(shownList(), &views->widgets().table());
    auto* rows = static_cast<FileRowsModel*>(views->widgets().table().model());
    EXPECT_EQ(rows->count(), 2);
    // The folder is remembered, not shown.
    EXPECT_FALSE(views->canRestoreExpandedSelection((root() / "alpha" / "a.txt").string(), last));

    views->setExpandable(true);
    settle();
    EXPECT_EQ(shownList(), &outline());
    EXPECT_TRUE(outline().isExpanded(at(root() / "alpha")));
    EXPECT_EQ(names(at(root() / "alpha")), (std::vector<std::string>{"a.txt", "b.txt"}));

    // In the grid the outline is not on show.
    views->configure(ViewMode::grid, 64, {"name", "size"});
    EXPECT_EQ(shownList(), &views->widgets().grid());
}

TEST_F(FileViewsOutlineTest, RowsShowTheTableCellsInEveryColumnAlsoInOpenedFolders) {
    views->configure(ViewMode::list, 16, everyListColumn());
    outline().expand(at(root() / "alpha"));
    settle();
    const std::string cut = (root() / "note.txt").string();
    const std::string cutChild = (root() / "alpha" / "b.txt").string();
    views->setCutPaths({cut, cutChild});
    const auto& keys = model().columns();
    ASSERT_EQ(keys, everyListColumn());

    // The top level: what the outline shows is what the table shows for the same items.
    std::map<std::string, std::vector<std::vector<QVariant>>> outlined;
    for (const auto& name : {"alpha", "note.txt"})
        for (std::size_t column = 0; column < keys.size(); ++column)
            outlined[name].push_back(cell(at(root() / name), int(column)));
    EXPECT_EQ(outlined["alpha"][std::size_t(listColumnIndex("size"))][0].toString(), "\u2014");
    EXPECT_DOUBLE_EQ(outlined["note.txt"][0][3].toDouble(), FileViews::dimmedAlpha);
    views->setExpandable(false);
    for (const auto& name : {"alpha", "note.txt"}) {
        const auto row = views->rowForPath((root() / name).string());
        ASSERT_TRUE(row);
        for (std::size_t column = 0; column < keys.size(); ++column)
            EXPECT_EQ(cell(tableModel().index(int(*row), 0), int(column)), outlined[name][column])
                << name << " " << keys[column];
    }
    views->setExpandable(true);
    settle();

    // An opened folder's rows, listed by the worker, carry every column with the table's texts
    // and are dimmed when cut.
    const QModelIndex folder = at(root() / "alpha");
    ASSERT_EQ(model().rowCount(folder), 2);
    for (int row = 0; row < 2; ++row) {
        const QModelIndex child = model().index(row, 0, folder);
        const auto item = list().listItem(child);
        ASSERT_TRUE(item);
        for (std::size_t column = 0; column < keys.size(); ++column) {
            const auto shown = cell(child, int(column));
            const std::string text =
                FileViewText::text(*item, keys[column], views->preferences().detailedDates);
            // The Trash's own columns say nothing of an item elsewhere.
            EXPECT_EQ(text.empty(), isTrashColumn(keys[column])) << keys[column];
            EXPECT_EQ(shown[0].toString().toStdString(), text) << keys[column];
            EXPECT_EQ(shown[1].toString().toStdString(),
                      keys[column] == "permissions" ? FileViewText::permissionsToolTip(*item)
                                                    : (*item)->path);
            EXPECT_DOUBLE_EQ(shown[3].toDouble(),
                             (*item)->path == cutChild ? FileViews::dimmedAlpha : 1.0);
        }
        EXPECT_NE(model().index(row, listColumnIndex("size"), folder).data().toString(), "\u2014");
        // Its icon is the name cell's, as in the table.
        EXPECT_TRUE(views->thumbnails().nameCell((*item)->path));
    }
}

// A name with a line break or a right-to-left override shows whole and as it is, in the outline
// and in the plain table alike.
TEST_F(FileViewsOutlineTest, HostileNamesShowTheirControlsVisibly) {
    const std::vector<std::pair<std::string, std::string>> names{
        {"evil\nnewline.txt", "evil\u240Anewline.txt"},
        {"invoice\u202Efdp.exe", "invoice\uFFFDfdp.exe"}};
    for (const auto& [name, shown] : names)
        folder.write(root() / name, "x");
    show({"alpha", "note.txt", names[0].first, names[1].first});
    for (const auto& [name, shown] : names)
        EXPECT_EQ(cell(at(root() / name), 0)[0].toString().toStdString(), shown);
    views->setExpandable(false);
    for (const auto& [name, shown] : names) {
        const auto row = views->rowForPath((root() / name).string());
        ASSERT_TRUE(row);
        EXPECT_EQ(tableModel().index(int(*row), 0).data().toString().toStdString(), shown);
    }
}

TEST_F(FileViewsOutlineTest, ColumnsMovedSizedHiddenAndSortedInOneListAreSoInTheOther) {
    auto receiver = std::make_shared<RecordingViewActions>();
    views->setActions(receiver);
    auto events = std::make_shared<RecordingViewEvents>();
    views->setEvents(events);
    auto& reported = events->columns;
    const int size = listColumnIndex("size");
    const int modified = listColumnIndex("modified");
    QHeaderView& outlineHeader = *outline().header();

    // The tab's columns, hidden and ordered alike in both lists (a list without "name" shows
    // it after the others), and not reported back.
    views->configure(ViewMode::list, 16, {"modified", "size", "owner"});
    const std::vector<std::string> configured{"modified", "size", "owner", "name"};
    EXPECT_EQ(FileListHeaders::shownKeys(outlineHeader), configured);
    EXPECT_EQ(FileListHeaders::shownKeys(tableHeader()), configured);
    views->configure(ViewMode::list, 16, {"name", "modified", "size"});
    EXPECT_EQ(FileListHeaders::shownKeys(outlineHeader),
              (std::vector<std::string>{"name", "modified", "size"}));
    EXPECT_TRUE(reported.empty());

    // The user moves and sizes a column in the outline: the table follows.
    outlineHeader.moveSection(outlineHeader.visualIndex(size), 1);
    const std::vector<std::string> moved{"name", "size", "modified"};
    EXPECT_EQ(reported, std::vector<std::vector<std::string>>{moved});
    EXPECT_EQ(FileListHeaders::shownKeys(tableHeader()), moved);
    outlineHeader.resizeSection(size, 210);
    views->setExpandable(false);
    EXPECT_EQ(tableHeader().sectionSize(size), 210);

    // And back from the table.
    reported.clear();
    tableHeader().moveSection(tableHeader().visualIndex(modified), 1);
    tableHeader().resizeSection(modified, 180);
    const std::vector<std::string> back{"name", "modified", "size"};
    EXPECT_EQ(reported, std::vector<std::vector<std::string>>{back});
    views->setExpandable(true);
    settle();
    EXPECT_EQ(FileListHeaders::shownKeys(outlineHeader), back);
    EXPECT_EQ(outlineHeader.sectionSize(modified), 180);
    EXPECT_EQ(outlineHeader.sectionSize(size), 210);
    EXPECT_EQ(reported.size(), 1u);

    // The list's sort order shows on the outline's header without a report; a click on a
    // header asks the window for that column's sort.
    FileSortOrder bySize = sort;
    bySize.key = SortKey::size;
    bySize.ascending = false;
    views->setListOptions(bySize, false);
    EXPECT_EQ(outlineHeader.sortIndicatorSection(), size);
    EXPECT_EQ(outlineHeader.sortIndicatorOrder(), Qt::DescendingOrder);
    EXPECT_TRUE(receiver->named("sort ").empty());
    QTest::mouseClick(
        outlineHeader.viewport(), Qt::LeftButton, {},
        QPoint(outlineHeader.sectionViewportPosition(modified) + 10, outlineHeader.height() / 2));
    EXPECT_EQ(receiver->named("sort "), std::vector<std::string>{"sort modified ascending"});

    // A Trash column offers no sort: the order on show stays on the header.
    receiver->calls.clear();
    views->configure(ViewMode::list, 16, {"name", "dateDeleted", "modified", "size"});
    views->setListOptions(bySize, false);
    const int deleted = listColumnIndex("dateDeleted");
    QTest::mouseClick(
        outlineHeader.viewport(), Qt::LeftButton, {},
        QPoint(outlineHeader.sectionViewportPosition(deleted) + 10, outlineHeader.height() / 2));
    EXPECT_TRUE(receiver->named("sort ").empty());
    EXPECT_EQ(outlineHeader.sortIndicatorSection(), size);
    EXPECT_EQ(outlineHeader.sortIndicatorOrder(), Qt::DescendingOrder);
}

} // namespace
} // namespace ferrowin::testing
