// The expandable list over the bundle's real general worker: opening a folder lists it, at most
// four folders load at once, the 100,000-entry cap over all opened folders, closing folders,
// publications held back while a name is edited, and the remembered folders opened again after
// a new listing and a new sort order.

#include "OutlineFixture.hpp"
#include "WorkerProcesses.hpp"

#include "Model/Localization.hpp"
#include "Text/ItemOrder.hpp"

#include <QSignalSpy>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace ferrowin::testing {
namespace {

namespace fs = std::filesystem;

// The item is built from the path alone without touching the disk, so a row can stand for a folder
// that does not exist, as the retry test does with `missing`.
FileItem folderItem(const fs::path& path) {
    return FileItem::make(path.string(), true, false, false, 0, 0, 0, 0, 0, 0, 0755, "Folder");
}

FileItem fileItem(const fs::path& path) {
    return FileItem::make(path.string(), false, false, false, 0, 0, 0, 0, 0, 0, 0644, "File");
}

// Opening truncates, so the file holds exactly one byte afterwards whether or not it was there
// before.
void touchFile(const fs::path& path) {
    std::ofstream(path).put('x');
}

// The names shown under an index of the model (the top level for none).
std::vector<std::string> shownNames(const OutlineModel& model, const QModelIndex& parent = {}) {
    // Loading rows and error messages are rows of the model too, so they appear among the names
    // and count towards the size.
    std::vector<std::string> names;
    for (int row = 0; row < model.rowCount(parent); ++row)
        names.push_back(model.index(row, 0, parent).data().toString().toStdString());
    return names;
}

// Drives the list through its outline view and reads the result back from the model. Tests change
// state with open or collapse, check what happens at once, then run the main loop until the
// worker's answer has arrived. Every test also fails if the model was reset along the way.
class ExpandableListTest : public ::testing::Test {
protected:
    explicit ExpandableListTest(bool details = true) : harness(details) {}

    OutlineHarness harness;
    // Both references reach into `harness`, so it has to stay declared above them: members are
    // initialised in declaration order.
    ExpandableList& list = *harness.list;
    OutlineModel& model = *list.model();
    TemporaryFolder folder;
    int resets = 0;

    void SetUp() override {
        QObject::connect(&model, &QAbstractItemModel::modelReset, [this] { ++resets; });
    }
    // Changes have to reach the view as row insertions and removals. A model reset would
    // invalidate every persistent index, and with them the view's expanded rows and selection.
    void TearDown() override { EXPECT_EQ(resets, 0) << "the model was reset"; }

    // Shows the given rows at the top level, in the list's order.
    void showRoots(std::vector<FileItem> rows) {
        // Sorting by the list's own current order lets callers pass rows in any order, and means a
        // test that changes the order must do so before calling this.
        std::sort(rows.begin(), rows.end(), ItemOrder{list.listSort()});
        list.prepareRootNodes(ListingRows(std::move(rows)));
        // The rows are not in place when prepareRootNodes returns, so the loop runs until
        // rendering is over. A failed ASSERT here only leaves this helper; the calling test goes
        // on.
        ASSERT_TRUE(harness.main.runUntil([&] { return !list.rendering(); }));
    }
    // Looked up afresh on every call because a plain QModelIndex goes stale once rows move. An
    // unknown path gives an invalid index, which shownNames would read as the top level, so a
    // wrong path shows up as the root names and not as an empty list.
    QModelIndex at(const fs::path& path) const {
        const auto node = list.node(path.string());
        return node ? model.indexOf(node.get()) : QModelIndex();
    }
    // Goes through the view's expand, as a user's click on the triangle would. Inside the fixture
    // this name hides the system call, which is why tests that create files write `::open`.
    void open(const fs::path& path) { list.outline()->expand(at(path)); }
    // Waits until no folder is loading or filling in details.
    void settle() {
        // A folder may be listing, waiting for a free slot, or listed but still without details,
        // and all three must be over. A listing held back during a name edit is in none of them,
        // so those tests wait on `loaded` as well.
        ASSERT_TRUE(harness.main.runUntil([&] {
            return list.children().tasks.empty() && list.children().queue.empty() &&
                   list.children().enrichment.empty();
        }));
    }
    fs::path makeFolder(const std::string& name, std::vector<std::string> files) {
        const fs::path made = folder.path() / name;
        fs::create_directory(made);
        for (const auto& file : files)
            touchFile(made / file);
        return made;
    }
};

TEST_F(ExpandableListTest, OpeningAFolderListsItThroughAWorker) {
    const fs::path alpha = makeFolder("alpha", {"b.txt", "a.txt"});
    fs::create_directory(alpha / "inner");
    showRoots({folderItem(alpha), fileItem(folder.path() / "note.txt")});
    touchFile(folder.path() / "note.txt");
    EXPECT_EQ(shownNames(model), (std::vector<std::string>{"alpha", "note.txt"}));
    // The triangle is offered before anything is known about the contents; only a finished listing
    // can take it away.
    EXPECT_TRUE(model.hasChildren(at(alpha)));
    EXPECT_FALSE(model.hasChildren(at(folder.path() / "note.txt")));

    // The spy is attached before the folder opens so that it sees both the loading row and the
    // listed rows arrive.
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    open(alpha);
    EXPECT_TRUE(list.expandedPaths().contains(alpha.string()));
    // No event loop has run since the folder was opened, so the loading row is put in
    // synchronously.
    EXPECT_EQ(shownNames(model, at(alpha)), std::vector<std::string>{L("Loading…")});
    EXPECT_FALSE(model.flags(model.index(0, 0, at(alpha))) & Qt::ItemIsSelectable);
    settle();

    EXPECT_TRUE(list.children().loaded.contains(alpha.string()));
    // Folders come first in the default order: `inner` precedes `a.txt` although it sorts after it
    // by name.
    EXPECT_EQ(shownNames(model, at(alpha)), (std::vector<std::string>{"inner", "a.txt", "b.txt"}));
    EXPECT_EQ(list.children().entryCounts.at(alpha.string()), 3);
    EXPECT_TRUE(list.outline()->isExpanded(at(alpha)));
    EXPECT_GE(inserted.count(), 2);
    // A child is found by its path, and its item came from the worker.
    const auto inner = list.node((alpha / "inner").string());
    ASSERT_TRUE(inner);
    EXPECT_TRUE(inner->item()->isNavigable());
    EXPECT_EQ(list.listItem(model.indexOf(inner.get()))->fields().name, "inner");
    // Every shown item, the opened folder's children included.
    EXPECT_EQ(list.selectionItems().count(), 5);

    // An empty folder loses its triangle once its listing has been shown.
    QModelIndex innerAt = model.indexOf(inner.get());
    EXPECT_TRUE(model.hasChildren(innerAt));
    list.outline()->expand(innerAt);
    settle();
    // An empty folder still counts as loaded, which tells it apart from one that was never listed.
    // Its index is taken again below because rows have changed since.
    EXPECT_TRUE(list.children().loaded.contains((alpha / "inner").string()));
    EXPECT_FALSE(model.hasChildren(model.indexOf(inner.get())));
}

TEST_F(ExpandableListTest, AtMostFourFoldersLoadAtOnceAndTheRestWait) {
    std::vector<FileItem> roots;
    std::vector<fs::path> folders;
    for (int i = 0; i < 6; ++i) {
        folders.push_back(makeFolder("f" + std::to_string(i), {"x" + std::to_string(i)}));
        roots.push_back(folderItem(folders.back()));
    }
    showRoots(roots);
    for (const auto& each : folders)
        open(each);
    // Checked before the loop runs, so no listing can have finished: f0 to f3 hold the four slots
    // and f4 and f5 wait in the order they were opened.
    EXPECT_EQ(list.children().tasks.size(), 4u);
    EXPECT_EQ(list.children().requests.size(), 4u);
    EXPECT_EQ(list.children().queue,
              (std::deque<std::string>{folders[4].string(), folders[5].string()}));
    // A waiting folder looks the same as a loading one.
    EXPECT_EQ(shownNames(model, at(folders[5])), std::vector<std::string>{L("Loading…")});

    std::size_t most = 0;
    ASSERT_TRUE(harness.main.runUntil([&] {
        // The predicate runs repeatedly while the loop turns, so it doubles as a sampler of how
        // many worker processes are alive at once.
        most = std::max(most, workersOf(::getpid()).size());
        EXPECT_LE(list.children().tasks.size(), 4u);
        // Both conditions matter: all six folders must be loaded, and no task may linger after the
        // last one.
        return list.children().loaded.size() == folders.size() && list.children().tasks.empty();
    }));
    // Detail requests run beside the listings; the listings themselves never exceed four.
    EXPECT_LE(most, 4u + MetadataScheduler::maximumActive);
    for (std::size_t i = 0; i < folders.size(); ++i)
        EXPECT_EQ(shownNames(model, at(folders[i])),
                  std::vector<std::string>{"x" + std::to_string(i)});
}

class ExpandableListWithoutDetailsTest : public ExpandableListTest {
protected:
    ExpandableListWithoutDetailsTest() : ExpandableListTest(false) {}
};

// Fills the whole allowance with one folder, then opens a second to see that the limit is shared
// and not counted per folder.
TEST_F(ExpandableListWithoutDetailsTest, AllOpenedFoldersTogetherHoldAtMostTheEntryLimit) {
    const fs::path large = folder.path() / "large";
    fs::create_directory(large);
    // One more empty file than the limit.
    for (std::int64_t i = 0; i <= ExpandableList::entryLimit; ++i) {
        const std::string name = (large / ("e" + std::to_string(i))).string();
        const int made = ::open(name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(made, 0);
        ::close(made);
    }
    const fs::path small = makeFolder("small", {"one"});
    showRoots({folderItem(large), folderItem(small)});

    open(large);
    // A hundred thousand items through the sanitized worker and client take a while.
    ASSERT_TRUE(harness.main.runUntil([&] { return list.children().tasks.empty(); },
                                      std::chrono::seconds(300)));
    // The count covers real entries only. The message row comes on top of it, hence entryLimit + 1
    // rows below.
    EXPECT_EQ(list.children().entryCounts.at(large.string()), ExpandableList::entryLimit);
    EXPECT_TRUE(list.children().limited.contains(large.string()));
    EXPECT_TRUE(list.children().loaded.contains(large.string()));
    const auto rows = shownNames(model, at(large));
    ASSERT_EQ(rows.size(), std::size_t(ExpandableList::entryLimit) + 1);
    EXPECT_EQ(rows.back(), L("Open this folder for all items; expanded-list limit reached."));

    // With the limit reached a further folder starts no worker.
    open(small);
    // The small folder is marked loaded without a request, and it is not `limited`, which marks a
    // listing that was cut short. Its only child is the message.
    EXPECT_TRUE(list.children().requests.empty());
    EXPECT_TRUE(list.children().loaded.contains(small.string()));
    EXPECT_FALSE(list.children().limited.contains(small.string()));
    EXPECT_EQ(shownNames(model, at(small)),
              std::vector<std::string>{
                  L("Open this folder to see its contents; expanded-list limit reached.")});
}

TEST_F(ExpandableListTest, ClosingAFolderKeepsFinishedRowsAndRetriesAFailure) {
    const fs::path kept = makeFolder("kept", {"a", "b"});
    // Never created at this point, so its listing fails; it is made further down to let the retry
    // succeed.
    const fs::path missing = folder.path() / "missing";
    showRoots({folderItem(kept), folderItem(missing)});

    open(kept);
    open(missing);
    settle();
    const auto message = shownNames(model, at(missing));
    ASSERT_EQ(message.size(), 1u);
    EXPECT_TRUE(message[0].ends_with(L(" · Collapse and expand to retry"))) << message[0];
    EXPECT_TRUE(list.children().errors.contains(missing.string()));
    // A failed folder keeps its triangle: its message is a child.
    EXPECT_TRUE(model.hasChildren(at(missing)));

    // Collapsing takes the path out of expandedPaths but leaves the finished rows in `nodes`,
    // which is what lets the next opening show them without a worker.
    const auto keptRows = list.children().nodes.at(kept.string());
    list.outline()->collapse(at(kept));
    EXPECT_FALSE(list.expandedPaths().contains(kept.string()));
    EXPECT_EQ(list.children().nodes.at(kept.string()), keptRows);
    open(kept);
    // Shown again without a new listing.
    EXPECT_TRUE(list.children().requests.empty());
    EXPECT_EQ(shownNames(model, at(kept)), (std::vector<std::string>{"a", "b"}));

    // For a failed folder collapsing clears both the error and the loaded mark. Without that the
    // next opening would show the old message again and not list the folder.
    list.outline()->collapse(at(missing));
    EXPECT_FALSE(list.children().errors.contains(missing.string()));
    EXPECT_FALSE(list.children().loaded.contains(missing.string()));
    fs::create_directory(missing);
    touchFile(missing / "now");
    open(missing);
    settle();
    EXPECT_EQ(shownNames(model, at(missing)), std::vector<std::string>{"now"});
}

TEST_F(ExpandableListTest, ClosingALoadingFolderCancelsItsRequest) {
    const fs::path slow = folder.path() / "slow";
    fs::create_directory(slow);
    // The folder must still be loading when it is closed, so it holds enough entries to keep the
    // worker busy.
    for (int i = 0; i < 20000; ++i) {
        const std::string name = (slow / ("s" + std::to_string(i))).string();
        ::close(::open(name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    }
    showRoots({folderItem(slow)});
    open(slow);
    ASSERT_EQ(list.children().requests.size(), 1u);
    // Waits for the process to exist, so that closing the folder cancels a running worker and not
    // just a request about to start.
    ASSERT_TRUE(harness.main.runUntil([&] { return !workersOf(::getpid()).empty(); }));
    list.outline()->collapse(at(slow));
    // The bookkeeping is cleared within the collapse call, while the process itself takes a moment
    // to exit and has to be waited for.
    EXPECT_TRUE(list.children().requests.empty());
    EXPECT_TRUE(list.children().tasks.empty());
    EXPECT_FALSE(list.children().nodes.contains(slow.string()));
    ASSERT_TRUE(harness.main.runUntil([&] { return workersOf(::getpid()).empty(); }));
    // Opening it again lists it anew.
    open(slow);
    EXPECT_EQ(list.children().requests.size(), 1u);
    ASSERT_TRUE(harness.main.runUntil([&] { return list.children().tasks.empty(); }));
    EXPECT_EQ(list.children().entryCounts.at(slow.string()), 20000);
}

TEST_F(ExpandableListTest, AFolderListedWhileANameIsEditedIsShownWhenEditingEnds) {
    const fs::path alpha = makeFolder("alpha", {"one", "two"});
    showRoots({folderItem(alpha)});
    const auto host = std::make_shared<OutlineTestHost>(*list.outline());
    bool& editing = host->editing;
    // Editing is switched on before the folder opens, so the listing is certain to arrive during
    // the edit.
    editing = true;
    list.setHost(host);

    open(alpha);
    ASSERT_TRUE(harness.main.runUntil([&] { return list.children().tasks.empty(); }));
    // The listing arrived and is held back: the folder still shows its loading row.
    EXPECT_EQ(shownNames(model, at(alpha)), std::vector<std::string>{L("Loading…")});
    EXPECT_FALSE(list.children().loaded.contains(alpha.string()));

    // The flag is cleared before the list is told, so the host no longer reports an edit when the
    // held listing is taken up.
    editing = false;
    list.inlineEditingEnded();
    ASSERT_TRUE(
        harness.main.runUntil([&] { return list.children().loaded.contains(alpha.string()); }));
    settle();
    // The held listing's rows are built off the main thread before they are shown.
    EXPECT_TRUE(harness.main.runUntil([&] {
        return shownNames(model, at(alpha)) == std::vector<std::string>{"one", "two"};
    })) << shownNames(model, at(alpha)).front();
}

TEST_F(ExpandableListTest, AListingHeldBackIsDroppedWhenItsFolderClosesOrTheContextChanges) {
    const fs::path alpha = makeFolder("alpha", {"one"});
    showRoots({folderItem(alpha)});
    const auto host = std::make_shared<OutlineTestHost>(*list.outline());
    bool& editing = host->editing;
    editing = true;
    list.setHost(host);
    open(alpha);
    // The task has ended, so what the collapse below must discard is a finished listing and not a
    // running request.
    ASSERT_TRUE(harness.main.runUntil([&] { return list.children().tasks.empty(); }));
    list.outline()->collapse(at(alpha));
    editing = false;
    list.inlineEditingEnded();
    // There is no event to wait for, since the expected outcome is that nothing appears; pending
    // work is run so that a wrongly kept listing would have its chance to show.
    harness.main.runPending();
    EXPECT_FALSE(list.children().nodes.contains(alpha.string()));
}

TEST_F(ExpandableListTest, RemembersOpenedFoldersAcrossANewListingAndANewSortOrder) {
    const fs::path alpha = makeFolder("alpha", {"a", "b", "c"});
    fs::create_directory(alpha / "deep");
    touchFile(alpha / "deep" / "z");
    showRoots({folderItem(alpha)});
    open(alpha);
    settle();
    // Possible only after the first settle: until alpha's rows arrive there is no node for `deep`,
    // and at() would give an invalid index.
    list.outline()->expand(at(alpha / "deep"));
    settle();
    const auto alphaNode = list.node(alpha.string());

    // A new listing of the folder on show: the opened folders stay open, on the same node.
    touchFile(folder.path() / "added");
    showRoots({folderItem(alpha), fileItem(folder.path() / "added")});
    // The same node has to be reused, because the view's expanded state and the loaded children
    // hang on it.
    EXPECT_EQ(list.node(alpha.string()), alphaNode);
    EXPECT_TRUE(list.outline()->isExpanded(at(alpha)));
    EXPECT_TRUE(list.outline()->isExpanded(at(alpha / "deep")));
    EXPECT_EQ(shownNames(model, at(alpha / "deep")), std::vector<std::string>{"z"});

    // Another order: the folders are listed again in it and opened again, inner ones after
    // their parents' rows arrive.
    FileSortOrder descending;
    descending.ascending = false;
    descending.foldersFirst = false;
    const Uuid before = list.listGeneration();
    ASSERT_TRUE(list.setListOptions(descending, false));
    // A changed order starts a new generation and drops all child rows. Repeating the same options
    // returns false, so callers can tell that no new listing is needed.
    EXPECT_NE(list.listGeneration(), before);
    EXPECT_TRUE(list.children().nodes.empty());
    EXPECT_FALSE(list.setListOptions(descending, false));
    showRoots({folderItem(alpha), fileItem(folder.path() / "added")});
    settle();
    EXPECT_EQ(shownNames(model), (std::vector<std::string>{"alpha", "added"}));
    // With folders no longer first, `deep` leads only because d follows c in the alphabet and the
    // order is descending.
    EXPECT_EQ(shownNames(model, at(alpha)), (std::vector<std::string>{"deep", "c", "b", "a"}));
    EXPECT_TRUE(list.outline()->isExpanded(at(alpha / "deep")));
    EXPECT_EQ(shownNames(model, at(alpha / "deep")), std::vector<std::string>{"z"});

    // Closing a folder forgets the folders inside it too.
    list.outline()->collapse(at(alpha));
    // Both alpha and deep were open, so an empty set shows that the inner path went with the outer
    // one. That is also why only alpha is remembered further down.
    EXPECT_TRUE(list.expandedPaths().empty());

    // Switching the outline off and on keeps the remembered folders.
    open(alpha);
    settle();
    list.setExpandable(false);
    EXPECT_EQ(list.expandedPaths(), std::set<std::string>{alpha.string()});
    list.setExpandable(true);
    // Switching the outline back on is followed by a fresh set of root rows, and the remembered
    // folder opens again on them.
    showRoots({folderItem(alpha), fileItem(folder.path() / "added")});
    settle();
    EXPECT_TRUE(list.outline()->isExpanded(at(alpha)));
}

TEST_F(ExpandableListTest, StoppingMarksEveryUnfinishedFolder) {
    std::vector<FileItem> roots;
    std::vector<fs::path> folders;
    for (int i = 0; i < 6; ++i) {
        folders.push_back(makeFolder("s" + std::to_string(i), {"x"}));
        roots.push_back(folderItem(folders.back()));
    }
    showRoots(roots);
    for (const auto& each : folders)
        open(each);
    // Called before the loop runs, with four folders loading and two still queued; both kinds must
    // end up with the same message.
    list.markChildLoadingStopped();
    EXPECT_TRUE(list.children().requests.empty());
    EXPECT_TRUE(list.children().tasks.empty());
    EXPECT_TRUE(list.children().queue.empty());
    for (const auto& each : folders) {
        EXPECT_EQ(shownNames(model, at(each)),
                  std::vector<std::string>{L("Loading stopped · Collapse and expand to retry")});
        // The stored error is the bare text. The hint about collapsing and expanding is added only
        // for the row that is shown.
        EXPECT_EQ(list.children().errors.at(each.string()), L("Loading stopped"));
    }
    // Lets the stopped workers exit before the retry starts a new one.
    harness.main.runUntil([&] { return workersOf(::getpid()).empty(); });
    // Closing and opening again retries.
    list.outline()->collapse(at(folders[0]));
    open(folders[0]);
    settle();
    EXPECT_EQ(shownNames(model, at(folders[0])), std::vector<std::string>{"x"});
}

} // namespace
} // namespace ferrowin::testing
