/*
 * Runs tables of paths and typed text through Location to check its titles, breadcrumbs, path
 * resolution, equality, hashing and JSON form. The tests that depend on a home directory use a
 * fixture, and their rows take /Users/me as that home; the equality and JSON tests do without it.
 * Failure messages in the table loops carry the path or text of the row, so it can be found again.
 */
#include "Codec/JsonCodec.hpp"
#include "HomeFixture.hpp"
#include "Model/Location.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

namespace ferrowin {
namespace {

class Locations : public testing::WithHome {};

TEST_F(Locations, Titles) {
    // "/Users/meow" begins with the same letters as the home path but is titled by its own last
    // part, so home is matched as a whole path and not as a string prefix.
    struct Case {
        Location location;
        std::string title;
    } cases[] = {
        {Location::recent(), "Recent"},
        {Location::trash(), "Trash"},
        {Location::volumes(), "Other Locations"},
        {Location::folder("/Applications"), "Applications"},
        {Location::folder("/usr/share/applications"), "Applications"}, // where Linux keeps them
        {Location::folder("/Users/me"), "Home"},
        {Location::folder("/"), "Computer"},
        {Location::folder("/Users/me/Music/"), "Music"},
        {Location::folder("/Users/meow"), "meow"},
        {Location::folder("/Applications/"), "Applications"}, // only the exact path is special
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.location.title(), c.title) << c.location.folderPath();
}

TEST_F(Locations, Breadcrumbs) {
    using Crumbs = std::vector<Breadcrumb>;
    // Inside home the trail starts at "Home" and leaves out "/" and "/Users". Crumb paths are
    // rebuilt from the non-empty parts, so "/a//b" ends in "/a/b".
    struct Case {
        std::string path;
        Crumbs expected;
    } cases[] = {
        {"/", {{"Computer", "/"}}},
        {"/Users/me", {{"Home", "/Users/me"}}},
        {"/Users/me/Documents/Work",
         {{"Home", "/Users/me"},
          {"Documents", "/Users/me/Documents"},
          {"Work", "/Users/me/Documents/Work"}}},
        {"/Volumes/Data", {{"Computer", "/"}, {"Volumes", "/Volumes"}, {"Data", "/Volumes/Data"}}},
        {"/a//b", {{"Computer", "/"}, {"a", "/a"}, {"b", "/a/b"}}},
        {"/Users/meow", {{"Computer", "/"}, {"Users", "/Users"}, {"meow", "/Users/meow"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Location::folder(c.path).breadcrumbs(), c.expected) << c.path;
    EXPECT_TRUE(Location::trash().breadcrumbs().empty());
}

TEST_F(Locations, Resolve) {
    // Relative text is joined to the base and then "." and ".." are worked out: "docs/../x" on
    // "/base" loses "docs" and gives "/base/x". Going up from the root stays at the root, and "~"
    // with an unknown user name counts as an ordinary relative name.
    struct Case {
        std::string text, base, expected;
    } cases[] = {
        {"~/Desktop", "/anywhere", "/Users/me/Desktop"},
        {"~", "/anywhere", "/Users/me"},
        {"~root/x", "/b", "/root/x"},
        {"~nosuchuserhere/x", "/b", "/b/~nosuchuserhere/x"},
        {"docs/../x", "/base", "/base/x"},
        {"/Volumes/Data/", "/base", "/Volumes/Data"},
        {"", "/base", "/base"},
        {"./a/./b/", "/base", "/base/a/b"},
        {"/../..", "/base", "/"},
        {" x", "/base", "/base/ x"}, // the text is not trimmed
    };
    for (const auto& c : cases)
        EXPECT_EQ(Location::resolve(c.text, c.base), Location::folder(c.expected)) << c.text;
}

TEST(Location, EqualityAndHashing) {
    // A folder keeps its path as given, so a trailing slash makes a different location.
    EXPECT_NE(Location::folder("/a"), Location::folder("/a/"));
    EXPECT_NE(Location::folder("/caf\u00e9"), Location::folder("/cafe\u0301")); // bytes
    EXPECT_EQ(Location::trash(), Location::trash());
    EXPECT_FALSE(Location::trash().path());
    EXPECT_EQ(Location::folder("/a").path(), "/a");
    // Four values go in, but the second "/a" equals the first and must hash alike, which leaves
    // three.
    std::unordered_set<Location> set{Location::folder("/a"), Location::folder("/a"),
                                     Location::recent(), Location::volumes()};
    EXPECT_EQ(set.size(), 3u);
}

TEST(Location, JsonForm) {
    // Must stay in the same order as the texts below, since both are walked with one index.
    const auto paths = {Location::folder("/a/b"), Location::recent(), Location::trash(),
                        Location::volumes()};
    const char* texts[] = {R"({"folder":{"_0":"/a/b"}})", R"({"recent":{}})", R"({"trash":{}})",
                           R"({"volumes":{}})"};
    std::size_t i = 0;
    for (const auto& location : paths) {
        EXPECT_EQ(json::encode(location, false), texts[i]);
        EXPECT_EQ(json::decode<Location>(texts[i]), location);
        ++i;
    }
    // Unknown keys are ignored both beside the case key and inside its payload, so "other" does
    // not count towards the one key expected.
    EXPECT_EQ(json::decode<Location>(R"({"folder":{"_0":"/x","extra":1},"other":2})"),
              Location::folder("/x"));
    struct Bad {
        const char* text;
        // Null means that a JsonError with any reason will do.
        const char* message;
    } bad[] = {
        {"{}", "Invalid number of keys found, expected one."},
        {R"({"trash":{},"recent":{}})", "Invalid number of keys found, expected one."},
        {R"({"trash":true})", nullptr},
        {R"({"folder":{}})", nullptr},
        {R"({"folder":{"_0":3}})", nullptr},
        {"[]", nullptr},
    };
    for (const auto& b : bad) {
        try {
            json::decode<Location>(b.text);
            ADD_FAILURE() << b.text;
        } catch (const json::JsonError& error) {
            if (b.message) {
                EXPECT_EQ(error.reason(), b.message);
            }
        }
    }
}

} // namespace
} // namespace ferrowin
