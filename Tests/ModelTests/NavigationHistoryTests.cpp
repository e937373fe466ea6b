/*
 * Drives a list of visited locations and the index of the one shown, first through navigation and
 * then through the repair used on restore. The histories are built by writing the fields directly,
 * which lets the tests start from states such as an index out of range. Repair keeps at most 100
 * entries, brings the index back into range and mends the entries one by one, and decoded
 * histories are expected to come out with the same guarantees. Decoding a single entry is stricter
 * and throws on a missing or mistyped field.
 */
#include "Codec/JsonCodec.hpp"
#include "HomeFixture.hpp"
#include "Session/NavigationHistory.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ferrowin {
namespace {

// The number in the path tells which entries survived after a history has been cut.
Location folder(int n) {
    return Location::folder("/f" + std::to_string(n));
}

// A history of `count` entries /f0 … /f<count-1> with the given index, written directly.
NavigationHistory history(int count, std::int64_t index) {
    NavigationHistory h;
    for (int i = 0; i < count; ++i)
        h.entries.push_back(NavigationEntry::make(folder(i)));
    h.index = index;
    return h;
}

TEST(NavigationHistory, Navigate) {
    // After going back to index 2, the two later entries must survive a navigation to the place
    // already shown.
    auto h = history(5, 4);
    h.go(2);
    h.navigate(folder(2)); // already shown, no search: nothing changes
    EXPECT_EQ(h, [] {
        auto same = history(5, 4);
        same.index = 2;
        return same;
    }());

    // Entries 0 to 2 stay, 3 and 4 are dropped as the forward part, and the trash is appended: 3 +
    // 1 = 4 entries with index 3.
    h.navigate(Location::trash()); // from the third of five
    ASSERT_EQ(h.entries.size(), 4u);
    EXPECT_EQ(h.index, 3);
    EXPECT_EQ(h.entries[2].location, folder(2));
    EXPECT_EQ(h.current().location, Location::trash());

    // The shown location holding a search gets a fresh entry without it.
    h.current().search = SearchOptions{};
    h.current().search->query = "x";
    h.navigate(Location::trash());
    ASSERT_EQ(h.entries.size(), 5u);
    EXPECT_FALSE(h.current().search);
    EXPECT_TRUE(h.entries[3].search);

    // A full history makes room at the front: the new entry would be number 101, so /f0 goes and
    // the index stays at 99.
    auto full = history(100, 99);
    full.navigate(Location::recent());
    EXPECT_EQ(full.entries.size(), 100u);
    EXPECT_EQ(full.index, 99);
    EXPECT_EQ(full.entries.front().location, folder(1));
}

TEST(NavigationHistory, MovesAndDestinations) {
    auto h = history(6, 3);
    // Destinations are listed from the nearest outwards, so the backward list counts down from 2.
    EXPECT_EQ(h.destinations(true), (std::vector<std::int64_t>{2, 1, 0}));
    EXPECT_EQ(h.destinations(false), (std::vector<std::int64_t>{4, 5}));
    // A refused move returns false and leaves the index alone.
    EXPECT_FALSE(h.go(-1));
    EXPECT_FALSE(h.go(6));
    EXPECT_EQ(h.index, 3);
    EXPECT_TRUE(h.go(0));
    EXPECT_FALSE(h.canBack());
    // Going back at the first entry, like going forward at the last, does nothing.
    h.back();
    EXPECT_EQ(h.index, 0);
    EXPECT_TRUE(h.destinations(true).empty());
    h.go(5);
    EXPECT_FALSE(h.canForward());
    h.forward();
    EXPECT_EQ(h.index, 5);
    h.index = 9; // out of range, written directly
    EXPECT_TRUE(h.destinations(true).empty());
}

TEST(NavigationHistory, EntryJson) {
    const auto entry = NavigationEntry::make(Location::folder("/a"));
    const auto text = json::encode(entry, false);
    // The unset search and expandedFolders are left out, while an empty selection is still written
    // because decoding requires that key.
    EXPECT_EQ(text, R"({"location":{"folder":{"_0":"/a"}},"selection":[],"scroll":0})");
    EXPECT_EQ(json::decode<NavigationEntry>(text), entry);
    // The selection is a set, so the repeated "/b" collapses, and a null search reads as no
    // search.
    const auto merged = json::decode<NavigationEntry>(
        R"({"location":{"trash":{}},"selection":["/b","/a","/b"],"scroll":2.5,"search":null,"expandedFolders":["/x"]})");
    EXPECT_EQ(merged.selection, (std::set<std::string>{"/a", "/b"}));
    EXPECT_EQ(merged.expandedFolders, (std::set<std::string>{"/x"}));
    EXPECT_FALSE(merged.search);
    for (const char* bad :
         {R"({"selection":[],"scroll":0})", R"({"location":{"trash":{}},"scroll":0})",
          R"({"location":{"trash":{}},"selection":[],"scroll":"0"})"})
        EXPECT_THROW(json::decode<NavigationEntry>(bad), json::JsonError) << bad;
}

class HistoryRepair : public testing::WithHome {};

TEST_F(HistoryRepair, CutsLongHistoriesAroundTheCurrentEntry) {
    // The expected rows fit a window that starts 50 entries before the current one, held between 0
    // and count - 100. For 150 entries at index 120, 70 is held to 50 and the index becomes 120 -
    // 50 = 70; at index 60 the window starts at 10 and the index becomes 50. An index outside the
    // list is first brought to the nearest end, as with -4 to 0 or 7 to 2 of three.
    struct Case {
        int count;
        std::int64_t index;
        int firstKept;
        std::int64_t repairedIndex;
    } cases[] = {
        {150, 120, 50, 70}, {150, 10, 0, 10}, {150, -4, 0, 0},  {150, 149, 50, 99},
        {150, 60, 10, 50},  {3, 7, 0, 2},     {100, 99, 0, 99},
    };
    for (const auto& c : cases) {
        auto h = history(c.count, c.index);
        h.repairForRestore();
        ASSERT_EQ(h.entries.size(), std::min<std::size_t>(c.count, 100)) << c.count;
        EXPECT_EQ(h.entries.front().location, folder(c.firstKept)) << c.count << " " << c.index;
        EXPECT_EQ(h.index, c.repairedIndex) << c.count << " " << c.index;
    }
}

TEST_F(HistoryRepair, RepairsEntries) {
    NavigationHistory h;
    // A relative path is replaced by home. The selection and expanded folders belonged to the old
    // place and are dropped with it, even though "/ok" is a valid path, while scroll and search
    // are kept.
    auto relative = NavigationEntry::make(Location::folder("relative/dir"));
    relative.selection = {"/ok"};
    relative.expandedFolders = std::set<std::string>{"/ok"};
    relative.scroll = 12;
    relative.search = SearchOptions{};
    // The bounds are reversed, and repair resolves that by keeping the lower bound and clearing
    // the upper one.
    relative.search->modifiedAfter = 100;
    relative.search->modifiedBefore = 50;
    h.entries.push_back(relative);

    auto selection = NavigationEntry::make(Location::folder("/a"));
    // The explicit length of 6 keeps the zero byte and the "x" after it; without it the string
    // would end at "/nul" and pass as a good path.
    selection.selection = {"/ok", "bad", std::string("/nul\0x", 6)};
    selection.expandedFolders = std::set<std::string>{"bad"};
    h.entries.push_back(selection);

    // Values outside 0 to 1e9 go back to 0 and are not cut to the limit: 2e9 becomes 0, while 1e9
    // itself is kept.
    const double scrolls[] = {-1,          std::numeric_limits<double>::infinity(), 2e9, -0.0, 1e9,
                              std::nan("")};
    for (double scroll : scrolls) {
        auto e = NavigationEntry::make(Location::trash());
        e.scroll = scroll;
        h.entries.push_back(e);
    }
    h.repairForRestore();

    EXPECT_EQ(h.entries[0].location, Location::folder(home));
    EXPECT_TRUE(h.entries[0].selection.empty());
    EXPECT_FALSE(h.entries[0].expandedFolders);
    EXPECT_EQ(h.entries[0].scroll, 12);
    ASSERT_TRUE(h.entries[0].search);
    EXPECT_EQ(h.entries[0].search->modifiedAfter, 100);
    EXPECT_FALSE(h.entries[0].search->modifiedBefore);

    EXPECT_EQ(h.entries[1].selection, std::set<std::string>{"/ok"});
    ASSERT_TRUE(h.entries[1].expandedFolders); // an emptied set stays present
    EXPECT_TRUE(h.entries[1].expandedFolders->empty());

    const double repaired[] = {0, 0, 0, 0, 1e9, 0};
    for (std::size_t i = 0; i < std::size(repaired); ++i)
        EXPECT_EQ(h.entries[2 + i].scroll, repaired[i]) << i;
    // The comparison above takes -0 and 0 as equal, so the sign has to be checked separately.
    // Index 5 is the fourth scroll value after the two entries pushed first.
    EXPECT_TRUE(std::signbit(h.entries[5].scroll)); // -0 kept as it is

    // Repairing twice must give the same as repairing once.
    auto again = h;
    again.repairForRestore();
    EXPECT_EQ(again, h);
}

TEST_F(HistoryRepair, DecodingIsLenientAndRepairs) {
    // A history has at least one entry after decoding, so current() has something to return; the
    // stored index 7 falls back to 0 with it.
    const auto empty = json::decode<NavigationHistory>(R"({"entries":[],"index":7})");
    ASSERT_EQ(empty.entries.size(), 1u);
    EXPECT_EQ(empty.current().location, Location::folder(home));
    EXPECT_EQ(empty.index, 0);

    const std::string three =
        R"({"location":{"trash":{}},"selection":[],"scroll":0},{"location":{"recent":{}},"selection":[],"scroll":0},{"location":{"volumes":{}},"selection":[],"scroll":0})";
    // An index that is missing, of the wrong type, fractional or too large for the integer counts
    // as 0 and does not fail the decoding.
    for (const std::string index :
         {"", R"(,"index":"2")", R"(,"index":null)", R"(,"index":1.5)", R"(,"index":1e30)"}) {
        const auto h =
            json::decode<NavigationHistory>(R"({"entries":[)" + three + "]" + index + "}");
        EXPECT_EQ(h.entries.size(), 3u);
        EXPECT_EQ(h.index, 0) << index;
    }
    EXPECT_EQ(json::decode<NavigationHistory>(R"({"entries":[)" + three + R"(],"index":2})").index,
              2);
    // Missing and null entries behave like an empty list, but entries of the wrong type or with a
    // broken element are refused.
    EXPECT_EQ(json::decode<NavigationHistory>("{}").entries.size(), 1u);
    EXPECT_EQ(json::decode<NavigationHistory>(R"({"entries":null})").entries.size(), 1u);
    for (const char* bad : {"[]", R"({"entries":{}})", R"({"entries":[{"scroll":0}]})"})
        EXPECT_THROW(json::decode<NavigationHistory>(bad), json::JsonError) << bad;

    // Index 1 is used because a lost index would come back as 0 and be noticed.
    const auto h = history(3, 1);
    EXPECT_EQ(json::decode<NavigationHistory>(json::encode(h)), h);
}

} // namespace
} // namespace ferrowin
