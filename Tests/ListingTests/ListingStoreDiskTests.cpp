/*
 * Feeds the same rows to a listing store that stays in memory and to one that spills to SQLite,
 * then compares what their snapshots answer. The fixture drives the stores' coroutines on one io
 * context, so tests read as plain sequential code. In most tests rows go in through ingest,
 * details through claimMetadata and enrich, and results come out of a snapshot, from its items or
 * its page source. Other tests cover the path filter, the path table, rotation, cancellation and
 * the removal of cache folders. Snapshots taken before a write are often read after it, because
 * they must keep showing the rows as they were.
 */
#include "CacheHome.hpp"

#include "Listing/ListingCacheMaintenance.hpp"
#include "Listing/ListingPageSource.hpp"
#include "Listing/ListingPathFilter.hpp"
#include "Listing/ListingPathRows.hpp"
#include "Listing/ListingStore.hpp"
#include "Listing/PagedListingStore.hpp"
#include "ListingTestRows.hpp"
#include "Model/ServiceError.hpp"
#include "Platform/Sqlite/Sqlite.hpp"
#include "RunOnContext.hpp"
#include "Runtime/Task.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>

namespace ferrowin {
namespace {

namespace fs = std::filesystem;

// Largest size first. Sizes a=5, b=6, c=3 and d=4 come out as b, a, d, c in the first test below.
const FileSortOrder bySizeDown{SortKey::size, false, false};

// Every row lies in /d, so the name alone decides whether two rows are the same entry. The
// remaining arguments are constants, which makes rows built from equal arguments comparable. Such
// a row is not handed out by claimMetadata; diskIncomplete makes the ones that are.
FileItem diskRow(const std::string& name, std::int64_t size, bool hidden = false,
                 bool directory = false) {
    return FileItem::make("/d/" + name, directory, false, hidden, size, 0, 0, 0, 1000, 1000, 0644,
                          directory ? "Folder" : "File");
}

// A row that still waits for its details. The version ties an answer to the state that was
// claimed: an answer made for v1 is dropped once the row has arrived again as v2.
FileItem diskIncomplete(const std::string& name, const std::string& version, bool hidden = false) {
    auto item = diskRow(name, 1, hidden);
    item.edit().metadataComplete = false;
    item.edit().metadataVersion = version;
    return item;
}

// Turns a claimed row into the answer for it. The metadata version is left as it was, so the
// answer carries the version of the claim.
FileItem detailed(FileItem item, const std::string& type) {
    item.edit().metadataComplete = true;
    item.edit().type = type;
    return item;
}

// Rows for comparing two stores, drawn from a seeded generator so that a failure can be repeated.
// Stems and extensions mix upper and lower case and an accent to exercise sorting and name
// matching.
std::vector<FileItem> mixedRows(int count, int seed) {
    std::mt19937 random(seed);
    const std::vector<std::string> stems{"notes", "Report", "résumé", "Zeta", "image"};
    const std::vector<std::string> extensions{".txt", ".Txt", ".pdf", ""};
    std::vector<FileItem> rows;
    for (int i = 0; i < count; ++i) {
        const bool hidden = random() % 6 == 0;
        // The index between stem and extension keeps paths unique, as in "Report12.pdf". Only
        // hidden rows get a leading dot, so the name and the flag agree.
        const std::string name = (hidden ? "." : "") + stems[random() % stems.size()] +
                                 std::to_string(i) + extensions[random() % extensions.size()];
        // Sizes run from 0 to 8 only, so in a few hundred rows many share a size and an order by
        // size has to settle ties the same way in both stores.
        auto item =
            diskRow(name, static_cast<std::int64_t>(random() % 9), hidden, random() % 5 == 0);
        // About half of the rows need details, each under its own version, which gives the claim
        // tests something to hand out.
        if (random() % 2) {
            item.edit().metadataComplete = false;
            item.edit().metadataVersion = "v" + std::to_string(i);
        }
        rows.push_back(item);
    }
    return rows;
}

// Holds the io context and the clock that the stores of a test run on. Stores are locals of the
// test body, so they are destroyed before these members are.
class ListingStoreDiskTest : public ::testing::Test {
protected:
    void SetUp() override { testing::cacheHome(); }

    // Without a threshold the store keeps its rows in memory and serves as the reference; with one
    // it spills when new rows take it past that number. The default rotation is 128 * 1024 * 1024,
    // and the rotation test passes 1 instead to force it.
    std::unique_ptr<ListingStore> makeStore(std::optional<std::int64_t> threshold,
                                            std::int64_t rotation = 134'217'728) {
        return std::make_unique<ListingStore>(io.get_executor(), std::nullopt, threshold,
                                              std::nullopt, rotation, clock);
    }

    // Runs one operation to its end on the fixture's context and returns its result. An exception
    // from the operation comes out here, which EXPECT_THROW and messageOf rely on.
    template <class T>
    T await(Awaitable<T> operation) {
        return runOn(io, std::move(operation));
    }

    // Sort and hidden setting shape only the snapshot that comes back: with hidden false, hidden
    // rows are still stored but left out of it. value() throws if ingest returns no snapshot,
    // which fails the test.
    ListingSnapshot ingest(ListingStore& store, std::vector<FileItem> items,
                           const FileSortOrder& sort = byName, bool hidden = false) {
        return await(store.ingest(std::move(items), sort, hidden, true)).value();
    }

    // Every row of a snapshot, from memory or page by page from its source.
    std::vector<FileItem> rowsOf(const ListingSnapshot& snapshot) {
        if (!snapshot.pageSource)
            return {snapshot.items.begin(), snapshot.items.end()};
        std::vector<FileItem> rows;
        // Each page starts at the number of rows already received, and an empty page ends the
        // loop, so a source must answer a start at its end with no rows instead of an error. 250
        // rows are read at 0, 100, 200 and 250.
        while (true) {
            auto page =
                await(snapshot.pageSource->page(static_cast<std::int64_t>(rows.size()), 100));
            if (page.empty())
                return rows;
            rows.insert(rows.end(), page.begin(), page.end());
        }
    }

    // Catches only ServiceError, so any other exception still fails the test. An operation that
    // succeeds yields "no error", which shows up plainly in the failed comparison.
    template <class T>
    std::string messageOf(Awaitable<T> operation) {
        try {
            await(std::move(operation));
        } catch (const ServiceError& error) {
            return error.message();
        }
        return "no error";
    }

    asio::io_context io;
    VirtualClock clock;
};

// With a threshold of 3, two rows stay in memory, the same two arriving again still count as two,
// and c and d bring the total to four, which spills all of them.
TEST_F(ListingStoreDiskTest, TheBatchThatPassesTheThresholdSpillsAndIsWrittenToDisk) {
    auto store = makeStore(3);
    const auto first = ingest(*store, {diskRow("a", 1), diskRow("b", 2)});
    EXPECT_FALSE(first.pageSource);
    // Rows already held never spill.
    EXPECT_FALSE(ingest(*store, {diskRow("a", 5), diskRow("b", 6)}).pageSource);
    const auto spilled = ingest(*store, {diskRow("c", 3), diskRow("d", 4)});
    ASSERT_TRUE(spilled.pageSource);
    EXPECT_EQ(spilled.count(), 4);
    // After a spill the rows are reached through the page source alone, so items is empty while
    // count() still tells the whole number.
    EXPECT_EQ(spilled.items.count(), 0);
    EXPECT_EQ(pathsOf(rowsOf(spilled)), (std::vector<std::string>{"/d/a", "/d/b", "/d/c", "/d/d"}));
    // The size comes from the second batch, which replaced the row while it was still in memory;
    // the spill must write the replaced row, not the first one.
    EXPECT_EQ(rowsOf(spilled)[0]->size, 5);
    EXPECT_TRUE(fs::exists(testing::authorityRoot()));

    // The same snapshot again while nothing was written; a change of details only keeps the
    // layout, a new order does not.
    const auto again = await(store->snapshot(byName, false));
    EXPECT_EQ(again.id, spilled.id);
    EXPECT_EQ(again.pageSource, spilled.pageSource);
    // An owner name plays no part in the order by name. The snapshot therefore gets a new id but
    // keeps its layout, and its predecessor names the one it follows.
    const auto retyped = ingest(*store, {[] {
        auto r = diskRow("a", 5);
        r.edit().ownerName = "alice";
        return r;
    }()});
    EXPECT_NE(retyped.id, spilled.id);
    EXPECT_EQ(retyped.pageSource->layoutID(), spilled.pageSource->layoutID());
    EXPECT_EQ(retyped.predecessor, spilled.id);
    const auto resorted = await(store->snapshot(bySizeDown, false));
    EXPECT_NE(resorted.pageSource->layoutID(), spilled.pageSource->layoutID());
    EXPECT_EQ(pathsOf(rowsOf(resorted)),
              (std::vector<std::string>{"/d/b", "/d/a", "/d/d", "/d/c"}));
    // The old snapshot still reads the rows as they were.
    EXPECT_EQ(rowsOf(spilled)[0]->ownerName, std::nullopt);
}

// Whether the listing's file, the one written last (earlier tests of the process may have left
// theirs for the cache's maintenance), has the index of that name.
bool hasIndex(const char* name) {
    std::optional<std::string> file;
    fs::file_time_type newest;
    for (const auto& entry : fs::recursive_directory_iterator(testing::authorityRoot()))
        if (entry.path().filename() == "rows.sqlite" &&
            (!file || entry.last_write_time() > newest)) {
            file = entry.path().string();
            newest = entry.last_write_time();
        }
    // No file also reads as "no index", so a check that an index is absent means something only
    // after the store is known to have spilled.
    if (!file)
        return false;
    // Opened read-only, so that looking at the schema cannot alter the file the store is still
    // using.
    auto connection = sqlite::Connection::open(*file, sqlite::OpenMode::readOnly);
    return connection
               .queryInt64("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name='" +
                           std::string(name) + "'")
               .value_or(0) > 0;
}

// While the folder is read, rows reach the file with no index of the order or of the paths to
// keep up, each of which would cost a random write per row; once reading ends, the next snapshot
// has the order's built, shows the same rows in the same layout, and reads through a new page
// source; the snapshot after it has the paths' index too.
TEST_F(ListingStoreDiskTest, TheOrdersIndexIsBuiltOnceTheFolderIsRead) {
    const auto rows = mixedRows(1500, 9);
    auto memory = makeStore(std::nullopt);
    auto disk = makeStore(50);
    // 1500 rows make five batches of 256 and a last one of 220, hence the std::min. The first
    // batch already passes the threshold of 50, so the later ones are written to an existing file.
    for (std::size_t first = 0; first < rows.size(); first += 256) {
        const std::vector<FileItem> batch(rows.begin() + first,
                                          rows.begin() + std::min(rows.size(), first + 256));
        ingest(*memory, batch);
        ingest(*disk, batch);
    }
    const auto expected = rowsOf(await(memory->snapshot(byName, false)));
    const auto reading = await(disk->snapshot(byName, false));
    ASSERT_TRUE(reading.pageSource);
    EXPECT_FALSE(hasIndex("listing_order"));
    EXPECT_FALSE(hasIndex("entries_path"));
    EXPECT_EQ(rowsOf(reading), expected);
    // Positions and paths must resolve correctly even though neither index exists yet. A path the
    // listing does not hold, such as /d/none, is left out of the answer rather than reported as an
    // error.
    EXPECT_EQ(await(reading.pageSource->selectionPaths({0, 1100})),
              (std::set<std::string>{expected[0]->path, expected[1100]->path}));
    EXPECT_EQ(pathsOf(await(reading.pageSource->metadata({expected[700]->path, "/d/none"}))),
              (std::vector<std::string>{expected[700]->path}));
    // Rows already stored, found by path through the writer's map, merge as they would in memory.
    auto changed = rows[5];
    changed.edit().size += 9;
    ingest(*memory, {changed, rows[6]});
    ingest(*disk, {changed, rows[6]});
    const auto merged = rowsOf(await(memory->snapshot(byName, false)));
    const auto readingMerged = await(disk->snapshot(byName, false));
    EXPECT_EQ(rowsOf(readingMerged), merged);

    await(disk->finishEnumeration());
    const auto read = await(disk->snapshot(byName, false));
    EXPECT_TRUE(hasIndex("listing_order"));
    EXPECT_FALSE(hasIndex("entries_path"));
    // No row was written in between, yet the id changes, because the page source is a new one. The
    // equal layout id tells a holder of row positions that they still apply.
    EXPECT_NE(read.id, readingMerged.id);
    EXPECT_EQ(read.predecessor, readingMerged.id);
    EXPECT_EQ(read.pageSource->layoutID(), readingMerged.pageSource->layoutID());
    EXPECT_EQ(rowsOf(read), merged);
    // Nothing written since: the same snapshot again.
    EXPECT_EQ(await(disk->snapshot(byName, false)).id, read.id);

    // The repeat above returned the same snapshot, so it takes another write to get a further one;
    // this ingest brings it, and with it the index of the paths.
    changed.edit().size += 1;
    ingest(*memory, {changed});
    const auto later = ingest(*disk, {changed});
    EXPECT_TRUE(hasIndex("entries_path"));
    EXPECT_EQ(rowsOf(later), rowsOf(await(memory->snapshot(byName, false))));
    EXPECT_EQ(pathsOf(await(later.pageSource->metadata({changed->path, "/d/none"}))),
              (std::vector<std::string>{changed->path}));
}

// While the folder is read, each snapshot's reader pages the order the writer kept of the rows it
// inserted, the new ones merged in; a change of order or of the hidden setting sorts them again.
TEST_F(ListingStoreDiskTest, SnapshotsWhileTheFolderIsReadPageTheOrderOfTheRowsInMemory) {
    // Twelve batches of 100 rows walk through the combinations of order and hidden setting, with
    // both stores given the same settings each time.
    const auto rows = mixedRows(1200, 21);
    const FileSortOrder orders[] = {
        byName, {SortKey::name, false, true}, {SortKey::name, true, false}, bySizeDown};
    auto memory = makeStore(std::nullopt);
    auto disk = makeStore(50);
    for (std::size_t first = 0, batch = 0; first < rows.size(); first += 100, ++batch) {
        // The order changes every three batches and the hidden setting every two. Batch 1 keeps
        // both, batch 2 changes only the hidden setting, batch 3 only the order and batch 6 both,
        // so merging into a kept order and sorting anew are each exercised.
        const auto& sort = orders[batch / 3 % std::size(orders)];
        const bool hidden = batch / 2 % 2 == 1;
        const std::vector<FileItem> arriving(rows.begin() + first,
                                             rows.begin() + std::min(rows.size(), first + 100));
        ingest(*memory, arriving, sort, hidden);
        const auto snapshot = ingest(*disk, arriving, sort, hidden);
        if (!snapshot.pageSource)
            continue;
        const auto expected = rowsOf(await(memory->snapshot(sort, hidden)));
        ASSERT_EQ(rowsOf(snapshot), expected) << "after batch " << batch;
        // The last row's position is right only if every shown row before it was counted, so one
        // lookup checks the numbering of the whole order.
        const auto& last = expected.back()->path;
        EXPECT_EQ(await(snapshot.pageSource->positions({last})),
                  (std::map<std::string, std::int64_t>{
                      {last, static_cast<std::int64_t>(expected.size()) - 1}}));
    }
    // The first snapshot once it is read still pages that order; a row written again is not in
    // it, and the order's index is built.
    await(disk->finishEnumeration());
    EXPECT_EQ(rowsOf(await(disk->snapshot(byName, false))),
              rowsOf(await(memory->snapshot(byName, false))));
    // Each row has arrived exactly once here, so the kept order still covers them all and no index
    // is needed. In the test before, two rows had been written again before reading ended, and
    // there the first snapshot afterwards has the index.
    EXPECT_FALSE(hasIndex("listing_order"));
    auto changed = rows[3];
    changed.edit().size += 1;
    ingest(*memory, {changed});
    EXPECT_EQ(rowsOf(ingest(*disk, {changed})), rowsOf(await(memory->snapshot(byName, false))));
    EXPECT_TRUE(hasIndex("listing_order"));
}

// The layout id stands for what is shown and where. A hidden row that arrives while hidden rows
// are left out changes the snapshot's id but not its layout.
TEST_F(ListingStoreDiskTest, HiddenRowsAndFolderIdentitiesDecideTheLayout) {
    auto store = makeStore(1);
    auto folder = diskRow("f", 0, false, true);
    folder.edit().folderIdentity = "1:2:16384";
    const auto first = ingest(*store, {diskRow("a", 1), folder});
    ASSERT_TRUE(first.pageSource);
    const auto withHidden = ingest(*store, {diskRow(".h", 1, true)});
    EXPECT_NE(withHidden.id, first.id);
    EXPECT_EQ(withHidden.pageSource->layoutID(), first.pageSource->layoutID());
    EXPECT_EQ(withHidden.count(), 2);
    // Path and place of the folder stay the same and only its identity differs, yet the layout
    // must change, so that the other folder is not taken for the earlier one.
    folder.edit().folderIdentity = "1:3:16384";
    const auto moved = ingest(*store, {folder});
    EXPECT_NE(moved.pageSource->layoutID(), first.pageSource->layoutID());
}

// Puts each kind of question to both stores under two orders and both hidden settings. Most checks
// compare the two answers; the ones with fixed positions also pin down what is right.
TEST_F(ListingStoreDiskTest, ASpilledStoreAnswersAsTheSameRowsInMemory) {
    const auto rows = mixedRows(600, 3);
    auto memory = makeStore(std::nullopt);
    auto disk = makeStore(50);
    ingest(*memory, rows);
    ingest(*disk, rows);
    for (const auto& sort : {byName, bySizeDown}) {
        for (const bool hidden : {false, true}) {
            const auto inMemory = await(memory->snapshot(sort, hidden));
            const auto onDisk = await(disk->snapshot(sort, hidden));
            ASSERT_TRUE(onDisk.pageSource);
            const auto expected = rowsOf(inMemory);
            EXPECT_EQ(rowsOf(onDisk), expected);
            EXPECT_EQ(onDisk.count(), inMemory.count());
            auto& source = *onDisk.pageSource;
            // Asks for places 7 and 400 by path, plus a path that does not exist. The map must
            // hold two entries, so unknown paths are omitted and not given a position such as -1.
            const auto positions =
                await(source.positions({expected[7]->path, expected[400]->path, "/d/none"}));
            EXPECT_EQ(positions, (std::map<std::string, std::int64_t>{{expected[7]->path, 7},
                                                                      {expected[400]->path, 400}}));
            EXPECT_EQ(await(source.selectionPaths({1, 9})),
                      (std::set<std::string>{expected[1]->path, expected[9]->path}));
            EXPECT_EQ(await(source.selectionPositions({expected[12]->path})),
                      (std::map<std::string, std::int64_t>{{expected[12]->path, 12}}));
            EXPECT_EQ(await(memory->matchingNames("*.TXT", hidden)),
                      await(disk->matchingNames("*.TXT", hidden)));
            EXPECT_EQ(await(memory->matchingNames("resume*", hidden)),
                      await(disk->matchingNames("resume*", hidden)));
            const std::set<std::string> selection{expected[0]->path, expected[3]->path};
            EXPECT_EQ(await(memory->invertedSelection(selection, hidden)),
                      await(disk->invertedSelection(selection, hidden)));
            // One path that is shown, one with a hidden file's name, and one that cannot exist,
            // because every generated name contains one of the stems.
            const std::vector<std::string> lookup{expected[0]->path, "/d/.notes1.txt", "/d/x"};
            EXPECT_EQ(await(memory->existingPaths(lookup, hidden)),
                      await(disk->existingPaths(lookup, hidden)));
        }
    }
    // Guards the comparisons above against passing with two empty answers. Only names made from
    // "résumé" can match "resume*", so this also shows that matching ignores accents.
    EXPECT_FALSE(await(memory->matchingNames("resume*", false)).empty());
    const auto snapshot = await(disk->snapshot(byName, true));
    const auto window = await(snapshot.pageSource->window(412, 100, 3'145'728));
    // The range is half open: 100 rows from 412 end at 512, which is the first place not included.
    EXPECT_EQ(window.range(), (std::pair<std::int64_t, std::int64_t>{412, 512}));
    EXPECT_EQ(await(snapshot.pageSource->window(0, 256, 16'777'216)).rows.size(), 256u);
    // One less than the 3 * 1024 * 1024 accepted above is refused, even for a window of only ten
    // rows.
    EXPECT_THROW(await(snapshot.pageSource->window(0, 10, 3'145'727)), ServiceError);
    // Positions start at 0, so the count itself is the first one past the end and must be refused.
    EXPECT_THROW(await(snapshot.pageSource->selectionPaths({snapshot.count()})), ServiceError);
    const std::vector<std::string> tooMany(257, "/d/a");
    EXPECT_EQ(messageOf(disk->existingPaths(tooMany, true)), "Listing lookup batch is too large.");
}

// Runs the round of claiming, answering and merging on both stores until nothing is left to claim.
// The memory store gets all rows at once and the disk store in two parts, with a claim before its
// spill.
TEST_F(ListingStoreDiskTest, ClaimsAndMergesAgreeWithTheInMemoryStore) {
    auto rows = mixedRows(400, 11);
    auto memory = makeStore(std::nullopt);
    auto disk = makeStore(100);
    ingest(*memory, rows);
    // Claimed before the spill: written as not pending and not handed out again.
    ingest(*disk, std::vector<FileItem>(rows.begin(), rows.begin() + 90));
    // The disk store holds only 90 of the 400 rows here, yet both must hand out the same five, so
    // claims follow the order in which rows arrived. These five are never answered and stay
    // incomplete in both stores.
    const auto early = await(disk->claimMetadata(5, {}));
    const auto earlyMemory = await(memory->claimMetadata(5, {}));
    EXPECT_EQ(pathsOf(early), pathsOf(earlyMemory));
    ingest(*disk, std::vector<FileItem>(rows.begin() + 90, rows.end()));
    ASSERT_TRUE(await(disk->snapshot(byName, false)).pageSource);

    // The same two paths are preferred in every round, also after they can no longer be claimed;
    // that must neither hand them out twice nor keep the loop from ending.
    const std::vector<std::string> preferred{rows[300]->path, rows[301]->path};
    while (true) {
        const auto fromMemory = await(memory->claimMetadata(1000, preferred));
        const auto fromDisk = await(disk->claimMetadata(1000, preferred));
        // A claim returns at most 256 rows even when 1000 are asked for, so a caller has to repeat
        // it until it comes back empty.
        EXPECT_LE(fromDisk.size(), 256u);
        EXPECT_EQ(pathsOf(fromDisk), pathsOf(fromMemory));
        if (fromDisk.empty())
            break;
        std::vector<FileItem> answer;
        for (const auto& claimed : fromDisk)
            answer.push_back(detailed(claimed, "Kind of " + claimed->name));
        // Each store gets the answers together with the rows it handed out itself; the claimed
        // rows are what enrich checks the answers against.
        await(memory->enrich(answer, fromMemory, byName, true));
        await(disk->enrich(answer, fromDisk, byName, true));
    }
    const auto merged = rowsOf(await(disk->snapshot(byName, true)));
    EXPECT_EQ(merged, rowsOf(await(memory->snapshot(byName, true))));
    EXPECT_EQ(merged.size(), 400u);
    // A store can record a failure without throwing, so this makes sure that the equal results did
    // not come from one that had stopped.
    EXPECT_EQ(await(disk->failureDescription()), std::nullopt);
}

// Three rows are claimed at v1 and one of them changes before the answers arrive. Answers reach a
// and .h, while the one for b must be dropped.
TEST_F(ListingStoreDiskTest, AMergeKeepsOnlyAnswersThatStillFitTheirRow) {
    auto store = makeStore(1);
    ingest(*store, {diskIncomplete("a", "v1"), diskIncomplete(".h", "v1", true),
                    diskIncomplete("b", "v1")});
    const auto claimed = await(store->claimMetadata(10, {}));
    ASSERT_EQ(claimed.size(), 3u);
    // The file changed after the claim.
    ingest(*store, {diskIncomplete("b", "v2")});
    auto answer = std::vector<FileItem>{detailed(claimed[0], "A"), detailed(claimed[1], "H"),
                                        detailed(claimed[2], "B")};
    // The answers claim that no row is hidden. The .h row must stay hidden all the same, since a
    // details answer does not decide that flag.
    for (auto& a : answer)
        a.edit().hidden = false;
    await(store->enrich(answer, claimed, byName, true));
    const auto rows = rowsOf(await(store->snapshot(byName, true)));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]->path, "/d/.h");
    EXPECT_TRUE(rows[0]->hidden);
    EXPECT_EQ(rows[0]->type, "H");
    EXPECT_EQ(rows[1]->type, "A");
    // "File" is the type diskRow gave b, so the answer "B" for its older version was not merged.
    EXPECT_EQ(rows[2]->type, "File");
    // The changed row is queued again, and an answer for an unclaimed row is refused.
    EXPECT_EQ(pathsOf(await(store->claimMetadata(10, {}))), std::vector<std::string>{"/d/b"});
    // The row z is not among the claimed ones, so the whole response is refused with an error
    // rather than skipped in silence.
    EXPECT_EQ(
        messageOf(store->enrich({detailed(diskIncomplete("z", "v1"), "Z")}, claimed, byName, true)),
        "The file details response is invalid.");
}

// A details answer says nothing of the Trash: a row keeps where it was and when it went there,
// in memory and on disk alike.
TEST_F(ListingStoreDiskTest, AMergeKeepsTheTrashRecordOfTheRow) {
    for (const auto threshold : {std::optional<std::int64_t>(), std::optional<std::int64_t>(1)}) {
        SCOPED_TRACE(threshold ? "on disk" : "in memory");
        auto store = makeStore(threshold);
        auto trashed = diskIncomplete("link", "v1");
        trashed.edit().trashOriginalPath = "/home/user/link";
        trashed.edit().trashDeletionDate = 1'800'000'000.5;
        ingest(*store, {trashed, diskIncomplete("plain", "v1")});
        const auto claimed = await(store->claimMetadata(10, {}));
        ASSERT_EQ(claimed.size(), 2u);
        std::vector<FileItem> answer;
        // The answers are built anew from the name, so they carry no Trash fields. A merge that
        // replaced the whole row would erase those of "link".
        for (const auto& row : claimed)
            answer.push_back(detailed(diskIncomplete(row->name, "v1"), "Alias"));
        await(store->enrich(answer, claimed, byName, true));
        const auto rows = rowsOf(await(store->snapshot(byName, true)));
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0]->type, "Alias");
        EXPECT_EQ(rows[0]->trashOriginalPath, "/home/user/link");
        EXPECT_EQ(rows[0]->trashDeletionDate, 1'800'000'000.5);
        EXPECT_EQ(rows[1]->type, "Alias");
        EXPECT_FALSE(rows[1]->trashOriginalPath);
        EXPECT_FALSE(rows[1]->trashDeletionDate);
    }
}

// After the first batch 3 rows are shown and 4 stored. After the second a, .c, d and e are shown,
// while b and .f are hidden, which makes 4 and 6; .f arrives twice but counts once.
TEST_F(ListingStoreDiskTest, TheShownCountFollowsNewRowsAndChangedHiddenFlags) {
    auto memory = makeStore(std::nullopt);
    auto disk = makeStore(3);
    const std::vector<FileItem> first{diskRow("a", 1), diskRow("b", 2), diskRow(".c", 3, true),
                                      diskRow("d", 4)};
    // b becomes hidden, .c shown, e and the repeated f are new, one of them hidden.
    const std::vector<FileItem> second{diskRow("b", 2, true), diskRow(".c", 3), diskRow("e", 5),
                                       diskRow(".f", 6, true), diskRow(".f", 7, true)};
    for (const auto& batch : {first, second}) {
        ingest(*memory, batch);
        ingest(*disk, batch);
        for (const bool hidden : {false, true}) {
            const auto onDisk = await(disk->snapshot(byName, hidden));
            ASSERT_TRUE(onDisk.pageSource);
            EXPECT_EQ(onDisk.count(), await(memory->snapshot(byName, hidden)).count());
            // The count is compared with the rows actually read as well, so a wrong running count
            // cannot pass by agreeing with itself.
            EXPECT_EQ(static_cast<std::int64_t>(rowsOf(onDisk).size()), onDisk.count());
        }
    }
}

// A merge looks up only the paths its filter may hold: rows that arrive again, early and late
// ones past the filter's first layer, are still found and replaced, never added twice.
TEST_F(ListingStoreDiskTest, RowsArrivingAgainAfterManyOthersReplaceTheirStoredRows) {
    auto memory = makeStore(std::nullopt);
    auto disk = makeStore(3);
    std::vector<FileItem> rows;
    // Sizes stay between 0 and 8, so the rows sent again with 20 or more must come to the top of
    // the order by size.
    for (int i = 0; i < 20'000; ++i)
        rows.push_back(diskRow("r" + std::to_string(i), i % 9));
    const std::vector<FileItem> again{diskRow("r0", 50), diskRow("r16500", 40, true),
                                      diskRow("r19999", 30), diskRow("r0", 60),
                                      diskRow("fresh", 20)};
    for (const auto& batch : {rows, again}) {
        ingest(*memory, batch, bySizeDown);
        ingest(*disk, batch, bySizeDown);
    }
    const auto onDisk = await(disk->snapshot(bySizeDown, false));
    ASSERT_TRUE(onDisk.pageSource);
    const auto inMemory = await(memory->snapshot(bySizeDown, false));
    // One row is new and one becomes hidden, so the shown count is 20,000 + 1 - 1. Had a row been
    // added a second time instead of replaced, the count would be higher.
    EXPECT_EQ(onDisk.count(), 20'000);
    EXPECT_EQ(onDisk.count(), inMemory.count());
    const auto top = await(onDisk.pageSource->page(0, 3));
    // r0 leads with 60, the later of its two arrivals, followed by r19999 with 30 and fresh with
    // 20. r16500 would stand second with 40 but is hidden now.
    EXPECT_EQ(pathsOf(top), (std::vector<std::string>{"/d/r0", "/d/r19999", "/d/fresh"}));
    EXPECT_EQ(pathsOf(top), pathsOf({inMemory.items.begin(), inMemory.items.begin() + 3}));
    EXPECT_EQ(top[0]->size, 60);
}

// A path twice in one batch: its last arrival is the row, and only what still needs details
// is handed out, as in memory.
TEST_F(ListingStoreDiskTest, APathTwiceInOneBatchEndsAsItsLastArrival) {
    auto memory = makeStore(std::nullopt);
    auto disk = makeStore(3);
    std::vector<FileItem> first;
    for (int i = 0; i < 10; ++i)
        first.push_back(diskRow("r" + std::to_string(i), i));
    // "twice" goes from incomplete to complete and must not be claimed, while "again" goes the
    // other way and must be. "alone" is queued before "again", because again's first arrival
    // needed no details.
    const std::vector<FileItem> batch{diskIncomplete("twice", "v1"), diskRow("again", 3),
                                      diskRow("twice", 7), diskIncomplete("alone", "v3"),
                                      diskIncomplete("again", "v2")};
    for (const auto& rows : {first, batch}) {
        ingest(*memory, rows);
        ingest(*disk, rows);
    }
    const auto onDisk = await(disk->snapshot(byName, true));
    ASSERT_TRUE(onDisk.pageSource);
    // Ten rows from the first batch plus three distinct paths from the five entries of the second.
    EXPECT_EQ(onDisk.count(), 13);
    const auto rows = rowsOf(onDisk);
    EXPECT_EQ(rows, rowsOf(await(memory->snapshot(byName, true))));
    const auto twice = std::find_if(rows.begin(), rows.end(),
                                    [](const FileItem& row) { return row->name == "twice"; });
    ASSERT_NE(twice, rows.end());
    EXPECT_EQ((*twice)->size, 7);
    const auto claimed = await(disk->claimMetadata(1000, {}));
    EXPECT_EQ(pathsOf(claimed), pathsOf(await(memory->claimMetadata(1000, {}))));
    EXPECT_EQ(pathsOf(claimed), (std::vector<std::string>{"/d/alone", "/d/again"}));
}

// A filter may wrongly say that it holds a path, which costs a needless lookup, but must never
// deny one it was given, because a merge would then add the row a second time.
TEST(ListingPathFilter, NeverForgetsAPathAndSeldomClaimsOthers) {
    ListingPathFilter filter;
    EXPECT_FALSE(filter.mayContain("/d/a"));
    for (int i = 0; i < 100'000; ++i)
        filter.add("/d/added " + std::to_string(i));
    int claimed = 0;
    for (int i = 0; i < 100'000; ++i) {
        ASSERT_TRUE(filter.mayContain("/d/added " + std::to_string(i))) << i;
        claimed += filter.mayContain("/d/other " + std::to_string(i));
    }
    // About one in a hundred by design; many more would send most merges to the index again.
    EXPECT_LT(claimed, 3'000);
    // clear() makes the filter as good as new: a path that it held for certain is no longer
    // claimed.
    filter.clear();
    EXPECT_FALSE(filter.mayContain("/d/added 0"));
}

// The places of the rows by path, across the table's growth: every place filed under a path is
// among its candidates, a path filed twice has both, and a path never filed seldom has any.
TEST(ListingPathRows, EveryPlaceFiledIsFoundAcrossGrowth) {
    ListingPathRows rows;
    EXPECT_TRUE(rows.candidates("/d/a").empty());
    // Places start at 1, so "added 7" is filed at 8. Filing it again at 200,000 must add a second
    // place without replacing the first.
    for (int i = 0; i < 100'000; ++i)
        rows.add("/d/added " + std::to_string(i), i + 1);
    rows.add("/d/added 7", 200'000);
    // size() counts filings and not distinct paths: 100,000 from the loop and one more for the
    // path filed twice.
    EXPECT_EQ(rows.size(), 100'001u);
    std::size_t strangers = 0;
    for (int i = 0; i < 100'000; ++i) {
        const auto found = rows.candidates("/d/added " + std::to_string(i));
        ASSERT_NE(std::find(found.begin(), found.end(), i + 1), found.end()) << i;
        strangers += rows.candidates("/d/other " + std::to_string(i)).size();
    }
    // Compared as sets, so the order in which candidates come back does not matter, but a stray
    // third place would fail the check.
    const auto twice = rows.candidates("/d/added 7");
    EXPECT_EQ(std::set<std::int64_t>(twice.begin(), twice.end()),
              (std::set<std::int64_t>{8, 200'000}));
    // Only paths whose hashes share 28 bits share candidates: about 37 of these 100,000.
    EXPECT_LT(strangers, 200u);
    // The first place that needs a 37th bit is refused with an error, since cutting it down would
    // file the path under another row's place.
    EXPECT_THROW(rows.add("/d/far", std::int64_t{1} << 36), ServiceError);
}

// A rotation limit of 1 makes the store move its rows at practically every write. The first
// snapshot must still read its three rows after the store has gone on to a new folder.
TEST_F(ListingStoreDiskTest, RotationMovesTheRowsToANewLeaseWhileOldSnapshotsStillRead) {
    auto store = makeStore(2, 1);
    const auto first = ingest(*store, {diskRow("a", 1), diskRow("b", 2), diskRow("c", 3)});
    ASSERT_TRUE(first.pageSource);
    const auto second = ingest(*store, {diskRow("d", 4)});
    EXPECT_EQ(rowsOf(second).size(), 4u);
    EXPECT_EQ(rowsOf(first).size(), 3u);
    // Every rotation left one folder; the released ones are gone.
    ListingCacheMaintenance::shared().settle();
    std::size_t folders = 0;
    for (const auto& entry : fs::directory_iterator(testing::authorityRoot()))
        folders += entry.is_directory();
    // An upper bound and not an exact number, because both snapshots are still held and may each
    // keep the folder they read from.
    EXPECT_LE(folders, 3u);
}

// The store holds the page source of its last disk-backed snapshot: a repeat with nothing
// written and a failed snapshot are that very snapshot, also when nobody else holds it.
TEST_F(ListingStoreDiskTest, ASpilledSnapshotKeepsItsPageSourceForRepeatsAndFailures) {
    auto store = makeStore(1);
    Uuid spilledID;
    std::uint64_t revision = 0;
    std::weak_ptr<ListingPageSource> source;
    {
        const auto spilled = ingest(*store, {diskRow("a", 1), diskRow("b", 2)});
        ASSERT_TRUE(spilled.pageSource);
        spilledID = spilled.id;
        revision = spilled.revision;
        // Only a weak reference leaves this block. When the block ends the test holds no snapshot,
        // so the source can stay alive only through the store.
        source = spilled.pageSource;
    }
    ASSERT_FALSE(source.expired());
    const auto again = await(store->snapshot(byName, false));
    EXPECT_EQ(again.id, spilledID);
    EXPECT_EQ(again.pageSource, source.lock());
    EXPECT_EQ(again.revision, revision);

    std::optional<ListingSnapshot> failed;
    std::vector<FileItem> more{diskRow("c", 3)};
    auto feeder = Task::start(io.get_executor(), [&]() -> Awaitable<void> {
        failed = co_await store->ingest(std::move(more), byName, false, true);
    });
    // Cancelled before the context runs again, so ingest meets the cancellation while it works.
    // The lambda captures locals by reference, which holds because io.run() below returns before
    // they go out of scope.
    feeder.cancel();
    // A context that has run out of work stays stopped, and run() would return at once without
    // restart().
    io.restart();
    io.run();
    ASSERT_TRUE(failed);
    // Cancellation arrives as a failure inside the snapshot and not as an exception. Id, page
    // source and the two rows are those of the last good snapshot; the row c is not among them.
    EXPECT_TRUE(failed->failure);
    EXPECT_EQ(failed->id, spilledID);
    ASSERT_TRUE(failed->pageSource);
    EXPECT_EQ(failed->pageSource, source.lock());
    EXPECT_EQ(rowsOf(*failed).size(), 2u);
}

// Two rows do not pass a threshold of 2, so the store is still in memory; the third would spill
// it, and that write is cancelled. The result still has its two rows, no page source, and a
// failure set.
TEST_F(ListingStoreDiskTest, ACancelledSpillLeavesTheRowsInMemoryAndTheStoreFailed) {
    auto store = makeStore(2);
    ingest(*store, {diskRow("a", 1), diskRow("b", 2)});
    std::optional<ListingSnapshot> result;
    std::vector<FileItem> third{diskRow("c", 3)};
    auto feeder = Task::start(io.get_executor(), [&]() -> Awaitable<void> {
        result = co_await store->ingest(std::move(third), byName, false, true);
    });
    feeder.cancel();
    io.restart();
    io.run();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->failure);
    EXPECT_FALSE(result->pageSource);
    EXPECT_EQ(result->count(), 2);
}

// A free name comes back as it is, while a taken one gets the first free number: "untitled folder"
// and "untitled folder (1)" exist, so (2) is proposed.
TEST_F(ListingStoreDiskTest, APageSourceProposesNamesTheListingDoesNotHold) {
    auto store = makeStore(1);
    const auto snapshot = ingest(*store, {diskRow("untitled folder", 0, false, true),
                                          diskRow("untitled folder (1)", 0, false, true),
                                          diskRow(".secret", 0, true)});
    auto& source = *snapshot.pageSource;
    EXPECT_EQ(await(source.proposedCreationName("new", "/d", false)), "new");
    EXPECT_EQ(await(source.proposedCreationName("untitled folder", "/d", true)),
              "untitled folder (2)");
    // The .secret row is stored but hidden, so this snapshot does not show it, and its name comes
    // back without a number.
    EXPECT_EQ(await(source.proposedCreationName(".secret", "/d", false)), ".secret");
    // Closing twice must do no harm, while reading after a close has to fail instead of returning
    // an empty page that would look like the end of the listing.
    await(source.close());
    await(source.close());
    EXPECT_THROW(await(source.page(0, 1)), ServiceError);
}

// Four tests look for the sizes 0, 4, 7 and 9. Size 7 belongs to a hidden row, so it is found only
// in the snapshot with hidden rows, and size 9 is not found in either.
TEST_F(ListingStoreDiskTest, APageSourceTellsWhetherAnyShownRowPassesEachTest) {
    auto store = makeStore(1);
    const auto shown = ingest(*store, {diskRow("a", 0), diskRow("b", 4), diskRow(".c", 7, true)});
    const auto all = await(store->snapshot(byName, true));
    const auto sized = [](std::int64_t size) {
        return ListingRowTest([size](const FileItem& item) { return item->size == size; });
    };
    struct Case {
        const ListingSnapshot& snapshot;
        std::vector<bool> expected;
    };
    const Case cases[] = {{shown, {true, true, false, false}}, {all, {true, true, true, false}}};
    for (const auto& c : cases)
        EXPECT_EQ(
            await(c.snapshot.pageSource->anyMatching({sized(0), sized(4), sized(7), sized(9)})),
            c.expected);
    // The answer has one entry for each test, so no tests give an empty vector.
    EXPECT_TRUE(await(shown.pageSource->anyMatching({})).empty());
    await(shown.pageSource->close());
    EXPECT_EQ(messageOf(shown.pageSource->anyMatching({sized(0)})), "Listing snapshot is closed.");
}

// A test with candidates reads only the rows that can pass it, also after a row changes kind.
TEST_F(ListingStoreDiskTest, ATestOfEmptyFilesOrLinksReadsOnlyItsCandidates) {
    const auto link = [](const std::string& name, std::int64_t size, bool hidden = false) {
        return FileItem::make("/d/" + name, false, true, hidden, size, 0, 0, 0, 1000, 1000, 0777,
                              "Alias");
    };
    using Candidates = ListingRowTest::Candidates;
    using Paths = std::set<std::string>;
    auto store = makeStore(1);
    const auto shown = ingest(*store, {diskRow("dir", 0, false, true), link("l", 0),
                                       link(".h", 4, true), diskRow("e", 0), diskRow("f", 3)});
    const auto all = await(store->snapshot(byName, true));
    // l turns from a link into an empty file and e from an empty file into a link. The two earlier
    // snapshots must keep their own candidates, which the cases below check after this write.
    const auto changed = ingest(*store, {diskRow("l", 0), link("e", 0)});
    struct Case {
        const ListingSnapshot& snapshot;
        Candidates candidates;
        Paths read;
    };
    // Empty files leave out dir and l although their size is 0, as one is a folder and the other a
    // link. Hidden .h is a candidate only in the snapshot that shows it.
    const Case cases[] = {
        {shown, Candidates::emptyFiles, {"/d/e"}},
        {shown, Candidates::symbolicLinks, {"/d/l"}},
        {all, Candidates::symbolicLinks, {"/d/l", "/d/.h"}},
        {changed, Candidates::emptyFiles, {"/d/l"}},
        {changed, Candidates::symbolicLinks, {"/d/e"}},
        {shown, Candidates::all, {"/d/dir", "/d/l", "/d/e", "/d/f"}},
    };
    for (const auto& c : cases) {
        Paths read;
        // The test notes each row it is given and refuses it. Because it never passes, the scan
        // cannot end early and the set holds every candidate that was read.
        const ListingRowTest test(
            [&](const FileItem& item) {
                read.insert(item->path);
                return false;
            },
            c.candidates);
        EXPECT_EQ(await(c.snapshot.pageSource->anyMatching({test})), std::vector<bool>{false});
        EXPECT_EQ(read, c.read);
    }
    // The first candidate that passes ends its test's scan, and the answers keep their places.
    int asked = 0;
    const ListingRowTest any(
        [&](const FileItem&) {
            ++asked;
            return true;
        },
        Candidates::symbolicLinks);
    const ListingRowTest none([](const FileItem&) { return false; }, Candidates::emptyFiles);
    EXPECT_EQ(await(all.pageSource->anyMatching({none, any})), (std::vector<bool>{false, true}));
    // The snapshot has two links, l and .h, so a single call shows that the scan stopped at the
    // first one that passed.
    EXPECT_EQ(asked, 1);
}

TEST_F(ListingStoreDiskTest, APagedStoreWritesEveryBatchToDisk) {
    PagedListingStore store(io.get_executor(), std::nullopt, 0);
    // A rotation size of 0 was passed in and 1 is reported, so zero is raised to the smallest
    // usable value instead of turning rotation off.
    EXPECT_EQ(store.journalRotationBytes(), 1);
    auto empty = await(store.snapshot(byName, false));
    EXPECT_EQ(empty->count(), 0);
    std::vector<FileItem> many;
    for (int i = 0; i < 5000; ++i)
        many.push_back(diskRow("r" + std::to_string(i), i));
    // The batch is refused as a whole. The counts of 2500 and 5000 further down show that none of
    // its rows were written and that the store still accepts smaller batches.
    EXPECT_EQ(messageOf(store.ingest(many)), "Listing write batch is too large.");
    await(store.ingest({many.begin(), many.begin() + 2500}));
    auto before = await(store.snapshot(byName, false));
    await(store.ingest({many.begin() + 2500, many.end()}));
    auto after = await(store.snapshot(byName, false));
    // Counted after the second write on purpose: the earlier snapshot must not grow with the
    // store.
    EXPECT_EQ(before->count(), 2500);
    EXPECT_EQ(after->count(), 5000);
    EXPECT_NE(before->layoutID(), after->layoutID());

    const auto folder = fs::path(testing::authorityRoot());
    await(store.close());
    // Lets the maintenance finish on every call and then counts the folders under the whole root,
    // not just those of this store.
    const auto remaining = [&] {
        ListingCacheMaintenance::shared().settle();
        std::size_t n = 0;
        for (const auto& entry : fs::directory_iterator(folder))
            n += entry.is_directory();
        return n;
    };
    // The store is closed, but the three snapshots are still held, and a folder they read from
    // must not vanish under them.
    EXPECT_GE(remaining(), 1u);
    empty.reset();
    before.reset();
    after.reset();
    // With the last snapshot released nothing holds a folder any more. As the root is shared, zero
    // also requires that folders from earlier tests in the process are gone.
    EXPECT_EQ(remaining(), 0u);
}

} // namespace
} // namespace ferrowin
