// The file views with the expandable list joined: in list mode the outline shows the listing,
// opens folders through the bundle's real general worker, keeps them open across a new
// snapshot, selects rows inside them, and gives way to the plain table when switched off.

#include "OutlineFixture.hpp"

#include "Listing/ListingStore.hpp"
#include "Views/FilePresentations.hpp"
#include "Views/FileRowsModel.hpp"
#include "Views/FileViews.hpp"

#include <QStackedLayout>

namespace ferrowin::testing {
namespace {

namespace fs = std::filesystem;

// Thumbnails are not asked for by the outline; the plain table's requests end at once.
class FinishedThumbnailWorkers final : public ThumbnailWorkers {
public:
    Awaitable<WorkerEventStream> start(WorkerRequest) override {
        auto [stream, producer] = makeEventStream<WorkerEvent>(1);
        producer.finish();
        co_return std::move(stream);
    }
    Awaitable<void> cancel(Uuid) override { co_return; }
};

FileItem outlineViewsItem(const fs::path& path) {
    const bool folder = fs::is_directory(path);
    return FileItem::make(path.string(), folder, false, false, 0, 0, 0, 0, 0, 0,
                          folder ? 0755 : 0644, folder ? "Folder" : "File");
}

class FileViewsOutlineTest : public ::testing::Test {
protected:
    FileViewsOutlineTest() {
        outlineApplication();
        client = WorkerClient::create(background.executor(),
                                      (outlineBundle / "Contents/Helpers/FerrowinWorker").string(),
                                      30.0, std::chrono::seconds(5), {}, outlineLaunchPolicy());
        thumbnails =
            ThumbnailController::make(main.executor(), std::make_shared<FinishedThumbnailWorkers>(),
                                      std::make_shared<ThumbnailCache>(), main.executor(),
                                      (folder.path() / "attempts").string());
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
        asio::co_spawn(background.context(), client->shutdown(), asio::use_future).get();
        main.runPending();
        client.reset();
        store.reset();
        background.stop();
        main.runPending();
        reports.check();
    }

    fs::path root() const { return folder.path() / "shown"; }
    ExpandableList& list() const { return *views->expandableList(); }
    FileOutline& outline() const { return *list().outline(); }
    OutlineModel& model() const { return *list().model(); }
    QWidget* shownList() const { return views->findChild<QStackedLayout*>()->currentWidget(); }

    // The store's snapshot of these top-level names, shown and built.
    void show(const std::vector<std::string>& names, std::set<std::string> selection = {}) {
        std::vector<FileItem> items;
        for (const auto& name : names)
            items.push_back(outlineViewsItem(root() / name));
        auto snapshot =
            asio::co_spawn(background.context(), store->ingest(std::move(items), sort, false, true),
                           asio::use_future)
                .get();
        ASSERT_TRUE(snapshot);
        last = *snapshot;
        views->update(*snapshot, std::move(selection));
        settle();
    }
    void settle() {
        ASSERT_TRUE(main.runUntil([&] {
            return !list().outlineRenderTask && list().childTasks.empty() &&
                   list().childQueue.empty() && list().childEnrichment.empty();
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
    OutlineBackground background;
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
    EXPECT_EQ(model().columns(), (std::vector<std::string>{"name", "size"}));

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
    views->selectPaths({child});
    const auto selected = outline().selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.front(), at(child));
    EXPECT_EQ(views->selectedPaths(), std::set<std::string>{child});
    EXPECT_TRUE(views->canRestoreExpandedSelection(child, last));
    EXPECT_FALSE(views->canRestoreExpandedSelection((root() / "gone" / "x").string(), last));

    // The selection survives the next snapshot, once the folder's rows are in again.
    show({"alpha", "note.txt", "zeta.txt"}, {child});
    EXPECT_EQ(views->selectedPaths(), std::set<std::string>{child});
}

TEST_F(FileViewsOutlineTest, SwitchingOffShowsThePlainTableAndOnReopensTheFolder) {
    outline().expand(at(root() / "alpha"));
    settle();

    views->setExpandable(false);
    EXPECT_EQ(shownList(), &views->plainTable());
    auto* rows = static_cast<FileRowsModel*>(views->plainTable().model());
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
    EXPECT_EQ(shownList(), &views->collection());
}

} // namespace
} // namespace ferrowin::testing
