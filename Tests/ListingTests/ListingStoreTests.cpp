/*
 * Runs ListingStore through its public calls and checks what it publishes. Batches of rows go in
 * through ingest, and the resulting ListingSnapshot is compared with expected names, revisions,
 * predecessors and changed positions, or with a std::stable_sort of the same rows. The fixture
 * drives one io_context until an awaited call is done and hands the store a virtual clock, so
 * publishing by time depends on explicit advances. Rows are identified by path: sending a path
 * again replaces the held row, and many tests build on that by publishing once and then ingesting
 * a change.
 */
#include "Listing/ListingStore.hpp"

#include "ListingTestRows.hpp"
#include "RunOnContext.hpp"
#include "Runtime/Task.hpp"
#include "Text/Collation.hpp"
#include "Text/ItemOrder.hpp"

#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>

#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace ferrowin {
namespace {

// Ascending by size, without putting folders first. The tests lean on it because giving a row
// another size is enough to make it move.
const FileSortOrder bySize{SortKey::size, true, false};

// The few properties the tables vary. Trailing members may be left out, so {"b", 20} is a visible
// file of size 20 and {".e", 50, true} a hidden one.
struct Row {
    std::string name;
    std::int64_t size = 0;
    bool hidden = false;
    bool directory = false;
};

// The path is always "/d/" plus the name, so two Rows of one name stand for the same held row.
// Everything not in Row is constant, which means two items made from equal Rows compare equal.
FileItem file(const Row& r) {
    return FileItem::make("/d/" + r.name, r.directory, false, r.hidden, r.size, 0, 0, 0, 1000, 1000,
                          0644, r.directory ? "Folder" : "File");
}

std::vector<FileItem> files(const std::vector<Row>& rows) {
    std::vector<FileItem> items;
    for (const auto& r : rows)
        items.push_back(file(r));
    return items;
}

// A basic item whose details are still to come, as a worker lists it.
FileItem incomplete(std::string name, std::string version, bool directory = false) {
    auto item = FileItem::make("/d/" + name, directory, false, false, 1, 0, 0, 0, 1000, 1000, 0644,
                               directory ? "Folder" : "File");
    // The edits come after make because they undo the completeness a plain row has. The version
    // and the identity set here are what a store compares when it decides whether details known
    // from elsewhere still apply.
    auto& f = item.edit();
    f.metadataComplete = false;
    f.metadataVersion = std::move(version);
    // Built from the length of the name, so "x.txt" gives "1:5:32768" whatever its version. Two
    // versions of one name therefore count as the same entry, and a test that needs a different
    // entry has to overwrite this field.
    f.entryIdentity = "1:" + std::to_string(name.size()) + ":32768";
    // A folder's kind is known from the listing alone, while a file's kind stays open until its
    // details arrive.
    f.typeIsResolved = directory;
    return item;
}

// The same item with its details filled in.
FileItem detailed(FileItem item, std::string type, std::string typeIdentifier) {
    // The item came in by value and edit() leaves other copies alone, so a caller can keep its
    // basic item and use it next to the detailed one.
    auto& f = item.edit();
    f.metadataComplete = true;
    f.typeIsResolved = true;
    f.type = std::move(type);
    f.typeIdentifier = std::move(typeIdentifier);
    f.ownerName = "alice";
    return item;
}

// Names in snapshot order, so comparing the result checks order and visibility at once.
std::vector<std::string> names(const ListingSnapshot& snapshot) {
    std::vector<std::string> result;
    for (const auto& item : snapshot.items)
        result.push_back(item->name);
    return result;
}

// The same names separated by single spaces, which lets a table state an expected order as one
// string such as "b c a d".
std::string joined(const ListingSnapshot& snapshot) {
    std::string result;
    for (const auto& name : names(snapshot))
        result += (result.empty() ? "" : " ") + name;
    return result;
}

// Checks that looking up a row's path yields the position the row has, which must hold after a
// patch, a merge and a full sort alike. The ASSERT leaves just this helper when the counts differ,
// so the calling test still goes on.
void expectIndexMatchesRows(const ListingSnapshot& snapshot) {
    ASSERT_EQ(snapshot.index.count(), snapshot.count());
    for (std::int64_t p = 0; p < snapshot.count(); ++p)
        EXPECT_EQ(snapshot.index.position(snapshot.items[p]->path), p);
}

// Holds the context and the clock that the stores of a test use. Stores are locals of the test
// body or of its helpers, so they are destroyed before these members.
class ListingStoreTest : public ::testing::Test {
protected:
    // Leaves the temporary directory unset and sets the journal rotation to 134,217,728 bytes,
    // which is 128 MiB. Tests pass a previous listing when they look at hints, and a threshold
    // when its limit matters.
    std::unique_ptr<ListingStore> makeStore(std::optional<ListingSnapshot> previous = std::nullopt,
                                            std::optional<std::int64_t> threshold = std::nullopt) {
        return std::make_unique<ListingStore>(io.get_executor(), std::move(previous), threshold,
                                              std::nullopt, 134'217'728, clock);
    }

    // Blocks until the operation has finished and returns its result. Temporaries in the argument
    // of a call such as await(store->ingest(...)) live to the end of that full expression, so they
    // outlast the coroutine that uses them.
    template <class T>
    T await(Awaitable<T> operation) {
        return runOn(io, std::move(operation));
    }

    // Forces publication, so the clock does not matter to tests that use this helper. The result
    // still has to be examined by the caller: it may be the snapshot published before if the batch
    // changed nothing visible.
    ListingSnapshot ingest(ListingStore& store, std::vector<FileItem> items,
                           const FileSortOrder& sort = bySize, bool hidden = false) {
        auto snapshot = await(store.ingest(std::move(items), sort, hidden, true));
        EXPECT_TRUE(snapshot.has_value()) << "a forced ingest always publishes";
        // A gtest ASSERT cannot be used in a function that returns a value, so a missing snapshot
        // is recorded as a failure above and replaced by the empty one here.
        return snapshot.value_or(ListingSnapshot::empty());
    }

    // A task cancelled while its ingest waits for the store's strand.
    std::optional<ListingSnapshot> ingestFromCancelledTask(ListingStore& store,
                                                           std::vector<FileItem> items) {
        // Stays empty unless the ingest returns normally. A test that finds a value here knows
        // that the cancellation reached it as a failed snapshot and not as an exception out of the
        // task.
        std::optional<ListingSnapshot> result;
        auto feeder = Task::start(io.get_executor(), [&]() -> Awaitable<void> {
            result = co_await store.ingest(std::move(items), bySize, false, true);
        });
        // Cancelled before the context runs again, so the cancellation is already pending when the
        // handlers are processed below.
        feeder.cancel();
        // An io_context that ran out of work in an earlier call is stopped, and run() would return
        // at once without this restart. Running it here to the end also keeps the references
        // captured by the task valid for as long as it needs them.
        io.restart();
        io.run();
        EXPECT_TRUE(feeder.isDone());
        return result;
    }

    // No thread of its own: work makes progress only while a test is inside await or
    // ingestFromCancelledTask.
    asio::io_context io;
    // Time moves when a test calls advance. Without that, two unforced ingests happen at the same
    // instant and the second is throttled.
    VirtualClock clock;
};

// The ingest is not forced, so this also shows that a new store does not wait before its first
// publication. The hidden row ".h" has the smallest size and would come first if it were shown.
TEST_F(ListingStoreTest, FirstIngestPublishesEveryShownRowSorted) {
    auto store = makeStore();
    const auto first =
        await(store->ingest(files({{"c", 3}, {"a", 1}, {".h", 0}, {"b", 2}}), bySize, false));
    ASSERT_TRUE(first);
    EXPECT_EQ(names(*first), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(first->revision, 1u);
    // With nothing published before, there is no snapshot to refer to and hence no list of changed
    // positions either.
    EXPECT_FALSE(first->predecessor);
    EXPECT_FALSE(first->changedIndices);
    EXPECT_FALSE(first->failure);
    expectIndexMatchesRows(*first);

    // Asking again with the same order and hidden setting must hand out the published snapshot,
    // not a new one with equal rows.
    const auto again = await(store->snapshot(bySize, false));
    EXPECT_EQ(again.id, first->id);
    EXPECT_EQ(again.revision, 1u);
}

// Each case publishes the initial rows, ingests the change and compares the next snapshot.
TEST_F(ListingStoreTest, ChangesArePatchedMergedOrLeftAlone) {
    // What a second ingest does to the published snapshot: nothing, so its id stays; new contents
    // at unchanged positions, which are then listed; or rows that move, appear or vanish, where no
    // positions are given.
    enum class Outcome { same, patched, merged };
    using enum Outcome;
    using Positions = std::optional<std::vector<std::int64_t>>;
    struct Case {
        const char* name;
        std::vector<Row> change;
        bool hidden;
        Outcome outcome;
        Positions changedIndices;
        const char* order;
    };
    const std::vector<Row> initial{{"a", 10}, {"b", 20}, {"c", 30}, {"d", 40}, {".e", 50, true}};
    // An absent list means that positions shifted and a reader has to take the whole snapshot.
    // That differs from an empty list, which says that positions match and no row changed.
    const Positions moved = std::nullopt;
    // In "a row must move", a grows from 10 to 35 and passes b at 20 and c at 30, giving b c a d.
    // In the swap, b at 31 and c at 29 both still fit between a at 10 and d at 40, so the two
    // changed rows must also be compared with each other. Where two rows change in place, they
    // arrive as d then a, yet the positions come out ascending.
    const Case cases[] = {
        {"a row arrives again unchanged", {{"b", 20}}, false, same, {}, "a b c d"},
        {"details change in place", {{"b", 21}}, false, patched, {{1}}, "a b c d"},
        {"two rows change in place", {{"d", 45}, {"a", 5}}, false, patched, {{0, 3}}, "a b c d"},
        {"a row must move", {{"a", 35}}, false, merged, moved, "b c a d"},
        {"changed neighbours swap", {{"b", 31}, {"c", 29}}, false, merged, moved, "a c b d"},
        {"a new visible row", {{"n", 25}}, false, merged, moved, "a b n c d"},
        {"a new hidden row stays out of view", {{".n", 25, true}}, false, same, {}, "a b c d"},
        {"a hidden row out of view changes", {{".e", 5, true}}, false, same, {}, "a b c d"},
        {"a shown row becomes hidden", {{"b", 20, true}}, false, merged, moved, "a c d"},
        {"all shown: a new hidden row", {{".n", 25, true}}, true, merged, moved, "a b .n c d .e"},
        {"all shown: a hidden row changes", {{".e", 55, true}}, true, patched, {{4}}, "a b c d .e"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new store for each case, so revisions and held rows of one case cannot leak into the
        // next.
        auto store = makeStore();
        const auto before = ingest(*store, files(initial), bySize, c.hidden);
        const auto after = ingest(*store, files(c.change), bySize, c.hidden);
        EXPECT_EQ(joined(after), c.order);
        expectIndexMatchesRows(after);
        // An unchanged id is the whole promise here. The case's changedIndices are not looked at,
        // because no new snapshot exists that could carry them.
        if (c.outcome == same) {
            EXPECT_EQ(after.id, before.id);
            EXPECT_EQ(after.revision, before.revision);
            continue;
        }
        EXPECT_NE(after.id, before.id);
        // Revisions go up by one and the predecessor names the snapshot that the changed positions
        // refer to; a reader can apply the positions only if it holds that one.
        EXPECT_EQ(after.revision, before.revision + 1);
        EXPECT_EQ(after.predecessor, before.id);
        EXPECT_EQ(after.changedIndices, c.changedIndices);
    }
}

// However many rows move or arrive, merging them into the published order must give exactly
// the order of a full sort of the same rows.
TEST_F(ListingStoreTest, AMergeGivesTheOrderOfAFullSort) {
    struct Case {
        int published;
        int changed; // existing rows with a new size
        int added;
    };
    // Covers a small change to a long list, a batch far larger than the list, equal halves, a list
    // in which every row is sent again, and the smallest list that can both change and grow.
    const Case cases[] = {{600, 3, 2}, {5, 0, 700}, {300, 150, 150}, {40, 40, 0}, {1, 1, 1}};
    // A fixed seed gives the same rows on each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.published << " " << c.changed << " " << c.added);
        std::vector<FileItem> rows;
        // Sizes are below 50, so 600 rows must share many of them and ties between equal sizes are
        // tested as well.
        for (int n = 0; n < c.published; ++n)
            rows.push_back(file({"p" + std::to_string(n), std::int64_t(random() % 50)}));
        auto store = makeStore();
        ingest(*store, rows);
        std::vector<FileItem> change;
        // Multiplying by 7 spreads the changes over the list: with 600 rows they hit p0, p7 and
        // p14. 7 shares no factor with 600, 300 or 40, so no row is hit twice, and in the case of
        // 40 all rows are sent again.
        for (int n = 0; n < c.changed; ++n)
            change.push_back(
                file({"p" + std::to_string(n * 7 % c.published), std::int64_t(random() % 50)}));
        for (int n = 0; n < c.added; ++n)
            change.push_back(file({"a" + std::to_string(n), std::int64_t(random() % 50)}));
        const auto merged = ingest(*store, change);
        // Rows sent again replace the held ones and must not be counted twice; the added names
        // start with "a" and cannot meet a "p" name.
        EXPECT_EQ(merged.count(), c.published + c.added);
        // A fresh store sorts every row at once.
        const std::vector<FileItem> all(merged.items.begin(), merged.items.end());
        EXPECT_EQ(merged.items, ingest(*makeStore(), all).items);
        expectIndexMatchesRows(merged);
    }
}

// Collated orders sort the rows by their keys' leading bytes first: the snapshot must still be
// exactly the plain sort by the one item comparison, for names sharing long key prefixes,
// folders, kinds and both directions.
TEST_F(ListingStoreTest, CollatedOrdersGiveExactlyThePlainSort) {
    // Mixes upper and lower case, a composed accented letter beside a combining accent, digits
    // with and without leading zeros, two non-Latin scripts, an empty stem and a byte that is not
    // valid UTF-8, so that key making meets each of them.
    const std::vector<std::string> stems{
        "file",     "File",       "f\u00efle",          "fi\u0301le",
        "IMG_0001", "IMG_1",      "\u0416\u0443\u043a", "\u5199\u771f",
        "a",        "Report (2)", "report-2",           "",
        "x\xff"};
    std::mt19937 random(26);
    std::vector<FileItem> rows;
    for (int n = 0; n < 400; ++n) {
        const auto& stem = stems[random() % stems.size()];
        // The running number at the end keeps the paths distinct; otherwise a later row would
        // replace an earlier one and the store would hold fewer rows than the expected list.
        auto item = file({stem + std::to_string(random() % 40) + "-" + std::to_string(n),
                          std::int64_t(n), false, n % 9 == 0});
        // Two kinds for 400 rows leave long runs of equal kinds, so the type order is mostly
        // decided by the comparisons that follow the kind.
        item.edit().type = n % 3 ? "Plain text" : "PNG image";
        rows.push_back(std::move(item));
    }
    for (const auto key : {SortKey::name, SortKey::type, SortKey::location}) {
        for (const bool ascending : {true, false}) {
            for (const bool foldersFirst : {true, false}) {
                const FileSortOrder order{key, ascending, foldersFirst};
                auto expected = rows;
                // Uses ordered() on the fields directly, with no collation keys kept between
                // comparisons, as the reference for the store's quicker way.
                std::stable_sort(expected.begin(), expected.end(),
                                 [&](const FileItem& a, const FileItem& b) {
                                     return ordered(order, a.fields(), b.fields());
                                 });
                const auto snapshot = ingest(*makeStore(), rows, order, true);
                // Compares whole items, so a row that lost or swapped a field during sorting is
                // noticed as well as one in the wrong place.
                EXPECT_EQ(std::vector<FileItem>(snapshot.items.begin(), snapshot.items.end()),
                          expected)
                    << json::encode(order, false);
            }
        }
    }
}

// Past a few hundred thousand rows the store keys and sorts in parts on several threads and
// merges them.
TEST_F(ListingStoreTest, ASortInPartsGivesThePlainSort) {
    const std::vector<std::string> stems{"IMG_",         "Report ", "\u00fcber ", "uber ",
                                         "\u5199\u771f", "a",       "File"};
    std::mt19937 random(36);
    std::vector<FileItem> rows;
    // That makes 262,149 rows, five more than twice 131,072, so the count does not divide evenly.
    for (int n = 0; n < 2 * 131'072 + 5; ++n) {
        // Few distinct names, so that many ties go to the paths.
        const std::string name = stems[random() % stems.size()] + std::to_string(random() % 500);
        // The number is a folder in the path and not part of the name. At most 3,500 names exist
        // for all rows, about 75 rows to a name, while every path stays unique.
        rows.push_back(FileItem::make("/d/" + std::to_string(n) + "/" + name, n % 7 == 0, false,
                                      false, n, 0, 0, 0, 1000, 1000, 0644, "File"));
    }
    for (const FileSortOrder order : {FileSortOrder{SortKey::name, true, true},
                                      FileSortOrder{SortKey::location, false, false}}) {
        auto expected = rows;
        std::stable_sort(expected.begin(), expected.end(), ItemOrder{order});
        const auto snapshot = ingest(*makeStore(), rows, order, true);
        // Must stop the test on a mismatch: the three-iterator std::equal below reads as many
        // snapshot rows as there are expected ones and would run past the end of a shorter
        // snapshot.
        ASSERT_EQ(snapshot.count(), std::int64_t(expected.size()));
        EXPECT_TRUE(
            std::equal(expected.begin(), expected.end(), snapshot.items.begin(),
                       [](const FileItem& a, const FileItem& b) { return a->path == b->path; }))
            << json::encode(order, false);
    }
}

// A sort in parts merges them round by round, each round cut into pieces of its output, for
// part counts that are not powers of two too; a large batch after a large first one is merged
// into the published rows when it is the smaller, and sorted with them otherwise.
TEST_F(ListingStoreTest, SortsAndMergesInAnyNumberOfPartsGiveThePlainSort) {
    const std::vector<std::string> stems{"IMG_", "Report ", "\u00fcber ", "a", "File"};
    const FileSortOrder order{SortKey::name, true, true};
    std::mt19937 random(41);
    for (const int parts : {3, 5, 7}) {
        SCOPED_TRACE(parts);
        std::vector<FileItem> rows;
        // Three parts give 49,155 rows and seven give 114,695. The few extra rows keep the total
        // from being an exact multiple of 16,384.
        for (int n = 0; n < parts * 16'384 + parts; ++n) {
            const std::string name =
                stems[random() % stems.size()] + std::to_string(random() % 300);
            rows.push_back(FileItem::make("/d/" + std::to_string(n) + "/" + name, n % 5 == 0, false,
                                          false, n, 0, 0, 0, 1000, 1000, 0644, "File"));
        }
        auto expected = rows;
        std::stable_sort(expected.begin(), expected.end(), ItemOrder{order});
        // The count is tested first, and && then keeps std::equal from reading beyond a snapshot
        // that is too short. Paths are unique here, so equal paths in sequence mean the same order
        // of rows.
        const auto samePaths = [&](const ListingSnapshot& snapshot) {
            return snapshot.count() == std::int64_t(expected.size()) &&
                   std::equal(
                       expected.begin(), expected.end(), snapshot.items.begin(),
                       [](const FileItem& a, const FileItem& b) { return a->path == b->path; });
        };
        EXPECT_TRUE(samePaths(ingest(*makeStore(), rows, order, true))) << "at once";
        // With 49,155 rows the first batch has 29,493 or 19,662 rows. The second batch is then the
        // smaller one, which is merged, or the larger one, which is sorted together with the
        // published rows.
        for (const auto split : {rows.size() * 3 / 5, rows.size() * 2 / 5}) {
            auto store = makeStore();
            // The result is dropped, but the publication matters: it gives the second batch an
            // existing order to be combined with.
            ingest(*store, {rows.begin(), rows.begin() + std::ptrdiff_t(split)}, order, true);
            const auto whole =
                ingest(*store, {rows.begin() + std::ptrdiff_t(split), rows.end()}, order, true);
            EXPECT_TRUE(samePaths(whole)) << "in two batches split at " << split;
            expectIndexMatchesRows(whole);
        }
    }
}

// Rows arriving batch by batch are keyed off the strand while later batches come in; a snapshot,
// a row replaced by a renamed one, a hidden row, a clear and the store's end may each come while
// keys are still being made, and every snapshot is still the plain sort of what it shows.
TEST_F(ListingStoreTest, RowsKeyedWhileLaterBatchesArriveSortAsThePlainSort) {
    const std::vector<std::string> stems{"IMG_", "Report ", "\u00fcber ", "\u5199\u771f", "a"};
    const FileSortOrder order{SortKey::name, true, true};
    std::mt19937 random(52);
    std::vector<FileItem> rows;
    // Makes 10,240 rows, or 40 batches of 256. Every eleventh is hidden and every thirteenth is a
    // folder, starting with row 0, which is both.
    for (int n = 0; n < 40 * 256; ++n) {
        const std::string name = stems[random() % stems.size()] + std::to_string(random() % 900) +
                                 "-" + std::to_string(n);
        rows.push_back(file({name, n, n % 11 == 0, n % 13 == 0}));
    }
    // Cuts the rows into batches in their given order; the last batch takes what is left and may
    // be shorter than 256.
    const auto batches = [&](const std::vector<FileItem>& items) {
        std::vector<std::vector<FileItem>> made;
        for (std::size_t first = 0; first < items.size(); first += 256)
            made.emplace_back(items.begin() + std::ptrdiff_t(first),
                              items.begin() + std::ptrdiff_t(std::min(items.size(), first + 256)));
        return made;
    };
    // Takes the expected rows by value because it sorts them, which leaves the caller's list in
    // arrival order for the next step.
    const auto expectPlainSort = [&](const ListingSnapshot& snapshot, std::vector<FileItem> shown) {
        std::stable_sort(shown.begin(), shown.end(), [&](const FileItem& a, const FileItem& b) {
            return ordered(order, a.fields(), b.fields());
        });
        EXPECT_EQ(std::vector<FileItem>(snapshot.items.begin(), snapshot.items.end()), shown);
    };
    const auto visible = [](const std::vector<FileItem>& items) {
        std::vector<FileItem> shown;
        std::copy_if(items.begin(), items.end(), std::back_inserter(shown),
                     [](const FileItem& item) { return !item->hidden; });
        return shown;
    };

    auto store = makeStore();
    const auto first = batches(rows);
    for (std::size_t b = 0; b < first.size(); ++b) {
        // The clock stands still: only the first ingest and the one in the middle publish.
        const auto published = await(store->ingest(first[b], order, false, b == first.size() / 2));
        // In the middle, at b = 20, 21 batches have been handed over. The forced snapshot must
        // show the visible rows among the first 5,376, including those from batches that published
        // nothing.
        if (b == first.size() / 2)
            expectPlainSort(published.value(),
                            visible({rows.begin(), rows.begin() + std::ptrdiff_t((b + 1) * 256)}));
    }
    // Every fifth row comes again renamed (same path, another name), the folders first.
    std::vector<FileItem> renamed;
    // That is 2,048 rows in 8 batches. The new names come from 900 numbers, so many of them tie
    // and the order has to be settled beyond the name.
    for (std::size_t n = 0; n < rows.size(); n += 5) {
        auto item = rows[n];
        // The name is changed without the path, so the store sees a replacement of a held row
        // whose earlier collation key must no longer be used.
        item.edit().name = "renamed " + std::to_string(random() % 900);
        renamed.push_back(item);
        // Keeps the reference list equal to what the store now holds, since the expected orders
        // below are computed from it.
        rows[n] = item;
    }
    for (const auto& batch : batches(renamed))
        await(store->ingest(batch, order, false));
    // The renamed batches were unforced and the clock has not moved, so they are held without a
    // publication. Asking for a snapshot has to bring them in, first without and then with the
    // hidden rows.
    expectPlainSort(await(store->snapshot(order, false)), visible(rows));
    expectPlainSort(await(store->snapshot(order, true)), rows);

    // Cleared, and then gone, while the keys of a burst may still be being made.
    await(store->clear());
    for (const auto& batch : batches(rows))
        await(store->ingest(batch, order, true));
    // Destroys the store straight after the last batch. The items in rows live on and are still
    // read below.
    store.reset();
    // A key kept with a row is the key of the name it has, also for the renamed rows.
    for (const auto& item : rows)
        ASSERT_EQ(collationKey(item, CollatedText::name), text::collationKey(item->name))
            << item->path;
}

// The held rows are found by a view of their own path: a row replaced by another (whose fields
// the first one does not share) must still be found once the first is gone.
TEST_F(ListingStoreTest, ARowReplacedByAnotherIsStillFoundByItsPath) {
    auto store = makeStore();
    ingest(*store, {incomplete("a.txt", "v1"), incomplete("b.txt", "v1")}, bySize, true);
    // Replaces the row twice, so the item that first brought in the path, and then its successor,
    // are both gone from the store before the lookups.
    for (const char* version : {"v2", "v3"})
        ingest(*store, {incomplete("a.txt", version)}, bySize, true);
    // c.txt was never ingested and must be missing from the answer; b.txt was not replaced and
    // shows that its entry was left alone.
    EXPECT_EQ(await(store->existingPaths({"/d/a.txt", "/d/b.txt", "/d/c.txt"}, true)),
              (std::set<std::string>{"/d/a.txt", "/d/b.txt"}));
    // Claiming goes through the same lookup by path, and the version tells which of the three
    // items was found: v3 is the last one sent.
    const auto claimed = await(store->claimMetadata(10, {"/d/a.txt"}));
    ASSERT_FALSE(claimed.empty());
    EXPECT_EQ(claimed.front()->metadataVersion, "v3");
    const auto shown =
        ingest(*store, {detailed(incomplete("a.txt", "v3"), "Plain Text", "t")}, bySize, true);
    // Still two rows: the detailed item took the place of the held a.txt and was not added beside
    // it.
    ASSERT_EQ(shown.count(), 2);
    EXPECT_EQ(shown.items[shown.index.position("/d/a.txt").value()]->type, "Plain Text");
}

TEST_F(ListingStoreTest, APatchSharesTheBlocksItDidNotTouch) {
    auto store = makeStore();
    std::vector<FileItem> items;
    // Sizes equal the running number, so row r300 sits at position 300 when sorted by size.
    for (int n = 0; n < 600; ++n)
        items.push_back(file({"r" + std::to_string(n), n}));
    const auto before = ingest(*store, items);
    // The copy is edited, not the item held by the store. Its size stays the same, so the row
    // keeps its position and the change can be published as a patch.
    auto renamedOwner = items[300];
    renamedOwner.edit().ownerName = "bob";
    const auto after = ingest(*store, {renamedOwner});
    EXPECT_EQ(after.changedIndices, (std::vector<std::int64_t>{300}));
    EXPECT_EQ(after.items[300]->ownerName, "bob");
    // The 600 rows fill three blocks and position 300 lies in the middle one, so block 1 alone may
    // differ from the predecessor's.
    ASSERT_EQ(after.items.blocks().size(), 3u);
    EXPECT_EQ(after.items.blocks()[0], before.items.blocks()[0]);
    EXPECT_NE(after.items.blocks()[1], before.items.blocks()[1]);
    EXPECT_EQ(after.items.blocks()[2], before.items.blocks()[2]);
    EXPECT_FALSE(before.items[300]->ownerName) << "the predecessor keeps its rows";
}

TEST_F(ListingStoreTest, ANewSortOrderOrSettingRebuildsEveryRow) {
    auto store = makeStore();
    const auto bySizeSnapshot = ingest(*store, files({{"b", 1}, {"a", 2}, {"c", 3, true}}));
    ASSERT_EQ(names(bySizeSnapshot), (std::vector<std::string>{"b", "a"}));

    // By size the order was b, a; by name it is a, b. No row arrived in between, so the request
    // itself leads to a new revision.
    const auto byNameSnapshot = await(store->snapshot(byName, false));
    EXPECT_EQ(names(byNameSnapshot), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(byNameSnapshot.revision, 2u);
    EXPECT_EQ(byNameSnapshot.predecessor, bySizeSnapshot.id);
    EXPECT_FALSE(byNameSnapshot.changedIndices) << "the paths moved";

    // Changing the hidden setting adds c to the view, which again needs a new revision although
    // the order is the same.
    const auto withHidden = await(store->snapshot(byName, true));
    EXPECT_EQ(names(withHidden), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(withHidden.revision, 3u);

    // A rebuild whose paths stay at their positions still reports the rows that changed.
    EXPECT_FALSE(await(store->ingest(files({{"a", 0}}), byName, true, false))) << "throttled";
    // The held change made a's size 0, so by size the rows are a at 0, b at 1 and c at 3, the same
    // sequence as by name. The rebuild can therefore report position 0, the one row that differs.
    const auto rebuilt = await(store->snapshot(bySize, true));
    EXPECT_EQ(names(rebuilt), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(rebuilt.revision, 4u);
    EXPECT_EQ(rebuilt.predecessor, withHidden.id);
    EXPECT_EQ(rebuilt.changedIndices, (std::vector<std::int64_t>{0}));
}

// A caller may pass the snapshot it already holds, even one from another store, and get the
// changes relative to that one. This works if both show the same paths at the same positions.
TEST_F(ListingStoreTest, ComparingToACallersSnapshotReportsItsDifferences) {
    struct Case {
        const char* name;
        std::vector<Row> held; // what the caller's snapshot shows
        std::optional<std::vector<std::int64_t>> changedIndices;
        bool comparedToHeld;
    };
    const std::vector<Row> current{{"a", 1}, {"b", 2}, {"c", 3}};
    // Identical rows give an empty list, since the snapshots match and nothing changed. A
    // different count or path gives no list at all, and the predecessor stays the store's own.
    const Case cases[] = {
        {"same paths, one row differs", {{"a", 1}, {"b", 2}, {"c", 0}}, {{2}}, true},
        {"same rows", {{"a", 1}, {"b", 2}, {"c", 3}}, {{}}, true},
        {"another row count", {{"a", 1}, {"b", 2}}, std::nullopt, false},
        {"a path at another position", {{"a", 1}, {"x", 2}, {"c", 3}}, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto heldStore = makeStore();
        // Sorted by name so that the held rows stay a, b, c. By size, the case with c at 0 would
        // put c first and its positions would no longer match.
        const auto held = ingest(*heldStore, files(c.held), byName);
        auto store = makeStore();
        const auto published = ingest(*store, files(current));
        const auto compared = await(store->snapshot(bySize, false, held));
        EXPECT_EQ(names(compared), (std::vector<std::string>{"a", "b", "c"}));
        // Here the store has published once, so its own predecessor is absent; the held snapshot's
        // id shows up just when the comparison succeeded.
        EXPECT_EQ(compared.predecessor, c.comparedToHeld ? held.id : published.predecessor);
        EXPECT_EQ(compared.changedIndices, c.changedIndices);
    }
}

// A store made with a previous listing may lend the kind of a known row to an arriving one whose
// kind is still open. Each pair below shows one condition for lending or refusing.
TEST_F(ListingStoreTest, HintsFromThePreviousListingLendResolvedKinds) {
    struct Case {
        const char* name;
        FileItem previous;
        FileItem arriving;
        bool hinted;
    };
    const auto basic = incomplete("x.txt", "v1");
    const auto known = detailed(basic, "Plain Text", "public.plain-text");
    // Same name and hence the same entry identity, but another version: the identity alone is
    // enough for a match.
    auto otherVersionSameEntry = incomplete("x.txt", "v2");
    auto otherEntry = otherVersionSameEntry;
    // Now both the version and the identity differ from the known row, so nothing ties the two
    // together but the path.
    otherEntry.edit().entryIdentity = "1:99:32768";
    auto link = known;
    link.edit().isSymlink = true;
    auto arrivingLink = basic;
    arrivingLink.edit().isSymlink = true;
    auto noVersion = basic;
    noVersion.edit().metadataVersion = "";
    // The kind is resolved while the other details are still to come. This is enough to lend the
    // kind, as completeness is not asked of the previous row.
    auto resolvedOnly = basic;
    resolvedOnly.edit().typeIsResolved = true;
    resolvedOnly.edit().type = "Plain Text";
    const Case cases[] = {
        {"same version", known, basic, true},
        {"same entry, new version", known, otherVersionSameEntry, true},
        {"new entry and new version", known, otherEntry, false},
        {"previous row is a link", link, basic, false},
        {"arriving row is a link", known, arrivingLink, false},
        {"folder flag differs", detailed(incomplete("x.txt", "v1", true), "Folder", ""), basic,
         false},
        {"arriving row is complete", known, detailed(basic, "File", "public.data"), false},
        {"arriving row has no version", known, noVersion, false},
        {"previous row unresolved", basic, basic, false},
        {"previous row resolved but incomplete", resolvedOnly, basic, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto previousStore = makeStore();
        const auto previous = ingest(*previousStore, {c.previous});
        // The previous listing is given at construction, and the arriving row then goes through an
        // ordinary ingest, where the lending takes place.
        auto store = makeStore(previous);
        const auto shown = ingest(*store, {c.arriving}, bySize, true);
        ASSERT_EQ(shown.count(), 1);
        const auto& item = shown.items[0];
        // Starts from the arriving row and changes three fields at most, so the comparison of
        // whole items also catches anything lent by mistake, such as the owner "alice".
        auto expected = c.arriving;
        if (c.hinted) {
            expected.edit().type = c.previous->type;
            expected.edit().typeIdentifier = c.previous->typeIdentifier;
            expected.edit().typeIsResolved = true;
        }
        // Only the kind is lent: owner names and completeness stay the arriving row's.
        EXPECT_EQ(item, expected);
    }
}

TEST_F(ListingStoreTest, HintsEndWithEnumerationAndNeedAListingWithinTheThreshold) {
    auto previousStore = makeStore();
    const auto previous =
        ingest(*previousStore, {detailed(incomplete("x.txt", "v1"), "Plain Text", "t"),
                                detailed(incomplete("y.txt", "v1"), "Plain Text", "t")});
    // Ingests one basic row and returns the kind it is shown with: "Plain Text" if the previous
    // listing lent it, "File" if the row kept its own.
    const auto kindOf = [&](ListingStore& store, const char* name) {
        const auto shown = ingest(store, {incomplete(name, "v1")}, bySize, true);
        return shown.items[*shown.index.position(std::string("/d/") + name)]->type;
    };
    auto store = makeStore(previous);
    EXPECT_EQ(kindOf(*store, "x.txt"), "Plain Text");
    // x.txt was looked up before this call and y.txt after it. Both are in the previous listing
    // with the same version, so the end of enumeration makes the difference.
    await(store->finishEnumeration());
    EXPECT_EQ(kindOf(*store, "y.txt"), "File");

    // The previous listing has two rows. A threshold of 1 is exceeded and no kinds are lent, while
    // a threshold of 2 is just met, so the limit is inclusive.
    auto small = makeStore(previous, 1);
    EXPECT_EQ(kindOf(*small, "x.txt"), "File") << "a previous listing above the threshold";
    auto fits = makeStore(previous, 2);
    EXPECT_EQ(kindOf(*fits, "x.txt"), "Plain Text");
}

// A listing pass may send a row again without details after they were already filled in. With an
// equal version the details must survive; with a new one they are out of date and go.
TEST_F(ListingStoreTest, AnIncompleteRowOfTheSameVersionKeepsTheHeldDetails) {
    struct Case {
        const char* name;
        std::string version;
        bool arrivingHidden;
        bool keepsDetails;
    };
    const Case cases[] = {
        {"same version", "v1", false, true},
        {"same version, now hidden", "v1", true, true},
        {"new version", "v2", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto store = makeStore();
        ingest(*store, {detailed(incomplete("x.txt", "v1"), "Plain Text", "t")}, bySize, true);
        auto again = incomplete("x.txt", c.version);
        again.edit().hidden = c.arrivingHidden;
        const auto shown = ingest(*store, {again}, bySize, true);
        ASSERT_EQ(shown.count(), 1);
        // The held details and the arriving flags are combined: the kind and the completeness come
        // from the held row, while hidden is taken from the new one.
        EXPECT_EQ(shown.items[0]->metadataComplete, c.keepsDetails);
        EXPECT_EQ(shown.items[0]->type, c.keepsDetails ? "Plain Text" : "File");
        EXPECT_EQ(shown.items[0]->hidden, c.arrivingHidden);
    }
}

TEST_F(ListingStoreTest, PublishesAtMostOncePer350MillisecondsUnlessForced) {
    struct Step {
        const char* name;
        Clock::Duration advance;
        bool force;
        bool publishes;
    };
    // Times count from the last publication. 200 ms and then 150 ms make exactly 350 ms, which is
    // not enough; one nanosecond more is. The forced publication restarts the interval, so 349 ms
    // after it is too early.
    const Step steps[] = {
        {"the first ingest: `last` starts in the distant past", 0ms, false, true},
        {"0.2 s after it", 200ms, false, false},
        {"exactly 0.35 s after it", 150ms, false, false},
        {"just past 0.35 s", 1ns, false, true},
        {"forced at once", 0ms, true, true},
        {"0.349 s after the forced one", 349ms, false, false},
        {"long after", 2s, false, true},
    };
    auto store = makeStore();
    std::int64_t ingested = 0;
    std::uint64_t revision = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        clock.advance(step.advance);
        const Row row{"r" + std::to_string(ingested), ingested};
        ++ingested;
        const auto snapshot = await(store->ingest({file(row)}, bySize, false, step.force));
        ASSERT_EQ(snapshot.has_value(), step.publishes);
        if (snapshot) {
            // Rows of ingests that published nothing were held and show now.
            EXPECT_EQ(snapshot->count(), ingested);
            // The expected number goes up only here, so ingests that publish nothing must not use
            // up a revision.
            EXPECT_EQ(snapshot->revision, ++revision);
        }
    }
}

TEST_F(ListingStoreTest, AFailureIsKeptUntilTheStoreIsCleared) {
    auto store = makeStore(std::nullopt, 10'000);
    const auto published = ingest(*store, files({{"a", 1}, {"b", 2}}));

    // Cancelling the task that feeds the store fails the store, not the caller.
    const auto failed = ingestFromCancelledTask(*store, files({{"c", 3}}));
    ASSERT_TRUE(failed);
    ASSERT_TRUE(failed->failure);
    // The failed snapshot is the last published one with a failure added: same id, same revision
    // and same rows, without the row c of the cancelled batch.
    EXPECT_EQ(failed->id, published.id);
    EXPECT_EQ(failed->revision, published.revision);
    EXPECT_EQ(names(*failed), (std::vector<std::string>{"a", "b"}));
    const auto message = *failed->failure;
    EXPECT_FALSE(message.empty());

    // While failed, every ingest and snapshot returns the failed snapshot and changes nothing.
    clock.advance(1s);
    const auto ignored = await(store->ingest(files({{"d", 4}}), bySize, false, false));
    ASSERT_TRUE(ignored);
    EXPECT_EQ(ignored->failure, message);
    EXPECT_EQ(names(*ignored), (std::vector<std::string>{"a", "b"}));
    // A different order and hidden setting would normally lead to a new snapshot; the unchanged id
    // shows that the failure takes precedence over both.
    const auto resorted = await(store->snapshot(byName, true));
    EXPECT_EQ(resorted.failure, message);
    EXPECT_EQ(resorted.id, published.id);
    EXPECT_EQ(await(store->failureDescription()), message);

    // Clearing removes the failure, the rows and the publishing history: the next snapshot shows e
    // alone, has no predecessor and starts again at revision 1.
    await(store->clear());
    EXPECT_EQ(await(store->failureDescription()), std::nullopt);
    const auto fresh = await(store->ingest(files({{"e", 5}}), bySize, false, false));
    ASSERT_TRUE(fresh) << "a cleared store publishes its first ingest at once";
    EXPECT_EQ(names(*fresh), (std::vector<std::string>{"e"}));
    EXPECT_EQ(fresh->revision, 1u);
    EXPECT_FALSE(fresh->predecessor);
    EXPECT_FALSE(fresh->failure);
}

TEST_F(ListingStoreTest, AFailureBeforeAnySnapshotCarriesTheEmptyOne) {
    auto store = makeStore(std::nullopt, 1);
    const auto failed = ingestFromCancelledTask(*store, files({{"a", 1}}));
    ASSERT_TRUE(failed && failed->failure);
    // With nothing published, the failure is attached to the empty snapshot, whose id is the same
    // each time empty() is called.
    EXPECT_EQ(failed->id, ListingSnapshot::empty().id);
    EXPECT_EQ(failed->count(), 0);
}

TEST_F(ListingStoreTest, ConfigurationIsClampedAndSurvivesClear) {
    struct Case {
        std::optional<std::int64_t> threshold;
        std::int64_t rotation;
        std::optional<std::int64_t> expectedThreshold;
        std::int64_t expectedRotation;
    };
    // Zero and negative values become 1 for both settings. An absent threshold stays absent and is
    // not turned into a number.
    const Case cases[] = {{std::nullopt, 5, std::nullopt, 5},
                          {0, 0, 1, 1},
                          {-7, -3, 1, 1},
                          {10'000, 134'217'728, 10'000, 134'217'728}};
    for (const auto& c : cases) {
        ListingStore store(io.get_executor(), std::nullopt, c.threshold, "/tmp", c.rotation, clock);
        // Cleared before the settings are read, so the checks show that clearing drops rows but
        // not configuration.
        await(store.clear());
        EXPECT_EQ(store.pagingThreshold(), c.expectedThreshold);
        EXPECT_EQ(store.journalRotationBytes(), c.expectedRotation);
        EXPECT_EQ(store.temporaryDirectory(), "/tmp");
    }
}

TEST_F(ListingStoreTest, CallersOnManyThreadsAreSerialized) {
    // Declared before the store, so the store is destroyed first and never outlives the threads
    // its executor refers to.
    asio::thread_pool pool(4);
    ListingStore store(pool.get_executor(), std::nullopt, std::nullopt, std::nullopt, 1, clock);
    std::mutex mutex;
    std::optional<ListingSnapshot> latest;
    for (int caller = 0; caller < 8; ++caller) {
        // caller is captured by value because the loop variable changes while the coroutines run.
        // The rest is captured by reference, which holds because pool.join() waits for all of them
        // before the test ends.
        asio::co_spawn(
            pool,
            [&, caller]() -> Awaitable<void> {
                std::uint64_t lastRevision = 0;
                for (int batch = 0; batch < 20; ++batch) {
                    std::vector<FileItem> items;
                    for (int i = 0; i < 8; ++i)
                        items.push_back(file({"c" + std::to_string(caller) + "-" +
                                                  std::to_string(batch) + "-" + std::to_string(i),
                                              i}));
                    const auto snapshot =
                        co_await store.ingest(std::move(items), bySize, false, true);
                    // Strictly greater but not by one: other callers publish between two batches
                    // of this one.
                    EXPECT_GT(snapshot->revision, lastRevision);
                    lastRevision = snapshot->revision;
                    // Taken after the co_await and released at the end of the pass. A std::mutex
                    // must be unlocked by the thread that locked it, and a coroutine may resume on
                    // another thread.
                    std::lock_guard lock(mutex);
                    // Callers can get here in another order than their snapshots were made, so the
                    // highest revision is kept and not the last one to arrive.
                    if (!latest || latest->revision < snapshot->revision)
                        latest = snapshot;
                }
            },
            asio::detached);
    }
    // Returns when all the coroutines are finished, so latest can be read below without the mutex.
    pool.join();
    // Every ingest published, so the newest snapshot was made after the last row arrived.
    ASSERT_TRUE(latest);
    // 8 callers with 20 batches make 160 publications, and 8 rows in each make 1,280 rows. A lost
    // update would leave either number short.
    EXPECT_EQ(latest->revision, 8u * 20u);
    EXPECT_EQ(latest->count(), 8 * 20 * 8);
    expectIndexMatchesRows(*latest);
}

} // namespace
} // namespace ferrowin
