/*
 * Checks how tabs and windows are saved as JSON and read back, and where reading repairs a bad
 * value and where it throws. The fixtures stand on testing::WithHome, whose home is the folder a
 * tab falls back to. Values arrive either by decoding text or through make(), and whole objects
 * are compared afterwards. The last tests call the repair functions for zoom, columns and search
 * directly, and then the text form of a window frame.
 */
#include "Codec/JsonCodec.hpp"
#include "HomeFixture.hpp"
#include "Session/SessionRestore.hpp"
#include "Session/WindowState.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

namespace ferrowin {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
// Four emoji held together by three joiners: seven code points and 25 bytes, but a single
// character to the reader.
const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";

class Tabs : public testing::WithHome {};

TEST_F(Tabs, CustomNames) {
    // Names are trimmed, a blank one is stored as absent, and the rest is cut to 80 characters as
    // a reader counts them. In the last row 79 letters and the family make exactly 80, so the
    // family stays whole and only the tail goes.
    struct Case {
        std::optional<std::string> given, stored;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {" \n\t \u2028", std::nullopt},
        {"  Work \n", "Work"},
        {std::string(100, 'x'), std::string(80, 'x')},
        {std::string(79, 'x') + family + "tail", std::string(79, 'x') + family},
    };
    auto tab = TabState::make(Location::trash());
    for (const auto& c : cases) {
        tab.setCustomName(c.given);
        EXPECT_EQ(tab.customName, c.stored) << c.given.value_or("(absent)");
    }
}

TEST_F(Tabs, DisplayNameAndDuplicate) {
    auto tab = TabState::make(Location::trash());
    EXPECT_EQ(tab.displayName(), "Trash");
    tab.setCustomName("Mine");
    EXPECT_EQ(tab.displayName(), "Mine");
    tab.history.navigate(Location::folder("/x/y"));
    const auto copy = tab.duplicated();
    EXPECT_NE(copy.id, tab.id);
    EXPECT_EQ(copy.history, tab.history);
    EXPECT_EQ(copy.customName, tab.customName);
    // With the id put back the two must be equal, so the id is the only difference that equality
    // sees in the duplicate.
    auto same = copy;
    same.id = tab.id;
    EXPECT_EQ(same, tab);
}

TEST_F(Tabs, JsonForm) {
    auto tab = TabState::make(Location::folder("/a"));
    const auto text = json::encode(tab, false);
    // The exact text pins the order of the members, and shows that an unset custom name is not
    // written at all. The id is new on each run and therefore spliced in.
    EXPECT_EQ(
        text,
        R"({"id":")" + tab.id.text() +
            R"(","history":{"entries":[{"location":{"folder":{"_0":"/a"}},"selection":[],"scroll":0}],"index":0},"view":"grid","sort":{"key":"name","ascending":true,"foldersFirst":true},"showHidden":false,"zoom":80,"columns":["name","size","type","modified"]})");
    EXPECT_EQ(json::decode<TabState>(text), tab);

    // The argument is raw JSON, so a string must bring its own quotes; that is what lets null and
    // 3 be tried as well.
    const auto withName = [&](const std::string& name) {
        std::string t = text;
        t.insert(t.find(R"(,"view")"), R"(,"customName":)" + name);
        return t;
    };
    // Decoding applies the same rules as setCustomName: blank becomes absent and 90 letters are
    // cut to 80. Null also reads as absent, but a number is an error.
    EXPECT_FALSE(json::decode<TabState>(withName(R"("  ")")).customName);
    EXPECT_FALSE(json::decode<TabState>(withName("null")).customName);
    EXPECT_EQ(json::decode<TabState>(withName('"' + std::string(90, 'n') + '"')).customName,
              std::string(80, 'n'));
    EXPECT_THROW(json::decode<TabState>(withName("3")), json::JsonError);

    for (const char* key : {"zoom", "columns", "view", "sort", "showHidden", "history", "id"}) {
        std::string t = text;
        const auto at = t.find("\"" + std::string(key) + "\":");
        const auto comma = t.find(key == std::string("history") ? R"(,"view")" : ",", at);
        t.erase(at, comma + 1 - at);
        EXPECT_THROW(json::decode<TabState>(t), json::JsonError) << key;
    }
    // View names are matched with their case, and an unknown one throws instead of falling back to
    // a default.
    std::string badView = text;
    badView.replace(badView.find(R"("grid")"), 6, R"("Grid")");
    EXPECT_THROW(json::decode<TabState>(badView), json::JsonError);
}

class Windows : public testing::WithHome {
protected:
    // The extra text goes in just before the closing brace, so it must start with its own comma.
    // The history leaves out its index and still has to decode.
    static std::string tabText(const std::string& id, const std::string& extra = "") {
        return R"({"id":")" + id +
               R"(","history":{"entries":[{"location":{"trash":{}},"selection":[],"scroll":0}]},"view":"list","sort":{"key":"size","ascending":false,"foldersFirst":true},"showHidden":true,"zoom":100,"columns":["name"])" +
               extra + "}";
    }
    static constexpr const char* idA = "9B2E4F1A-0C3D-4E5F-8A7B-6C5D4E3F2A1B";
};

TEST_F(Windows, DecodingRepairs) {
    // With nothing saved, the window still gets one tab, at the home folder, since a window
    // without tabs would leave active pointing at nothing.
    const auto empty = json::decode<WindowState>("{}");
    ASSERT_EQ(empty.tabs.size(), 1u);
    EXPECT_EQ(empty.tabs[0].history.current().location, Location::folder(home));
    EXPECT_EQ(empty.active, 0);
    EXPECT_EQ(empty.frame, "");
    EXPECT_EQ(empty.sidebarWidth, 210);

    // The active index is brought into the range of the tabs: with three of them, -3 becomes 0 and
    // 9 becomes 2. The sidebar width is held between 170 and 1200. A frame, width or index of the
    // wrong type gives its default.
    struct Case {
        std::string members;
        std::size_t tabs;
        std::int64_t active;
        std::string frame;
        double sidebarWidth;
    } cases[] = {
        {R"("tabs":[],"active":5)", 1, 0, "", 210},
        {R"("tabs":null,"frame":3,"sidebarWidth":"wide")", 1, 0, "", 210},
        {R"("sidebarWidth":100)", 1, 0, "", 170},
        {R"("sidebarWidth":5000)", 1, 0, "", 1200},
        {R"("sidebarWidth":300.5,"frame":"{{1, 2}, {3, 4}}")", 1, 0, "{{1, 2}, {3, 4}}", 300.5},
        {R"("tabs":[)" + tabText(idA) + "," + tabText(idA) + "," + tabText(idA) +
             R"(],"active":-3)",
         3, 0, "", 210},
        {R"("tabs":[)" + tabText(idA) + "," + tabText(idA) + "," + tabText(idA) + R"(],"active":9)",
         3, 2, "", 210},
        {R"("tabs":[)" + tabText(idA) + R"(],"active":"1")", 1, 0, "", 210},
    };
    for (const auto& c : cases) {
        const auto w = json::decode<WindowState>("{" + c.members + "}");
        EXPECT_EQ(w.tabs.size(), c.tabs) << c.members;
        EXPECT_EQ(w.active, c.active) << c.members;
        EXPECT_EQ(w.frame, c.frame) << c.members;
        EXPECT_EQ(w.sidebarWidth, c.sidebarWidth) << c.members;
    }

    // A tab that fails fails the whole window.
    std::string noZoom = tabText(idA);
    // The member "zoom":100, is 11 characters long with its comma, so the text stays valid JSON
    // and only the zoom is missing.
    noZoom.erase(noZoom.find(R"("zoom":100,)"), 11);
    EXPECT_THROW(json::decode<WindowState>(R"({"tabs":[)" + noZoom + "]}"), json::JsonError);
    // Null tabs were replaced above, but an object in their place is refused, as is a window that
    // is not an object.
    EXPECT_THROW(json::decode<WindowState>(R"({"tabs":{}})"), json::JsonError);
    EXPECT_THROW(json::decode<WindowState>("[]"), json::JsonError);
}

TEST_F(Windows, DuplicateIdsAndTabValues) {
    // The first tab keeps the repeated id and the later ones get new ids, different from each
    // other too. Of the expanded folders only the absolute path is kept.
    const auto w = json::decode<WindowState>(R"({"tabs":[)" +
                                             tabText(idA, R"(,"expandedFolders":["/x","y"])") +
                                             "," + tabText(idA) + "," + tabText(idA) + "]}");
    ASSERT_EQ(w.tabs.size(), 3u);
    EXPECT_EQ(w.tabs[0].id.text(), idA);
    EXPECT_NE(w.tabs[1].id, w.tabs[0].id);
    EXPECT_NE(w.tabs[2].id, w.tabs[0].id);
    EXPECT_NE(w.tabs[2].id, w.tabs[1].id);
    EXPECT_EQ(w.tabs[0].expandedFolders, std::set<std::string>{"/x"});
    EXPECT_EQ(w.tabs[0].view, ViewMode::list);

    // One tab with many bad values: a relative folder, an infinite zoom, an unknown and a repeated
    // column, and a negative minimum size. Each is repaired separately, so the maximum size of 5
    // and the custom name survive.
    auto odd = TabState::make(Location::folder("no/slash"));
    odd.zoom = inf;
    odd.columns = {"size", "bogus", "size", "type"};
    odd.search = SearchOptions{};
    odd.search->minimumSizeBytes = -1;
    odd.search->maximumSizeBytes = 5;
    odd.customName = "kept as given";
    // A width that is not finite gives the default 210, not the nearest limit, which would be 170.
    // The frame text is stored without being parsed.
    const auto made = WindowState::make({odd}, 0, "not a frame", -inf);
    const auto& t = made.tabs[0];
    EXPECT_EQ(t.zoom, 80);
    EXPECT_EQ(t.columns, (std::vector<std::string>{"name", "size", "type"}));
    EXPECT_EQ(t.history.current().location, Location::folder(home));
    EXPECT_FALSE(t.search->minimumSizeBytes);
    EXPECT_EQ(t.search->maximumSizeBytes, 5);
    EXPECT_EQ(t.customName, "kept as given");
    EXPECT_EQ(made.frame, "not a frame");
    EXPECT_EQ(made.sidebarWidth, 210);

    // Repairing a second time must change nothing, ids included, or a window would drift each time
    // it is restored.
    const auto again = WindowState::make(made.tabs, made.active, made.frame, made.sidebarWidth);
    EXPECT_EQ(again, made);
}

TEST_F(Windows, EncodingRoundTrips) {
    auto tab = TabState::make(Location::folder("/w"));
    tab.history.navigate(Location::recent());
    const auto w = WindowState::make({tab, TabState::make(Location::trash())}, 1, "", 250);
    const auto text = json::encode(w, false);
    // Only the two ends are compared, because the tabs between them hold ids made on this run.
    EXPECT_TRUE(text.starts_with(R"({"tabs":[)"));
    EXPECT_TRUE(text.ends_with(R"(],"active":1,"frame":"","sidebarWidth":250})"));
    EXPECT_EQ(json::decode<WindowState>(text), w);

    // A maximised window is written as such; one that is not writes what it always did.
    const auto maximized = WindowState::make({tab}, 0, "{{1, 2}, {800, 600}}", 250, true);
    const auto maximizedText = json::encode(maximized, false);
    EXPECT_TRUE(maximizedText.ends_with(R"("sidebarWidth":250,"maximized":true})"));
    EXPECT_EQ(json::decode<WindowState>(maximizedText), maximized);
}

// Saved state from before the maximised state was kept reads as not maximised; a value of
// another type reads so too.
TEST_F(Windows, TheMaximisedStateIsReadLeniently) {
    // A saved false reads as absent, so "not maximised" has a single form in memory.
    const std::pair<std::string, std::optional<bool>> cases[] = {
        {R"({})", std::nullopt},
        {R"({"maximized":true})", true},
        {R"({"maximized":false})", std::nullopt},
        {R"({"maximized":"yes"})", std::nullopt},
        {R"({"maximized":null})", std::nullopt},
    };
    for (const auto& [text, maximized] : cases)
        EXPECT_EQ(json::decode<WindowState>(text).maximized, maximized) << text;
}

TEST(SessionRestore, ZoomColumnsAndSearch) {
    // Zoom is held between 48 and 160, but infinity gives the default 80 and not 160. NaN needs
    // the same treatment, since its comparisons with both limits are false.
    struct Zoom {
        double in, out;
    } zooms[] = {{10, 48}, {500, 160}, {inf, 80}, {std::nan(""), 80}, {100, 100}, {48, 48}};
    for (const auto& z : zooms)
        EXPECT_EQ(SessionRestore::zoom(z.in), z.out) << z.in;

    using Columns = std::vector<std::string>;
    // Unknown and repeated columns go, and the rest keep their order. The name column is put in
    // front only if missing: {"modified", "name"} stays as it is. Matching minds the case, so
    // "Name" is dropped and "name" added.
    struct ColumnCase {
        Columns in, out;
    } columns[] = {
        {{"size", "bogus", "size", "type"}, {"name", "size", "type"}},
        {{"modified", "name"}, {"modified", "name"}},
        {{}, {"name"}},
        {{"Name", "bogus"}, {"name"}},
        {{"detailedType", "modifiedTime", "name", "owner"},
         {"detailedType", "modifiedTime", "name", "owner"}},
    };
    for (const auto& c : columns)
        EXPECT_EQ(SessionRestore::columns(c.in), c.out);

    EXPECT_FALSE(SessionRestore::search(std::nullopt));
    // When the two ends of a range contradict each other, the start wins: after 10 and before 5
    // keeps only the 10, and a minimum of 20 drops the maximum of 10. The extension is trimmed,
    // loses its leading dot and is lower-cased.
    SearchOptions s;
    s.query = "Q";
    s.modifiedAfter = 10;
    s.modifiedBefore = 5;
    s.createdAfter = 7;
    s.createdBefore = 7;
    s.accessedAfter = 253402300800.0;
    s.accessedBefore = -inf;
    s.maximumSizeBytes = 10;
    s.minimumSizeBytes = 20;
    s.fileExtension = " .TXT ";
    const auto r = *SessionRestore::search(s);
    EXPECT_EQ(r.modifiedAfter, 10);
    EXPECT_FALSE(r.modifiedBefore);
    EXPECT_EQ(r.createdAfter, 7); // equal dates stay
    EXPECT_EQ(r.createdBefore, 7);
    EXPECT_FALSE(r.accessedAfter);
    EXPECT_FALSE(r.accessedBefore);
    EXPECT_EQ(r.minimumSizeBytes, 20);
    EXPECT_FALSE(r.maximumSizeBytes);
    EXPECT_EQ(r.fileExtension, "txt");
    EXPECT_EQ(r.query, "Q");
    // An extension with a dot inside is dropped entirely, not shortened to gz.
    s.fileExtension = "tar.gz";
    EXPECT_FALSE(SessionRestore::search(s)->fileExtension);
    // As with windows, a second pass must leave the repaired search alone.
    EXPECT_EQ(SessionRestore::search(SessionRestore::search(s)), SessionRestore::search(s));
}

TEST(WindowFrame, Text) {
    const Rect frame{100, 120, 1120, 740};
    EXPECT_EQ(WindowFrame::text(frame), "{{100, 120}, {1120, 740}}");
    // Whole numbers are written without a fraction or an exponent, so 1e6 comes out as 1000000.
    EXPECT_EQ(WindowFrame::text({0.5, -3, 10.25, 1e6}), "{{0.5, -3}, {10.25, 1000000}}");
    EXPECT_EQ(WindowFrame::parse("{{100, 120}, {1120, 740}}"), frame);
    // The reader accepts more than the writer produces: free spacing and exponents.
    EXPECT_EQ(WindowFrame::parse(" { {0.5,-3} , {10.25, 1e6} } "), (Rect{0.5, -3, 10.25, 1e6}));
    // The whole text must fit the form. A missing number or anything left over, such as the
    // trailing x, gives no frame at all, not a partly filled one.
    for (const char* bad :
         {"", "{{1, 2}, {3}}", "{{1, 2}, {3, 4}} x", "{{a, 2}, {3, 4}}", "{1, 2, 3, 4}"})
        EXPECT_FALSE(WindowFrame::parse(bad)) << bad;
}

} // namespace
} // namespace ferrowin
