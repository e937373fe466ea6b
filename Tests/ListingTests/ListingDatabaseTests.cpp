#include "CacheHome.hpp"

#include "Listing/ListingDatabase.hpp"
#include "Listing/ListingDiskLease.hpp"
#include "ListingTestRows.hpp"
#include "Model/ServiceError.hpp"
#include "Platform/Sqlite/Sqlite.hpp"
#include "ServiceErrorMessage.hpp"
#include "Text/ItemOrder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>

namespace ferrowin {
namespace {

bool isCancellationError(const std::function<void()>& action) {
    try {
        action();
    } catch (...) {
        return isCancellation(std::current_exception());
    }
    return false;
}

FileItem databaseRow(const std::string& name, std::int64_t size, bool directory = false,
                     bool hidden = false, std::string owner = "alice") {
    auto item =
        FileItem::make("/d/" + name, directory, false, hidden, size, size * 3 % 17, 0, 0, 1000,
                       1000, 0644, directory ? "Folder" : (size % 2 ? "Text" : "Image"));
    item.edit().ownerName = std::move(owner);
    return item;
}

FileItem pendingRow(const std::string& name, const std::string& version) {
    auto item = databaseRow(name, 1);
    item.edit().metadataComplete = false;
    item.edit().metadataVersion = version;
    return item;
}

// Names with numbers, accents and case, folders and hidden rows.
std::vector<FileItem> mixedRows(int count) {
    std::mt19937 random(7);
    const std::vector<std::string> stems{"file", "File", "résumé", "Resume", "a", "Zebra", "ß"};
    std::vector<FileItem> rows;
    for (int i = 0; i < count; ++i) {
        const auto& stem = stems[random() % stems.size()];
        rows.push_back(databaseRow(stem + std::to_string(random() % 40) + "-" + std::to_string(i),
                                   static_cast<std::int64_t>(random() % 5), random() % 5 == 0,
                                   random() % 7 == 0, random() % 2 ? "bob" : "Alice"));
    }
    return rows;
}

std::vector<std::string> expectedOrder(std::vector<FileItem> rows, const FileSortOrder& sort,
                                       bool hidden) {
    std::erase_if(rows, [&](const FileItem& r) { return !hidden && r->hidden; });
    std::sort(rows.begin(), rows.end(), ItemOrder{sort});
    return pathsOf(rows);
}

class ListingDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::cacheHome();
        lease = ListingDiskLease::make(std::nullopt);
        writer = std::make_unique<ListingDatabase>(path(), false);
        writer->setRetainedLease(lease);
    }
    std::string path() const { return lease->directory() + "/rows.sqlite"; }
    std::unique_ptr<ListingDatabase> reader() {
        auto made = std::make_unique<ListingDatabase>(path(), true);
        made->setRetainedLease(lease);
        return made;
    }
    std::vector<std::string> allPages(ListingDatabase& database, const FileSortOrder& sort,
                                      bool hidden, std::int64_t limit) {
        std::vector<std::string> paths;
        for (std::int64_t offset = 0;;) {
            const auto page = database.page(offset, limit, sort, hidden);
            if (page.empty())
                return paths;
            for (const auto& r : page)
                paths.push_back(r->path);
            offset += static_cast<std::int64_t>(page.size());
        }
    }
    // The page of 40 rows at each offset is that stretch of the expected order.
    void expectPagesAt(ListingDatabase& database, const std::vector<std::int64_t>& offsets,
                       const std::vector<std::string>& expected, const FileSortOrder& sort,
                       bool hidden) {
        for (const auto offset : offsets) {
            std::vector<std::string> page;
            for (const auto& r : database.page(offset, 40, sort, hidden))
                page.push_back(r->path);
            const auto end =
                std::min<std::size_t>(expected.size(), static_cast<std::size_t>(offset) + 40);
            EXPECT_EQ(page,
                      std::vector<std::string>(expected.begin() + offset, expected.begin() + end))
                << "offset " << offset;
        }
    }

    std::shared_ptr<ListingDiskLease> lease;
    std::unique_ptr<ListingDatabase> writer;
};

TEST_F(ListingDatabaseTest, PagesComeInTheOrderOfTheInMemorySort) {
    const auto rows = mixedRows(700);
    writer->store(rows, {});
    const std::vector<FileSortOrder> orders{
        {SortKey::name, true, true},     {SortKey::name, false, false},
        {SortKey::size, false, true},    {SortKey::type, true, false},
        {SortKey::modified, true, true}, {SortKey::owner, true, false},
        {SortKey::location, false, true}};
    for (const auto& sort : orders) {
        for (const bool hidden : {false, true}) {
            SCOPED_TRACE(std::string(SortKeys::rawValue(sort.key)) +
                         (sort.ascending ? " up" : " down") + (hidden ? " hidden shown" : ""));
            const auto expected = expectedOrder(rows, sort, hidden);
            EXPECT_EQ(writer->prepare(sort, hidden), static_cast<std::int64_t>(expected.size()));
            auto frozen = reader();
            EXPECT_EQ(allPages(*frozen, sort, hidden, 256), expected);
            EXPECT_EQ(allPages(*writer, sort, hidden, 97), expected);
            const auto positions =
                frozen->positions({expected[3], expected[250], "/d/none"}, sort, hidden);
            EXPECT_EQ(positions, (std::map<std::string, std::int64_t>{{expected[3], 3},
                                                                      {expected[250], 250}}));
            EXPECT_EQ(frozen->selectionPaths({0, 5}, sort, hidden),
                      (std::set<std::string>{expected[0], expected[5]}));
        }
    }
}

TEST_F(ListingDatabaseTest, PagesFarIntoTheListingStartFromTheNearestSampledRow) {
    // Many rows share a size, a kind or a name up to case, so every column of the order has runs
    // of equal values around the sampled rows.
    const auto rows = mixedRows(2600);
    writer->store(rows, {});
    const std::vector<FileSortOrder> orders{{SortKey::name, true, true},
                                            {SortKey::size, false, true},
                                            {SortKey::type, true, false},
                                            {SortKey::location, false, false}};
    std::mt19937 random(3);
    for (const auto& sort : orders) {
        for (const bool hidden : {false, true}) {
            SCOPED_TRACE(std::string(SortKeys::rawValue(sort.key)) + (hidden ? " hidden" : ""));
            const auto expected = expectedOrder(rows, sort, hidden);
            writer->prepare(sort, hidden);
            auto frozen = reader();
            std::vector<std::int64_t> offsets{1024, 2047, 2048,
                                              static_cast<std::int64_t>(expected.size()) - 3};
            for (int i = 0; i < 6; ++i)
                offsets.push_back(static_cast<std::int64_t>(random() % expected.size()));
            expectPagesAt(*frozen, offsets, expected, sort, hidden);
            EXPECT_TRUE(
                frozen->page(static_cast<std::int64_t>(expected.size()) + 5000, 10, sort, hidden)
                    .empty());
        }
    }
}

// A listing still being read has no index of its order: a reader sorts the first span of the
// order for the first screenfuls and, past it, every shown row once; it must answer as the index
// would, and no page far into the listing may sort every row before it again.
TEST_F(ListingDatabaseTest, WithoutTheOrdersIndexAReaderSortsTheFirstSpanThenTheWholeOrderOnce) {
    const auto rows = mixedRows(2600);
    writer->store(rows, {});
    const FileSortOrder byName{SortKey::name, true, true};
    const FileSortOrder bySize{SortKey::size, false, false};
    std::mt19937 random(5);
    for (const auto& sort : {byName, bySize}) {
        for (const bool hidden : {false, true}) {
            SCOPED_TRACE(std::string(SortKeys::rawValue(sort.key)) + (hidden ? " hidden" : ""));
            const auto expected = expectedOrder(rows, sort, hidden);
            const auto last = static_cast<std::int64_t>(expected.size()) - 1;
            auto frozen = reader();
            // Pages of 97 rows straddle the spans; the cursor goes on from one to the next.
            EXPECT_EQ(allPages(*frozen, sort, hidden, 97), expected);
            EXPECT_EQ(frozen->cursorStatements(), 1u);
            expectPagesAt(*frozen, {1023, 2048, last - 2, std::int64_t(random() % expected.size())},
                          expected, sort, hidden);
            EXPECT_TRUE(frozen->page(last + 1, 10, sort, hidden).empty());
            EXPECT_EQ(frozen->selectionPaths({0, 1500}, sort, hidden),
                      (std::set<std::string>{expected[0], expected[1500]}));
            EXPECT_THROW(frozen->selectionPaths({last + 1}, sort, hidden), ServiceError);
            EXPECT_EQ(
                frozen->positions({expected[3], expected[1900]}, sort, hidden),
                (std::map<std::string, std::int64_t>{{expected[3], 3}, {expected[1900], 1900}}));
            std::vector<std::string> visited;
            frozen->forEachSelectedRow(ListingSelectionKeys::atPositions({2, 1700}), {}, sort,
                                       hidden,
                                       [&](const FileItem& r) { visited.push_back(r->path); });
            EXPECT_EQ(visited, (std::vector<std::string>{expected[2], expected[1700]}));
            visited.clear();
            frozen->forEachSelectedRow(ListingSelectionKeys::ofPaths({expected[9], expected[5]}),
                                       {}, sort, hidden,
                                       [&](const FileItem& r) { visited.push_back(r->path); });
            EXPECT_EQ(visited, (std::vector<std::string>{expected[5], expected[9]}));
            // Spans from 0 and from 1023, up to two more from the random offset and the
            // selection, and the whole order once; a span per deep page would be several times
            // the rows.
            EXPECT_LE(frozen->rowsSorted(), expected.size() + 5 * 1024);
        }
    }
}

// Names the collator orders otherwise than their bytes: numbers by value, case and accents after
// the letters, other scripts, punctuation, and spellings that are the same text in two
// normalisations, which tie on the name and fall back to the path. Each name stands in many
// folders, so that ties also meet the sampled rows of a page far into the listing.
TEST_F(ListingDatabaseTest, NamesComeInTheCollatorsOrderWithTiesByPath) {
    const std::vector<std::string> names{"file10",
                                         "file2",
                                         "File2",
                                         "file02",
                                         "r\u00e9sum\u00e9",
                                         "re\u0301sume\u0301",
                                         "Resume",
                                         "resume",
                                         "\u00c4rger",
                                         "arger",
                                         "\u03a9mega",
                                         "\u6771\u4eac",
                                         "a-b",
                                         "a_b",
                                         "a b",
                                         "\u00df",
                                         "ss",
                                         "Zebra",
                                         "zebra 1",
                                         "zebra 01"};
    std::vector<FileItem> rows;
    for (int i = 0; i < 1300; ++i) {
        const auto& name = names[static_cast<std::size_t>(i) % names.size()];
        rows.push_back(FileItem::make("/f" + std::to_string(i) + "/" + name, i % 9 == 0, false,
                                      false, i, 0, 0, 0, 1000, 1000, 0644, "File"));
    }
    // Two files of one folder whose names are one text in two normalisations: two rows.
    for (const char* name : {"r\u00e9sum\u00e9", "re\u0301sume\u0301"})
        rows.push_back(FileItem::make(std::string("/same/") + name, false, false, false, 1, 0, 0, 0,
                                      1000, 1000, 0644, "File"));
    writer->store(std::vector<FileItem>(rows.begin(), rows.begin() + 700), {});
    writer->store(std::vector<FileItem>(rows.begin() + 700, rows.end()), {});
    for (const FileSortOrder sort :
         {FileSortOrder{SortKey::name, true, true}, FileSortOrder{SortKey::name, false, false}}) {
        SCOPED_TRACE(sort.ascending ? "up" : "down");
        const auto expected = expectedOrder(rows, sort, true);
        EXPECT_EQ(writer->prepare(sort, true), 1302);
        auto frozen = reader();
        EXPECT_EQ(allPages(*frozen, sort, true, 200), expected);
        EXPECT_EQ(allPages(*writer, sort, true, 256), expected);
        for (const std::int64_t offset : {1024, 1030, 1290}) {
            const auto page = frozen->page(offset, 10, sort, true);
            ASSERT_FALSE(page.empty());
            EXPECT_EQ(page.front()->path, expected[static_cast<std::size_t>(offset)]);
        }
        EXPECT_EQ(frozen->positions({expected[5], expected[1100]}, sort, true),
                  (std::map<std::string, std::int64_t>{{expected[5], 5}, {expected[1100], 1100}}));
    }
}

TEST_F(ListingDatabaseTest, APageCursorContinuesWhereThePreviousPageStopped) {
    writer->store(mixedRows(1000), {});
    const FileSortOrder sort{SortKey::name, true, true};
    writer->prepare(sort, true);
    auto frozen = reader();
    const auto first = frozen->page(0, 256, sort, true);
    const auto second = frozen->page(256, 256, sort, true);
    EXPECT_EQ(frozen->cursorStatements(), 1u);
    EXPECT_EQ(frozen->openCursors(), 1u);
    // Two more sequences: the least recently used cursor goes.
    frozen->page(600, 10, sort, true);
    frozen->page(900, 10, sort, true);
    EXPECT_EQ(frozen->openCursors(), 2u);
    EXPECT_EQ(frozen->page(512, 1, sort, true).front()->path,
              allPages(*writer, sort, true, 256)[512]);
    EXPECT_EQ(frozen->cursorStatements(), 4u);
    EXPECT_EQ(second.size(), 256u);

    // A cost budget smaller than the first row leaves it pending for the next request.
    EXPECT_TRUE(frozen->page(20, 5, sort, true, 100).empty());
    EXPECT_EQ(frozen->page(20, 1, sort, true).front()->path, first[20]->path);
    EXPECT_EQ(outcomeOf([&] { frozen->page(-1, 1, sort, true); }), "Invalid listing page.");
    EXPECT_EQ(outcomeOf([&] { frozen->page(0, 257, sort, true); }), "Invalid listing page.");
}

TEST_F(ListingDatabaseTest, AReaderKeepsTheViewOfItsFirstRead) {
    writer->store({databaseRow("a", 1), databaseRow("b", 2)}, {});
    auto before = reader();
    writer->store({databaseRow("c", 3)}, {});
    EXPECT_EQ(before->count(true), 2);
    EXPECT_EQ(reader()->count(true), 3);
    EXPECT_TRUE(before->existingPaths({"/d/c"}, true).empty());
}

long residentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}

// A copy is one transaction in the destination: its pages must leave the cache for the file as
// the cache fills, or the whole database would be held in memory until the copy ends.
TEST_F(ListingDatabaseTest, ACopyKeepsNoMoreThanTheDestinationsCacheInMemory) {
    const std::string longType(4000, 't');
    std::vector<FileItem> batch;
    for (int i = 0; i < 3000; ++i) {
        auto row = databaseRow("f" + std::to_string(i), i);
        row.edit().type = longType;
        batch.push_back(std::move(row));
        if (batch.size() == 256 || i == 2999) {
            writer->store(batch, {});
            batch.clear();
        }
    }
    auto nextLease = ListingDiskLease::make(std::nullopt);
    ListingDatabase copy(nextLease->directory() + "/rows.sqlite", false);
    copy.setRetainedLease(nextLease);
    nextLease->sealFiles(false, false);
    // A small cache, so that rows of about 24 MB far exceed it.
    copy.execute("PRAGMA cache_size=-1024;");
    const long before = residentKiB();
    writer->copy(copy);
    const long grown = residentKiB() - before;
    EXPECT_EQ(copy.count(true), 3000);
    EXPECT_LT(grown, 8 * 1024) << "the copy kept " << grown << " KiB in memory";
}

// What a listing answers by path, for comparing two databases that hold the same rows.
std::string answersByPath(ListingDatabase& database, const std::vector<std::string>& paths) {
    std::string text;
    for (const auto& row : database.storedRows(paths))
        text += json::encode(row.item) + (row.pending ? " pending\n" : "\n");
    for (const auto& path : database.pending(paths))
        text += "pending " + path + "\n";
    for (const bool hidden : {false, true})
        for (const auto& path : database.existingPaths(paths, hidden))
            text += (hidden ? "listed " : "shown ") + path + "\n";
    return text + "count " + std::to_string(database.count(true));
}

// While a folder is read the writer leaves out the paths' index and finds rows through its own
// map of their places. Every answer by path, the upsert's rules (one row per path, a pending row
// keeps its place in the claim queue), the claims, readers opened meanwhile and a rotation's copy
// must agree with a writer that has the index, before the index is built and after.
TEST_F(ListingDatabaseTest, AWriterWithoutThePathsIndexAnswersAsOneWithIt) {
    auto deferredLease = ListingDiskLease::make(std::nullopt);
    auto deferred =
        std::make_unique<ListingDatabase>(deferredLease->directory() + "/rows.sqlite", false);
    deferred->setRetainedLease(deferredLease);
    deferred->deferPathIndex();
    ASSERT_TRUE(deferred->pathsDeferred());
    const auto both = [&](const std::function<void(ListingDatabase&)>& act) {
        act(*writer);
        act(*deferred);
    };

    auto rows = mixedRows(700);
    for (int i = 0; i < 700; i += 3) {
        rows[i].edit().metadataComplete = false;
        rows[i].edit().metadataVersion = "v" + std::to_string(i);
    }
    for (std::size_t first = 0; first < rows.size(); first += 100)
        both([&](ListingDatabase& d) {
            d.store({rows.begin() + first, rows.begin() + first + 100}, {});
        });
    // Rows stored again: changed, pending again (keeps its place) or complete, new ones, and a
    // path twice in one batch, the later one winning.
    std::vector<FileItem> again;
    for (int i = 0; i < 90; i += 2) {
        auto row = rows[i];
        row.edit().size += 1;
        if (i % 4 == 0)
            row.edit().metadataComplete = true;
        again.push_back(std::move(row));
    }
    again.push_back(databaseRow("new-1", 5));
    again.push_back(databaseRow("new-1", 6, false, true));
    again.push_back(pendingRow("new-2", "w"));
    both([&](ListingDatabase& d) { d.store(again, {rows[6]->path}); });

    std::vector<std::string> asked{"/d/new-1", "/d/new-2", "/d/missing", rows[0]->path};
    for (int i = 1; i < 700; i += 7)
        asked.push_back(rows[i]->path);
    const auto expected = answersByPath(*writer, asked);
    EXPECT_EQ(answersByPath(*deferred, asked), expected);
    EXPECT_EQ(deferred->count(true), 702);

    // Claims by priority and then by arrival; the rows they take are no longer pending.
    const std::vector<std::string> first{rows[9]->path, "/d/missing", rows[3]->path, rows[4]->path};
    std::vector<std::vector<std::string>> claimed;
    both([&](ListingDatabase& d) { claimed.push_back(pathsOf(d.claimMetadata(6, first))); });
    EXPECT_EQ(claimed[1], claimed[0]);
    EXPECT_EQ(claimed[0][0], rows[9]->path);
    EXPECT_EQ(answersByPath(*deferred, asked), answersByPath(*writer, asked));

    // A reader opened meanwhile has no index of the paths in its view: it scans for them.
    auto frozen =
        std::make_unique<ListingDatabase>(deferredLease->directory() + "/rows.sqlite", true);
    frozen->setRetainedLease(deferredLease);
    auto indexed = reader();
    EXPECT_EQ(pathsOf(frozen->metadata(asked)), pathsOf(indexed->metadata(asked)));
    for (const bool hidden : {false, true})
        EXPECT_EQ(frozen->existingPaths(asked, hidden), indexed->existingPaths(asked, hidden));

    // A rotation's copy keeps every row's place, and with it the map.
    auto nextLease = ListingDiskLease::make(std::nullopt);
    auto copy = std::make_unique<ListingDatabase>(nextLease->directory() + "/rows.sqlite", false);
    copy->setRetainedLease(nextLease);
    nextLease->sealFiles(false, false);
    deferred->copy(*copy);
    deferred = std::move(copy);
    deferredLease = nextLease;
    EXPECT_TRUE(deferred->pathsDeferred());
    both([&](ListingDatabase& d) { d.store({rows[1], pendingRow("new-3", "x")}, {}); });
    asked.push_back("/d/new-3");
    EXPECT_EQ(answersByPath(*deferred, asked), answersByPath(*writer, asked));

    deferred->indexPaths();
    EXPECT_FALSE(deferred->pathsDeferred());
    both([&](ListingDatabase& d) { d.store({rows[2], databaseRow("new-4", 1)}, {}); });
    asked.push_back("/d/new-4");
    EXPECT_EQ(answersByPath(*deferred, asked), answersByPath(*writer, asked));
    for (const auto& sort :
         {FileSortOrder{SortKey::name, true, true}, FileSortOrder{SortKey::size, false, false}})
        both([&](ListingDatabase& d) { d.prepareOrder(sort, false); });
    auto built =
        std::make_unique<ListingDatabase>(deferredLease->directory() + "/rows.sqlite", true);
    built->setRetainedLease(deferredLease);
    EXPECT_EQ(allPages(*built, {SortKey::size, false, false}, false, 100),
              allPages(*reader(), {SortKey::size, false, false}, false, 100));
    EXPECT_EQ(pathsOf(built->metadata(asked)), pathsOf(reader()->metadata(asked)));
}

TEST_F(ListingDatabaseTest, HeldWritesReachReadersAtTheirCommitAndAFailedBatchGoesAlone) {
    writer->holdWrites(3);
    writer->store({databaseRow("a", 1)}, {});
    auto broken = databaseRow("nan", 1);
    broken.edit().created = std::nan("");
    EXPECT_EQ(outcomeOf([&] {
                  writer->store({databaseRow("b", 2), broken}, {});
              }),
              "Invalid listing dates for /d/nan.");
    // The writer reads its own held rows; a reader sees nothing before the commit.
    EXPECT_EQ(writer->count(true), 1);
    EXPECT_EQ(reader()->count(true), 0);
    // The third batch, the failed one included, commits.
    writer->store({pendingRow("c", "v1")}, {});
    EXPECT_EQ(reader()->count(true), 2);
    EXPECT_TRUE(reader()->existingPaths({"/d/b", "/d/nan"}, true).empty());
    writer->store({databaseRow("d", 4)}, {});
    EXPECT_EQ(writer->count(true), 3);
    EXPECT_EQ(reader()->count(true), 2);

    // A claim, a new order and an explicit commit each commit the held rows first.
    writer->store({pendingRow("e", "v1")}, {});
    EXPECT_EQ(pathsOf(writer->claimMetadata(10, {})), (std::vector<std::string>{"/d/c", "/d/e"}));
    EXPECT_EQ(reader()->count(true), 4);
    EXPECT_TRUE(reader()->pending({"/d/c", "/d/e"}).empty());
    writer->store({databaseRow("f", 6)}, {});
    EXPECT_EQ(writer->prepare({}, true), 5);
    EXPECT_EQ(reader()->count(true), 5);
    writer->store({databaseRow("g", 7)}, {});
    writer->commitHeldWrites();
    writer->commitHeldWrites();
    EXPECT_EQ(allPages(*reader(), {}, true, 256),
              (std::vector<std::string>{"/d/a", "/d/c", "/d/d", "/d/e", "/d/f", "/d/g"}));
}

// A write that fails inside held batches (here a trigger's abort) takes them all back; the
// writer then refuses every transaction, so no reader or claim sees the listing without them.
TEST_F(ListingDatabaseTest, AWriteFailingInsideHeldBatchesTakesThemBackAndStopsTheWriter) {
    writer->store({databaseRow("kept", 1)}, {});
    writer->execute("CREATE TRIGGER refuse BEFORE INSERT ON entries WHEN NEW.path='/d/boom' "
                    "BEGIN SELECT RAISE(ABORT,'refused'); END");
    writer->holdWrites(4);
    writer->store({databaseRow("a", 1)}, {});
    writer->store({pendingRow("b", "v1")}, {});
    EXPECT_EQ(outcomeOf([&] {
                  writer->store({databaseRow("c", 3), databaseRow("boom", 4)}, {});
              }),
              "Cannot read temporary listing storage: refused");
    const std::string stopped = "Temporary listing storage failed: earlier rows were rolled back.";
    EXPECT_EQ(outcomeOf([&] { writer->store({databaseRow("d", 4)}, {}); }), stopped);
    EXPECT_EQ(outcomeOf([&] { writer->prepare({}, true); }), stopped);
    EXPECT_EQ(outcomeOf([&] { writer->claimMetadata(10, {}); }), stopped);
    EXPECT_EQ(reader()->count(true), 1);

    // A batch alone in its transaction goes alone: the writer goes on.
    const auto otherLease = ListingDiskLease::make(std::nullopt);
    auto single =
        std::make_unique<ListingDatabase>(otherLease->directory() + "/rows.sqlite", false);
    single->setRetainedLease(otherLease);
    single->execute("CREATE TRIGGER refuse BEFORE INSERT ON entries WHEN NEW.path='/d/boom' "
                    "BEGIN SELECT RAISE(ABORT,'refused'); END");
    single->holdWrites(4);
    EXPECT_EQ(outcomeOf([&] { single->store({databaseRow("boom", 4)}, {}); }),
              "Cannot read temporary listing storage: refused");
    single->store({databaseRow("a", 1)}, {});
    EXPECT_EQ(single->prepare({}, true), 1);
}

TEST_F(ListingDatabaseTest, BadBatchesStoreNothing) {
    std::vector<FileItem> tooMany(4097, databaseRow("x", 1));
    EXPECT_EQ(outcomeOf([&] { writer->store(tooMany, {}); }), "Listing write batch is too large.");
    auto broken = databaseRow("nan", 1);
    broken.edit().created = std::nan("");
    EXPECT_EQ(outcomeOf([&] {
                  writer->store({databaseRow("fine", 1), broken}, {});
              }),
              "Invalid listing dates for /d/nan.");
    auto infinite = databaseRow("inf", 1);
    infinite.edit().accessed = std::numeric_limits<double>::infinity();
    EXPECT_EQ(outcomeOf([&] { writer->store({infinite}, {}); }),
              "Invalid listing dates for /d/inf.");
    EXPECT_EQ(outcomeOf([&] { writer->store({databaseRow(std::string("nul\0x", 5), 1)}, {}); }),
              "Invalid listing text.");
    EXPECT_EQ(writer->count(true), 0);
    writer->store({}, {});
    std::vector<FileItem> most;
    for (int i = 0; i < 4096; ++i)
        most.push_back(databaseRow("r" + std::to_string(i), i));
    writer->store(most, {});
    EXPECT_EQ(writer->count(true), 4096);
}

// A row read from a helper's frame is stored as the text it came in, which reads back as the
// same fields; a row changed after it was read, alone or as a copy, is stored as changed.
TEST_F(ListingDatabaseTest, RowsAreStoredAsTheyCameUnlessChangedSinceTheyWereRead) {
    // The slashes unescaped: the same fields as the writer's text, in other bytes, so that the
    // payload shows which text was stored.
    const auto cameAs = [](const FileItem& row) {
        std::string text = json::encode(row);
        for (std::size_t at; (at = text.find("\\/")) != std::string::npos;)
            text.erase(at, 1);
        return text;
    };
    const auto readKeeping = [](const std::string& text) {
        const FileItem::KeepingTexts keeping;
        return json::decode<FileItem>(text);
    };
    const auto kept = readKeeping(cameAs(databaseRow("kept", 1)));
    ASSERT_EQ(kept, databaseRow("kept", 1));
    auto alone = readKeeping(cameAs(databaseRow("alone", 2)));
    alone.edit().size = 20;
    const auto read = readKeeping(cameAs(databaseRow("copied", 3)));
    FileItem copy = read;
    copy.edit().ownerName = "carol";
    writer->store({kept, alone, copy, databaseRow("plain", 4)}, {});

    auto connection = sqlite::Connection::open(path(), sqlite::OpenMode::readOnly);
    auto payload = connection.prepare("SELECT payload FROM entries WHERE path=?");
    const auto stored = [&](const std::string& path) {
        payload.reset();
        payload.bind(1, path);
        EXPECT_TRUE(payload.step()) << path;
        const auto bytes = payload.blob(0);
        return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    };
    EXPECT_EQ(stored("/d/kept"), cameAs(kept));
    for (const auto& row : {alone, copy, databaseRow("plain", 4)})
        EXPECT_EQ(stored(row->path), json::encode(row));
    const auto rows = writer->metadata({"/d/kept", "/d/alone", "/d/copied", "/d/plain"});
    EXPECT_EQ(rows, (std::vector<FileItem>{kept, alone, copy, databaseRow("plain", 4)}));
    EXPECT_EQ(rows[1]->size, 20);
    EXPECT_EQ(rows[2]->ownerName, "carol");
}

TEST_F(ListingDatabaseTest, LookupsAreBoundedAndSkipWhatIsNotListed) {
    writer->store({databaseRow("a", 1), databaseRow(".h", 2, false, true)}, {});
    EXPECT_EQ(writer->existingPaths({"/d/a", "/d/.h", "/d/z"}, false),
              std::set<std::string>{"/d/a"});
    EXPECT_EQ(pathsOf(writer->metadata({"/d/z", "/d/.h", "/d/a"})),
              (std::vector<std::string>{"/d/.h", "/d/a"}));
    const std::vector<std::string> many(257, "/d/a");
    EXPECT_EQ(outcomeOf([&] { writer->existingPaths(many, true); }),
              "Listing lookup batch is too large.");
    EXPECT_EQ(outcomeOf([&] { writer->metadata(many); }), "Listing lookup batch is too large.");
    EXPECT_EQ(outcomeOf([&] { writer->positions(many, {}, true); }),
              "Listing position lookup exceeds its budget.");
    EXPECT_TRUE(writer->positions({}, {}, true).empty());
    EXPECT_EQ(outcomeOf([&] {
                  writer->selectionPaths({0, 1}, {}, false);
              }),
              "Selected listing rows are unavailable.");
    EXPECT_EQ(writer->selectionPositions({"/d/a", "/d/z"}, {}, false),
              (std::map<std::string, std::int64_t>{{"/d/a", 0}}));
}

TEST_F(ListingDatabaseTest, ClaimsHandOutPendingRowsOnceOldestFirst) {
    writer->store({pendingRow("a", "v1"), pendingRow("b", "v1"), pendingRow("c", "v1"),
                   pendingRow("done", "v1")},
                  {"/d/done"});
    // Written again as pending, a row keeps its place in the queue.
    writer->store({pendingRow("a", "v2")}, {});
    EXPECT_EQ(writer->pending({"/d/a", "/d/done"}), std::set<std::string>{"/d/a"});
    EXPECT_TRUE(writer->claimMetadata(0, {}).empty());
    EXPECT_TRUE(writer->claimMetadata(257, {}).empty());
    EXPECT_EQ(pathsOf(writer->claimMetadata(2, {"/d/c", "/d/done", "/d/c"})),
              (std::vector<std::string>{"/d/c", "/d/a"}));
    EXPECT_EQ(pathsOf(writer->claimMetadata(256, {})), std::vector<std::string>{"/d/b"});
    EXPECT_TRUE(writer->claimMetadata(256, {}).empty());
    // A claimed row rejoins the queue when written again as pending.
    writer->store({pendingRow("c", "v3")}, {});
    EXPECT_EQ(pathsOf(writer->claimMetadata(5, {})), std::vector<std::string>{"/d/c"});
}

TEST_F(ListingDatabaseTest, APendingRowThatIsCompleteFailsTheWholeClaim) {
    writer->store({pendingRow("a", "v1")}, {});
    auto complete = databaseRow("b", 1);
    writer->store({complete}, {});
    writer->execute("UPDATE entries SET pending=1 WHERE path='/d/b'");
    EXPECT_EQ(outcomeOf([&] { writer->claimMetadata(5, {}); }), "Invalid pending listing row.");
    EXPECT_EQ(writer->pending({"/d/a"}), std::set<std::string>{"/d/a"});
}

TEST_F(ListingDatabaseTest, ACancelledTaskStopsALongStatementWithACancellation) {
    std::vector<FileItem> rows;
    for (int i = 0; i < 4096; ++i)
        rows.push_back(databaseRow("r" + std::to_string(i), i));
    writer->store(rows, {});
    std::atomic<bool> cancelled = true;
    writer->setCancellation(&cancelled);
    // Building an index runs far more than a thousand steps: the progress handler stops it.
    EXPECT_TRUE(isCancellationError([&] { writer->prepare({SortKey::name, false, false}, true); }));
    EXPECT_TRUE(isCancellationError([&] { writer->store({databaseRow("late", 1)}, {}); }));
    cancelled = false;
    EXPECT_EQ(writer->prepare({SortKey::name, false, false}, true), 4096);
    EXPECT_TRUE(writer->existingPaths({"/d/late"}, true).empty());
}

TEST_F(ListingDatabaseTest, ThumbnailAttemptsKeepCanonicalSerials) {
    writer->execute("CREATE TABLE thumbnail_attempts(path TEXT PRIMARY KEY COLLATE listingPath,"
                    "version TEXT NOT NULL,serial TEXT NOT NULL) WITHOUT ROWID");
    writer->storeThumbnailAttempt("/d/a", "v1", 18446744073709551615ull);
    EXPECT_EQ(writer->thumbnailAttempt("/d/a"),
              (ListingDatabase::ThumbnailAttempt{"v1", 18446744073709551615ull}));
    EXPECT_FALSE(writer->thumbnailAttempt("/d/b"));
    for (const char* serial : {"012", "+12", "12x"}) {
        writer->execute(std::string("UPDATE thumbnail_attempts SET serial='") + serial + "'");
        EXPECT_EQ(outcomeOf([&] { writer->thumbnailAttempt("/d/a"); }),
                  "Invalid stored listing row.")
            << serial;
    }
}

TEST_F(ListingDatabaseTest, ASelectionWalkVisitsTheSelectedRowsInOrderAndNoFurther) {
    const auto rows = mixedRows(300);
    writer->store(rows, {});
    const FileSortOrder byName{SortKey::name, true, true};
    writer->prepare(byName, false);
    const auto order = expectedOrder(rows, byName, false);
    const auto walk = [&](const ListingSelectionKeys& keys,
                          const std::set<std::string>& excluding) {
        std::vector<std::string> visited;
        writer->forEachSelectedRow(keys, excluding, byName, false,
                                   [&](const FileItem& r) { visited.push_back(r->path); });
        return visited;
    };
    using Keys = ListingSelectionKeys;
    EXPECT_EQ(walk(Keys::atPositions({0, 5}), {order[5]}), std::vector<std::string>{order[0]});
    EXPECT_EQ(walk(Keys::ofPaths({order[9], order[2], order[40]}), {order[40]}),
              (std::vector<std::string>{order[2], order[9]}));
    EXPECT_TRUE(walk(Keys::atPositions({}), {}).empty());
    // The walk stops at the last selected row: a visitor that fails later is never reached.
    int visits = 0;
    writer->forEachSelectedRow(Keys::atPositions({1}), {}, byName, false,
                               [&](const FileItem&) { ++visits; });
    EXPECT_EQ(visits, 1);
    const auto incomplete =
        "The selected file details are incomplete. Refresh the folder and select the items again.";
    EXPECT_EQ(outcomeOf([&] {
                  walk(Keys::ofPaths({order[0], "/d/gone", order[1]}), {});
              }),
              incomplete);
    EXPECT_EQ(
        outcomeOf([&] { walk(Keys::atPositions({static_cast<std::int64_t>(order.size())}), {}); }),
        incomplete);
}

TEST_F(ListingDatabaseTest, ThePropertiesTypeTableIsContiguousAndBounded) {
    writer->execute(ListingDatabase::propertyTypesTable);
    const auto type = [](std::int64_t position) {
        return ListingPropertyType{position, "/d/" + std::to_string(position),
                                   std::to_string(position), "Text"};
    };
    writer->storePropertiesTypes({type(10), type(11), type(13)});
    EXPECT_EQ(writer->propertiesTypes(10, 2), (std::vector{type(10), type(11)}));
    const auto gap = "Properties returned an incomplete selection. Reopen Properties to try again.";
    EXPECT_EQ(outcomeOf([&] { writer->propertiesTypes(10, 5); }), gap);
    EXPECT_EQ(outcomeOf([&] { writer->propertiesTypes(-1, 5); }), "Invalid listing page request.");
    EXPECT_EQ(outcomeOf([&] { writer->propertiesTypes(0, 257); }), "Invalid listing page request.");
    // A position stored twice fails the whole batch.
    EXPECT_NE(outcomeOf([&] { writer->storePropertiesTypes({type(14), type(11)}); }), "no error");
    EXPECT_TRUE(writer->propertiesTypes(14, 1).empty());
    auto nul = type(20);
    nul.name = std::string("a\0b", 3);
    EXPECT_EQ(outcomeOf([&] { writer->storePropertiesTypes({nul}); }), "Invalid listing text.");
    EXPECT_EQ(outcomeOf([&] { writer->storePropertiesTypes(std::vector(257, type(30))); }),
              "Listing lookup exceeds its byte budget.");
}

} // namespace
} // namespace ferrowin
