// The selection projections of a disk-backed listing give the answers of the same rows held in
// memory, and the Properties type table round-trips through its private database.

#include "CacheHome.hpp"

#include "Listing/ListingStore.hpp"
#include "ListingTestRows.hpp"
#include "Model/ServiceError.hpp"
#include "Projections/ListingSelectionProjections.hpp"
#include "RunOnContext.hpp"
#include "SelectionTestRows.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace ferrowin {
namespace {

namespace P = ListingSelectionProjections;
using Keys = ListingSelectionKeys;
using Strings = std::vector<std::string>;

// Checks that selections read from a paged listing equal those computed from the same rows in
// memory. The fixture ingests one set of rows into two stores, and each projection is then called
// in two forms: an awaited one on the disk snapshot's page source and a direct one on the memory
// rows. Positions and paths are taken from the memory snapshot and used on both sides, which works
// because the two listings have the same order. Later tests pin down how children merge, what is
// refused, and how the properties builder writes and pages its table.
const SelectionSummaryContext inFolder{"/d", "/d"};
// The same text answers a selected path that is not found, whichever projection was asked.
constexpr auto incomplete =
    "The selected file details are incomplete. Refresh the folder and select the items again.";

// Size and time are derived from the inode, so rows with different inodes differ in more than
// their identity.
FileItem item(const std::string& path, char kind, int inode, std::string type = "File",
              bool hidden = false) {
    const bool directory = kind == 'd';
    auto made = FileItem::make(path, directory, kind == 'l', hidden, inode * 10, 1e9 + inode, 0, 0,
                               1000, 1000, 0644, std::move(type));
    auto& f = made.edit();
    f.entryIdentity = "1:" + std::to_string(inode) + ":" +
                      std::to_string(directory     ? S_IFDIR
                                     : kind == 'l' ? S_IFLNK
                                                   : S_IFREG);
    // A direct child of /d gets folderID and anything else gets another parent. The search starts
    // at index 3, just past "/d/": "/d/b" has no further slash, while "/d/a/inner.txt" has one at
    // index 4.
    f.parentIdentity = path.rfind("/d/", 0) == 0 && path.find('/', 3) == std::string::npos
                           ? folderID
                           : "1:11:16384";
    return made;
}

// The listing of /d: folders first, then files by name, hidden ones not shown.
std::vector<FileItem> folderRows() {
    // Twelve files, two folders and a link are shown, so positions run from 0 to 14; the hidden
    // file takes none.
    std::vector<FileItem> rows;
    for (int i = 0; i < 12; ++i) {
        // Numbers divisible by 3, namely 0, 3, 6 and 9, are PDFs and the other eight are text, so
        // a selection can have a mixed or a common type.
        const auto name = "file " + std::to_string(i) + (i % 3 ? ".txt" : ".pdf");
        rows.push_back(item("/d/" + name, 'f', 100 + i, i % 3 ? "Text" : "PDF"));
    }
    rows.push_back(item("/d/b", 'd', 200, "Folder"));
    rows.push_back(item("/d/a", 'd', 201, "Folder"));
    rows.push_back(item("/d/link", 'l', 202, "Alias"));
    rows.push_back(item("/d/.hidden", 'f', 203, "Text", true));
    return rows;
}

class PagedSelectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::cacheHome();
        // The two stores are built alike except for the third argument: 4 for the disk store,
        // nothing for the memory store. That difference decides whether the snapshot has a page
        // source.
        memoryStore = std::make_unique<ListingStore>(io.get_executor(), std::nullopt, std::nullopt,
                                                     std::nullopt, 134'217'728);
        diskStore = std::make_unique<ListingStore>(io.get_executor(), std::nullopt, 4, std::nullopt,
                                                   134'217'728);
        memory = await(memoryStore->ingest(folderRows(), byName, false, true)).value();
        disk = await(diskStore->ingest(folderRows(), byName, false, true)).value();
        // A fatal failure here keeps the test body from running, which matters because source()
        // dereferences the page source without a check.
        ASSERT_TRUE(disk.pageSource);
        ASSERT_FALSE(memory.pageSource);
        ASSERT_EQ(disk.count(), memory.count());
    }

    template <class T>
    T await(Awaitable<T> operation) {
        // Runs the operation to its end on the fixture's context, so tests can treat asynchronous
        // calls as plain ones and rely on their order.
        return runOn(io, std::move(operation));
    }

    template <class T>
    std::string messageOf(Awaitable<T> operation) {
        // Catches ServiceError alone; another exception escapes and fails the test. The text "no
        // error" shows up in the comparison when a refusal was expected but the call succeeded.
        try {
            await(std::move(operation));
        } catch (const ServiceError& error) {
            return error.message();
        }
        return "no error";
    }

    MemorySelectedRows memoryRows() const { return {memory.items, byName}; }
    ListingPageSource& source() { return *disk.pageSource; }
    std::string pathAt(std::int64_t position) const { return memory.items[position]->path; }

    // The summaries of paged and in-memory rows agree for every projection.
    void expectSameAnswers(const Keys& keys, const std::vector<FileItem>& children) {
        auto rows = memoryRows();
        EXPECT_EQ(await(P::summary(source(), keys, children, inFolder)),
                  P::summary(rows, keys, children, inFolder));
        // Both settings are compared, since leaving out descendants changes which rows and
        // children remain.
        for (const bool excluding : {false, true}) {
            EXPECT_EQ(await(P::dragRecords(source(), keys, children, excluding)),
                      P::dragRecords(rows, keys, children, excluding));
            EXPECT_EQ(await(P::operation(source(), keys, children, inFolder, excluding)),
                      P::operation(rows, keys, children, inFolder, excluding));
        }
        const auto renamed = await(P::rename(source(), keys, children));
        const auto expected = P::rename(rows, keys, children);
        // The rename results are compared member by member, so a member added to them needs its
        // own line here.
        EXPECT_EQ(renamed.selection.items, expected.selection.items);
        EXPECT_EQ(renamed.selection.sourceIdentities, expected.selection.sourceIdentities);
        EXPECT_EQ(renamed.single, expected.single);
        for (int p = 0; p <= static_cast<int>(ListingActionProjection::minimumPath); ++p) {
            const auto projection = static_cast<ListingActionProjection>(p);
            EXPECT_EQ(await(P::action(source(), keys, children, projection, inFolder)),
                      P::action(rows, keys, children, projection, inFolder))
                << "projection " << p;
        }
        const auto paged = await(P::properties(source(), keys, children, std::nullopt));
        const auto held =
            P::properties(rows, keys, children, std::nullopt, io.get_executor(), nullptr);
        EXPECT_EQ(paged.header.paths, held.header.paths);
        EXPECT_EQ(paged.header.commonType, held.header.commonType);
        EXPECT_EQ(paged.header.sourceIdentities, held.header.sourceIdentities);
        // The largest selection used here is 11 rows plus two children, so one page of 256 holds
        // the whole table.
        EXPECT_EQ(await(paged.summaryPage(0, 256)), await(held.summaryPage(0, 256)));
    }

    // Must stay the first of these members: members are destroyed in reverse order, and both
    // stores were given this context's executor, so the context has to outlive them.
    asio::io_context io;
    std::unique_ptr<ListingStore> memoryStore;
    std::unique_ptr<ListingStore> diskStore;
    ListingSnapshot memory;
    ListingSnapshot disk;
};

TEST_F(PagedSelectionTest, EveryProjectionAgreesWithTheRowsInMemory) {
    const auto child = item("/d/a/inner.txt", 'f', 300, "Text");
    // Same path as row 3 but another inode, so an answer that used the listing's version of the
    // row would differ from one that used the child.
    const auto rowAgain = item(pathAt(3), 'f', 301, "Text"); // a row given again as a child
    // Covers an empty selection, one row, scattered rows, a large part of the listing, and paths
    // with and without the child among them.
    const std::vector<Keys> selections{
        Keys::atPositions({}),
        Keys::atPositions({0}),
        Keys::atPositions({0, 2, 5, 13}),
        Keys::atPositions({1, 3, 4, 6, 7, 8, 9, 10, 11, 12, 14}),
        Keys::ofPaths({pathAt(1), pathAt(6), child->path}),
        Keys::ofPaths({pathAt(3), pathAt(12)}),
    };
    for (const auto& keys : selections) {
        for (const auto& children : {std::vector<FileItem>{}, std::vector<FileItem>{child},
                                     std::vector<FileItem>{rowAgain, child}}) {
            // A selected path that is neither a row nor a given child is refused (below).
            if (keys.paths.contains(child->path) && children.empty())
                continue;
            SCOPED_TRACE(keys.positions.size() + keys.paths.size());
            expectSameAnswers(keys, children);
        }
    }
}

TEST_F(PagedSelectionTest, ChildrenMergeIntoTheRowOrderOnce) {
    // Rows 2 and 4 (folders /d/a and /d/b come first) and a child that sorts between them.
    const auto between = item("/d/file 1.txt~", 'f', 310, "Text");
    // The child is not appended but placed by name between the two selected rows.
    const auto renamed = await(P::rename(source(), Keys::atPositions({2, 4}), {between}));
    Strings order;
    for (const auto& entry : renamed.selection.items)
        order.push_back(entry.path);
    EXPECT_EQ(order, (Strings{pathAt(2), between->path, pathAt(4)}));
    EXPECT_FALSE(renamed.single);
    EXPECT_EQ(await(P::rename(source(), Keys::atPositions({5}), {})).single, memory.items[5]);

    // A row selected again as a child is counted once, as the child.
    const auto again = item(pathAt(5), 'f', 320, "Text");
    const auto summary = await(P::summary(source(), Keys::atPositions({5, 6}), {again}, inFolder));
    EXPECT_EQ(summary.count, 2);
    const auto drags = await(P::dragRecords(source(), Keys::atPositions({5}), {again}, false));
    ASSERT_EQ(drags.size(), 1u);
    EXPECT_EQ(drags[0], FileDragRecord(again));
    // With paths, a child whose path is not selected plays no part.
    EXPECT_EQ(await(P::summary(source(), Keys::ofPaths({pathAt(6)}), {again}, inFolder)).count, 1);
}

TEST_F(PagedSelectionTest, DragsWithoutDescendantsKeepFoldersAndLinks) {
    const auto folder = pathAt(0); // /d/a
    // Lies below /d/a, which is selected, so it is left out. The item below the link stays,
    // because a link does not count as a folder that contains its target's items.
    const auto inside = item("/d/a/b/c", 'f', 330);
    const auto viaLink = item("/d/link/x", 'f', 331);
    // Looked up by path, so the test does not depend on where the sort order places links.
    const auto linkPosition = await(source().positions({"/d/link"})).at("/d/link");
    const auto drags = await(
        P::dragRecords(source(), Keys::atPositions({0, linkPosition}), {inside, viaLink}, true));
    Strings paths;
    for (const auto& record : drags)
        paths.push_back(record.path);
    EXPECT_EQ(paths, (Strings{folder, "/d/link", "/d/link/x"}));
    // Given as a child, the root covers the selected row /d/b, and one record remains.
    const auto root = item("/", 'd', 2);
    EXPECT_EQ(await(P::dragRecords(source(), Keys::atPositions({1}), {root}, true)).size(), 1u);
}

TEST_F(PagedSelectionTest, PropertiesListChildrenThenRowsInPathOrder) {
    // The children are passed with /d/b/two before /d/a/one and must keep that order; the rows,
    // requested as 7, 3, 5, come after them sorted by path.
    const auto first = item("/d/b/two", 'f', 340, "Text");
    const auto second = item("/d/a/one", 'f', 341, "Text");
    const auto snapshot =
        await(P::properties(source(), Keys::atPositions({7, 3, 5}), {first, second}, std::nullopt));
    Strings rows{pathAt(3), pathAt(5), pathAt(7)};
    // Sorted as plain strings, because listing order need not be the same as path order.
    std::sort(rows.begin(), rows.end());
    const Strings expected{first->path, second->path, rows[0], rows[1], rows[2]};
    EXPECT_EQ(snapshot.header.paths, expected);
    const auto page = await(snapshot.summaryPage(0, 256));
    ASSERT_EQ(page.size(), 5u);
    for (std::size_t i = 0; i < page.size(); ++i)
        EXPECT_EQ(page[i].path, expected[i]);
    // Of five entries, offset 2 with a limit of 2 gives two. Offset 5 is exactly the end and gives
    // an empty page, while offset 6 lies past the end and is an error.
    EXPECT_EQ(await(snapshot.summaryPage(2, 2)).size(), 2u);
    EXPECT_TRUE(await(snapshot.summaryPage(5, 256)).empty());
    EXPECT_EQ(messageOf(snapshot.summaryPage(6, 256)),
              "Properties returned an incomplete selection. Reopen Properties to try again.");
}

TEST_F(PagedSelectionTest, RefusalsOfTheSelection) {
    // Positions start at 0, so the count itself is the first position out of range.
    const auto count = disk.count();
    EXPECT_EQ(messageOf(P::summary(source(), Keys::atPositions({count}), {}, inFolder)),
              "Selected listing row is out of range.");
    // One missing path refuses the whole selection, even though the other path exists.
    EXPECT_EQ(messageOf(P::rename(source(), Keys::ofPaths({pathAt(0), "/d/gone"}), {})),
              incomplete);
    EXPECT_EQ(messageOf(P::properties(source(), Keys::ofPaths({"/d/gone"}), {}, std::nullopt)),
              incomplete);
    // An empty selection reads nothing and sums to nothing.
    EXPECT_EQ(await(P::summary(source(), Keys::atPositions({}), {}, inFolder)).count, 0);
    // Rows written after the source opened are not part of its view.
    await(diskStore->ingest({item("/d/new", 'f', 400)}, byName, false, true));
    EXPECT_EQ(messageOf(P::summary(source(), Keys::ofPaths({"/d/new"}), {}, inFolder)), incomplete);
    // Kept last because the source cannot be read once it is closed.
    await(source().close());
    EXPECT_EQ(messageOf(P::action(source(), Keys::atPositions({0}), {},
                                  ListingActionProjection::paths, inFolder)),
              "Listing snapshot is closed.");
}

// Inherits the fixture for its io context and await; SetUp therefore also builds both stores for
// these tests.
class PropertiesBuilderTest : public PagedSelectionTest {};

TEST_F(PropertiesBuilderTest, TheTypeTableIsWrittenInBatchesAndReadInPages) {
    Strings paths;
    // Starting at 1000 gives all 600 names four digits, so their numeric order is also their
    // string order.
    for (int i = 0; i < 600; ++i)
        paths.push_back("/d/item" + std::to_string(1000 + i));
    PropertiesSelectionBuilder builder(paths, std::nullopt, io.get_executor());
    // Rows arrive in reverse, each with its index in paths. The table read back must follow those
    // indexes, not the order of the calls.
    for (int i = 599; i >= 0; --i)
        builder.include(item(paths[static_cast<std::size_t>(i)], 'f', 500 + i, "Text"), i);
    const auto snapshot = builder.finish();
    EXPECT_EQ(snapshot.header.commonType, "Text");
    EXPECT_FALSE(snapshot.header.singleItem);
    Strings read;
    // The offset advances by what was actually read and an empty page ends the loop. With full
    // pages that is 256, 256 and 88 rows, then an empty page at offset 600.
    for (std::int64_t offset = 0;;) {
        const auto page = await(snapshot.summaryPage(offset, 256));
        if (page.empty())
            break;
        for (const auto& row : page)
            read.push_back(row.path);
        offset += static_cast<std::int64_t>(page.size());
    }
    EXPECT_EQ(read, paths);
    // The builder can be finished once; a second call is refused as closed.
    try {
        builder.finish();
        ADD_FAILURE() << "a second finish";
    } catch (const ServiceError& error) {
        EXPECT_EQ(error.message(), "Listing snapshot is closed.");
    }
}

TEST_F(PropertiesBuilderTest, ASingleItemOutlivesItsBuilder) {
    std::optional<PropertiesSelectionSnapshot> snapshot;
    std::string folder;
    {
        PropertiesSelectionBuilder builder({"/d/x"}, std::nullopt, io.get_executor());
        builder.include(item("/d/x", 'f', 600, "Text"), 0);
        // The snapshot leaves the scope while the builder is destroyed, so reading the page
        // afterwards shows that the table does not depend on the builder's lifetime.
        snapshot = builder.finish();
    }
    EXPECT_EQ(snapshot->header.singleItem, item("/d/x", 'f', 600, "Text"));
    EXPECT_EQ(await(snapshot->summaryPage(0, 1)),
              (std::vector<PropertiesSummaryItem>{{"/d/x", "x", "Text"}}));
}

} // namespace
} // namespace ferrowin
