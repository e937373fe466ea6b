/*
 * Checks how a listing's rows are stored in shared blocks of 256, and how a path is looked up to
 * give its position. The helpers make rows whose number shows in their path, so a test can tell
 * from a path alone which position it reached. The row tests go from building blocks, through
 * replacing and slicing, to equality, and use counts and positions on either side of a block
 * boundary. The index tests build an index from such rows and ask it for positions again.
 */
#include "Listing/ListingRows.hpp"
#include "Listing/ListingSnapshot.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace ferrowin {
namespace {

static_assert(std::ranges::random_access_range<ListingRows>);

// Two calls with the same number and type give equal rows, which the equality and find checks rely
// on. A different type changes a row without changing its path.
FileItem row(std::int64_t n, std::string type = "File") {
    return FileItem::make("/d/f" + std::to_string(n), false, false, false, n, 0, 0, 0, 1000, 1000,
                          0644, std::move(type));
}

std::vector<FileItem> rowsUpTo(std::int64_t count) {
    std::vector<FileItem> items;
    for (std::int64_t n = 0; n < count; ++n)
        items.push_back(row(n));
    return items;
}

TEST(ListingRows, KeepsRowsInFullBlocksOf256AndNoEmptyBlock) {
    struct Case {
        std::int64_t count;
        std::vector<std::size_t> blockSizes;
    };
    // The counts sit on and beside multiples of 256: 513 rows fill two blocks and leave one row
    // for a third, while 512 must not leave an empty third block.
    const Case cases[] = {{0, {}},         {1, {1}},          {255, {255}},        {256, {256}},
                          {257, {256, 1}}, {512, {256, 256}}, {513, {256, 256, 1}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        const ListingRows rows(rowsUpTo(c.count));
        EXPECT_EQ(rows.count(), c.count);
        EXPECT_EQ(rows.isEmpty(), c.count == 0);
        std::vector<std::size_t> sizes;
        for (const auto& block : rows.blocks())
            sizes.push_back(block->size());
        EXPECT_EQ(sizes, c.blockSizes);
        // The running number checks order across block boundaries, and its final value shows that
        // iteration neither stopped early nor ran on.
        std::int64_t n = 0;
        for (const auto& item : rows)
            EXPECT_EQ(item->path, "/d/f" + std::to_string(n++));
        EXPECT_EQ(n, c.count);
        // The count itself is the first position refused, so with no rows even position 0 throws.
        EXPECT_THROW(rows[c.count], std::out_of_range);
        EXPECT_THROW(rows[-1], std::out_of_range);
    }
}

// Blocks made apart become rows only in the shape the builder gives them.
TEST(ListingRows, RowsFromBlocksTakeOnlyFullBlocksBeforeTheLast) {
    const auto block = [](std::int64_t first, std::int64_t size) {
        auto made = std::make_shared<ListingRows::Block>();
        for (std::int64_t n = first; n < first + size; ++n)
            made->push_back(row(n));
        return std::shared_ptr<const ListingRows::Block>(std::move(made));
    };
    const auto built = ListingRows::fromBlocks({block(0, 256), block(256, 256), block(512, 1)});
    EXPECT_EQ(built, ListingRows(rowsUpTo(513)));
    EXPECT_EQ(built.count(), 513);
    EXPECT_EQ(built[512]->path, "/d/f512");
    EXPECT_TRUE(ListingRows::fromBlocks({}).isEmpty());
    // In turn: a short block before the last, an empty last block, a block one row too long, and a
    // null block. The first holds 256 rows in total, so a check of the sum alone would let it
    // through.
    const std::vector<ListingRows::BlockList> refused{
        {block(0, 255), block(255, 1)}, {block(0, 256), block(256, 0)}, {block(0, 257)}, {nullptr}};
    for (const auto& blocks : refused)
        EXPECT_THROW(ListingRows::fromBlocks(blocks), std::invalid_argument);
}

TEST(ListingRows, Position255EndsTheFirstBlockAnd256StartsTheSecond) {
    const ListingRows rows(rowsUpTo(300));
    // Addresses are compared, so indexing must give the row inside the block and not a copy.
    EXPECT_EQ(&rows[255], &rows.blocks()[0]->back());
    EXPECT_EQ(&rows[256], &rows.blocks()[1]->front());
    EXPECT_EQ(rows[256]->path, "/d/f256");
}

TEST(ListingRows, ReplacingCopiesOnlyTheBlocksItTouches) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::int64_t, FileItem>> changes;
        // A block's index is the position divided by 256, rounded down: 300 falls in block 1 and
        // 599 in block 2.
        std::set<std::size_t> copiedBlocks;
        std::vector<std::pair<std::int64_t, std::string>> expectedTypes;
    };
    const Case cases[] = {
        {"nothing", {}, {}, {{0, "File"}}},
        {"first row", {{0, row(0, "A")}}, {0}, {{0, "A"}, {1, "File"}}},
        {"last slot of a block", {{255, row(255, "A")}}, {0}, {{255, "A"}, {256, "File"}}},
        {"two blocks",
         {{300, row(300, "A")}, {599, row(599, "B")}},
         {1, 2},
         {{300, "A"}, {599, "B"}, {0, "File"}}},
        {"same position twice", {{10, row(10, "A")}, {10, row(10, "B")}}, {0}, {{10, "B"}}},
    };
    const ListingRows original(rowsUpTo(600));
    // Built separately, so it shares no blocks with the original; a write through a shared block
    // would show up as a difference.
    const ListingRows untouched(rowsUpTo(600));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto replaced = original.replacing(c.changes);
        ASSERT_EQ(replaced.count(), original.count());
        // Compares block pointers in both directions: a touched block must be a new one, and an
        // untouched block must still be shared.
        for (std::size_t b = 0; b < original.blocks().size(); ++b)
            EXPECT_EQ(replaced.blocks()[b] != original.blocks()[b], c.copiedBlocks.contains(b))
                << "block " << b;
        for (const auto& [position, type] : c.expectedTypes)
            EXPECT_EQ(replaced[position]->type, type) << position;
        EXPECT_EQ(original, untouched) << "the rows replaced from must not change";
        // Each non-empty case ends with a changed type, so only the empty change list may leave
        // the rows equal.
        EXPECT_EQ(replaced == original, c.changes.empty());
    }
    EXPECT_THROW(original.replacing({{600, row(600)}}), std::out_of_range);
    EXPECT_THROW(original.replacing({{-1, row(0)}}), std::out_of_range);
    EXPECT_THROW(ListingRows().replacing({{0, row(0)}}), std::out_of_range);
}

TEST(ListingRows, EqualityLooksAtRowsNotAtHowTheyWereBuilt) {
    const ListingRows fromSequence(rowsUpTo(3));
    const ListingRows fromLiteral{row(0), row(1), row(2)};
    const auto byReplacing = ListingRows{row(0), row(7), row(2)}.replacing({{1, row(1)}});
    EXPECT_EQ(fromSequence, fromLiteral);
    EXPECT_EQ(fromSequence, byReplacing);
    EXPECT_NE(fromSequence, ListingRows(rowsUpTo(2)));
    EXPECT_NE(fromSequence, fromSequence.replacing({{2, row(2, "Other")}}));
    EXPECT_EQ(ListingRows(), ListingRows(std::vector<FileItem>{}));
}

TEST(ListingRows, SlicesViewTheSameRowsAcrossBlocks) {
    const ListingRows rows(rowsUpTo(300));
    // The end is exclusive: six rows come from the first block (250 to 255) and four from the
    // second (256 to 259).
    const auto slice = rows.slice(250, 260);
    ASSERT_EQ(std::ranges::distance(slice), 10);
    EXPECT_EQ(&*slice.begin(), &rows[250]);
    EXPECT_EQ(slice.begin()[9]->path, "/d/f259");
    // An empty slice at the very end is allowed, but an end past the count or before the start
    // throws.
    EXPECT_TRUE(rows.slice(300, 300).empty());
    EXPECT_THROW(rows.slice(290, 301), std::out_of_range);
    EXPECT_THROW(rows.slice(5, 4), std::out_of_range);
    // The row sought is newly made, so it is found by value and not by address.
    const auto found = std::ranges::find(rows, row(42));
    EXPECT_EQ(found - rows.begin(), 42);
}

TEST(ListingSnapshot, EmptyHasNoRowsAndOneIdPerProcess) {
    const auto& first = ListingSnapshot::empty();
    EXPECT_EQ(first.count(), 0);
    EXPECT_EQ(first.revision, 0u);
    EXPECT_FALSE(first.id.isNil());
    EXPECT_EQ(ListingSnapshot::empty().id, first.id);
    EXPECT_TRUE(first.index.isEmpty());
    EXPECT_FALSE(first.predecessor || first.changedIndices || first.failure);
}

TEST(ListingIndex, MapsEveryPathToItsPosition) {
    const ListingRows rows(rowsUpTo(513));
    const ListingIndex index(rows);
    EXPECT_EQ(index.count(), 513);
    for (std::int64_t p : {0, 255, 256, 512})
        EXPECT_EQ(index.position(rows[p]->path), p);
    EXPECT_FALSE(index.contains("/d/f513"));
    EXPECT_FALSE(ListingIndex().contains("/d/f0"));
}

// A large index fills its table in shares on several threads; rows whose probes run past a
// share's end are still found.
TEST(ListingIndex, ALargeIndexBuiltInPartsMapsEveryPath) {
    const ListingRows rows(rowsUpTo(200'003));
    const ListingIndex index(rows);
    ASSERT_EQ(index.count(), rows.count());
    // Looks up by the row itself, where the smaller test passes the path. The assertion stops at
    // the first miss instead of reporting up to 200,003 of them.
    for (std::int64_t p = 0; p < rows.count(); ++p)
        ASSERT_EQ(index.position(rows[p]), p) << rows[p]->path;
    // Near misses: the number just past the last row, a number no row has, and the prefix that all
    // the paths share.
    for (const char* path : {"/d/f200003", "/d/f-1", "/d/", ""})
        EXPECT_FALSE(index.contains(path)) << path;
}

} // namespace
} // namespace ferrowin
