/*
 * Checks search options from their JSON form to the tests that a found item has to pass: name,
 * dates, size and extension. Bounds and extensions have a call that tells whether the input is
 * valid and another that matches an item, and invalid input matches nothing. The indexed
 * predicates are a coarser first step, so their candidates still have to pass the exact match. The
 * size unit helpers turn byte counts into display text and typed text back into bytes.
 */
#include "Model/SearchOptions.hpp"
#include "RecordTesting.hpp"
#include "Text/SearchMatching.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace ferrowin {
namespace {

using namespace testing;

TEST(SearchOptions, JsonFormWithALenientNameMatch) {
    SearchOptions options;
    EXPECT_EQ(jsonOf(options), R"({"query":"","nameMatch":"contains","everywhere":false,)"
                               R"("contents":false,"category":"Any"})");
    // Zero and the empty string are values that were set, so they are written, unlike fields that
    // are absent.
    options.createdBefore = 2.5;
    options.minimumSizeBytes = 0;
    options.fileExtension = "";
    EXPECT_EQ(jsonOf(options), R"({"query":"","nameMatch":"contains","everywhere":false,)"
                               R"("contents":false,"category":"Any","createdBefore":2.5,)"
                               R"("minimumSizeBytes":0,"fileExtension":""})");
    EXPECT_EQ(roundTrip(options), options);

    // Has no nameMatch, so the cases below can append their own.
    const std::string base = R"("query":"q","everywhere":false,"contents":false,"category":"Any")";
    EXPECT_EQ(fromJson<SearchOptions>("{" + base + "}").nameMatch, SearchNameMatch::contains);
    EXPECT_EQ(fromJson<SearchOptions>("{" + base + R"(,"nameMatch":null})").nameMatch,
              SearchNameMatch::contains);
    EXPECT_EQ(fromJson<SearchOptions>("{" + base + R"(,"nameMatch":"endsWith"})").nameMatch,
              SearchNameMatch::endsWith);
    // The leniency covers a missing or null value only; a wrongly spelled one is still an error.
    EXPECT_EQ(decodeOutcome<SearchOptions>("{" + base + R"(,"nameMatch":"EndsWith"})"),
              "JsonError");
    // Takes one required key at a time out of a good text and expects the decoding to fail.
    for (const char* missing : {"query", "everywhere", "contents", "category"}) {
        auto text = "{" + base + "}";
        const auto at = text.find(std::string("\"") + missing);
        // A value ends at the next comma or brace, which works because none of the values contains
        // either.
        const auto end = text.find_first_of(",}", at);
        text.erase(at, end - at + (text[end] == ',' ? 1 : 0));
        // The last key has no comma after it, so removing "category" leaves ",}" at the end. That
        // comma is removed as well, or the error would come from broken JSON and not from the
        // missing key.
        if (text[text.size() - 2] == ',')
            text.erase(text.size() - 2, 1);
        EXPECT_EQ(decodeOutcome<SearchOptions>(text), "JsonError") << missing;
    }
}

TEST(SearchNameMatcher, FoldsCaseButKeepsAccents) {
    using M = SearchNameMatch;
    // Upper and lower case are equal, also for accented letters, but "e" does not match "é".
    // Composed and decomposed spellings of the same letter do match. An empty query matches any
    // name in the partial modes and fails for the exact one, where it would have to equal the
    // name.
    struct Case {
        const char* query;
        M mode;
        const char* name;
        bool matches;
    };
    const std::vector<Case> cases{
        {"RÉSUMÉ", M::contains, "résumé.pdf", true},
        {"resume", M::contains, "résumé.pdf", false},
        {"\u00e9", M::contains,
         "caf"
         "e\u0301",
         true}, // decomposed name, composed query
        {"", M::contains, "anything", true},
        {"", M::startsWith, "anything", true},
        {"", M::endsWith, "anything", true},
        {"", M::exactName, "anything", false},
        {"ab", M::startsWith, "Abc.txt", true},
        {"bc", M::startsWith, "Abc.txt", false},
        {"TXT", M::endsWith, "a.txt", true},
        {"a.TXT", M::exactName, "A.txt", true},
        {"a.TXT", M::exactName, "A.txt ", false},
        {" a", M::contains, "a", false}, // nothing is trimmed
    };
    for (const auto& c : cases) {
        SearchOptions options;
        options.query = c.query;
        options.nameMatch = c.mode;
        EXPECT_EQ(SearchMatching::matchesName(options, c.name), c.matches)
            << c.query << " / " << c.name;
    }
    // The matcher keeps the query in its folded form.
    EXPECT_EQ(SearchNameMatcher("ÉA", SearchNameMatch::contains).wanted(), "éa");
}

TEST(SearchOptions, DateBounds) {
    SearchOptions options;
    // Both bounds include their end, so an equal pair is valid and accepts exactly that value.
    options.createdAfter = options.createdBefore = 1000;
    EXPECT_TRUE(options.validCreatedBounds());
    EXPECT_TRUE(options.matchesCreated(1000.0));
    EXPECT_FALSE(options.matchesCreated(1000.5));
    EXPECT_FALSE(options.matchesCreated(0.0));
    // An item without a date fails as soon as a bound is set, but passes when there is none.
    EXPECT_FALSE(options.matchesCreated(std::nullopt));
    EXPECT_TRUE(SearchOptions().matchesCreated(std::nullopt));
    EXPECT_TRUE(SearchOptions().matchesAccessed(0.0));

    options = {};
    options.modifiedAfter = 5;
    options.modifiedBefore = 4;
    EXPECT_FALSE(options.validModifiedBounds());
    // The highest accepted bound is 253402300799; one more is refused, and so is infinity, even
    // though the order of the pair is right.
    options.modifiedBefore = 253402300800.0;
    EXPECT_FALSE(options.validModifiedBounds());
    options.modifiedBefore = 253402300799.0;
    EXPECT_TRUE(options.validModifiedBounds());
    options.modifiedBefore = INFINITY;
    EXPECT_FALSE(options.validModifiedBounds());
    options.modifiedBefore = 10;
    EXPECT_TRUE(options.matchesModified(5));
    EXPECT_TRUE(options.matchesModified(10));
    EXPECT_FALSE(options.matchesModified(4.9));
    EXPECT_FALSE(options.matchesModified(10.1));

    options = {};
    options.accessedAfter = 5;
    options.accessedBefore = 4; // an invalid pair matches nothing
    EXPECT_FALSE(options.matchesAccessed(4.5));
}

TEST(SearchOptions, SizeBoundsMatchOnlyRegularFiles) {
    SearchOptions options;
    // The second argument tells whether the item is a regular file. Without bounds it does not
    // matter, so a folder without a size passes.
    EXPECT_TRUE(options.matchesSize(std::nullopt, false));
    options.minimumSizeBytes = 10;
    options.maximumSizeBytes = 5;
    EXPECT_FALSE(options.validSizeBounds());
    options.maximumSizeBytes = 20;
    EXPECT_TRUE(options.validSizeBounds());
    EXPECT_TRUE(options.matchesSize(10, true));
    EXPECT_TRUE(options.matchesSize(20, true));
    EXPECT_FALSE(options.matchesSize(21, true));
    // The size 15 lies within 10 to 20, so the refusal comes from the item not being a regular
    // file.
    EXPECT_FALSE(options.matchesSize(15, false));
    EXPECT_FALSE(options.matchesSize(std::nullopt, true));
    // A negative bound is invalid even though it is below the maximum.
    options.minimumSizeBytes = -1;
    EXPECT_FALSE(options.validSizeBounds());
}

TEST(SearchOptions, FileExtensions) {
    // Outer spaces and one leading dot are removed and the rest is put in lower case. What remains
    // may hold no dot, space or slash and at most 64 characters, so "..txt" fails on its second
    // dot while " .TXT " gives "txt".
    const std::vector<std::pair<std::string, std::optional<std::string>>> normalized{
        {" .TXT ", "txt"},
        {"c++", "c++"},
        {"..txt", std::nullopt},
        {"tar.gz", std::nullopt},
        {"", std::nullopt},
        {std::string(65, 'a'), std::nullopt},
        {std::string(64, 'a'), std::string(64, 'a')},
        {"\u00c9T\u00c9", "\u00e9t\u00e9"},
        {"a b", std::nullopt},
        {"a/b", std::nullopt},
        {"x_1-2", "x_1-2"}};
    for (const auto& [typed, expected] : normalized)
        EXPECT_EQ(SearchMatching::normalizedFileExtension(typed), expected) << typed;

    SearchOptions options;
    EXPECT_TRUE(SearchMatching::validFileExtension(options));
    EXPECT_TRUE(SearchMatching::matchesFileExtension(options, "folder", false));
    // A blank field means no filter, although the empty text has no normalized form; validity
    // therefore has to tell blank from malformed.
    options.fileExtension = "  ";
    EXPECT_TRUE(SearchMatching::validFileExtension(options));
    EXPECT_TRUE(SearchMatching::matchesFileExtension(options, "x", false));
    options.fileExtension = "txt";
    EXPECT_FALSE(
        SearchMatching::matchesFileExtension(options, "x.txt", false)); // a folder named x.txt
    EXPECT_TRUE(SearchMatching::matchesFileExtension(options, "/a/x.TXT", true));
    // A leading dot alone does not start an extension, so ".txt" is a name without one.
    EXPECT_FALSE(SearchMatching::matchesFileExtension(options, ".txt", true));
    options.fileExtension = "tar.gz";
    EXPECT_FALSE(SearchMatching::validFileExtension(options));
    // A malformed extension matches nothing and is not treated as if no filter were set.
    EXPECT_FALSE(SearchMatching::matchesFileExtension(options, "a.gz", true));
}

TEST(SearchOptions, IndexedPredicates) {
    using Key = IndexedPredicate::Key;
    const auto queryPredicate = [](const char* query, bool contents) {
        SearchOptions options;
        options.query = query;
        options.contents = contents;
        return options.indexedQueryPredicate();
    };
    // For names the predicate uses the longest run of digits in the query: "2024" is preferred to
    // "05".
    EXPECT_EQ(queryPredicate("IMG_2024-05", false),
              (IndexedPredicate{"%K CONTAINS %@", Key::fileName, std::string("2024")}));
    // The runs "22" and "33" are equally long, and the first one wins.
    EXPECT_EQ(queryPredicate("a1b22c33", false),
              (IndexedPredicate{"%K CONTAINS %@", Key::fileName, std::string("22")}));
    // Without digits the pattern lets all names through and leaves the choice to the name matcher.
    EXPECT_EQ(queryPredicate("report", false),
              (IndexedPredicate{"%K LIKE %@", Key::fileName, std::string("*")}));
    // A content search passes the whole query, and [cd] makes the comparison ignore case and
    // diacritics.
    EXPECT_EQ(queryPredicate("IMG 12", true),
              (IndexedPredicate{"%K CONTAINS[cd] %@", Key::textContent, std::string("IMG 12")}));

    SearchOptions options;
    EXPECT_TRUE(options.indexedCreatedPredicates().empty());
    // The lower bound goes into the predicate unchanged. The upper one is widened to the next
    // whole number with a strict comparison, 100.5 to below 101, so 100.7 can be returned as a
    // candidate.
    options.createdAfter = 7.25;
    options.createdBefore = 100.5;
    EXPECT_EQ(options.indexedCreatedPredicates(),
              (std::vector<IndexedPredicate>{{"%K >= %@", Key::creationDate, 7.25},
                                             {"%K < %@", Key::creationDate, 101.0}}));
    EXPECT_FALSE(options.matchesCreated(100.7)); // a candidate of the index, refused by the test
}

TEST(SearchSizeUnit, DisplayAndTypedValues) {
    using U = SearchSizeUnit;
    // The unit is the largest that divides the size without a remainder: 3145728 is 3 * 1048576,
    // while 1536 is one and a half KiB and stays in bytes. Zero would divide by all units and is
    // shown in bytes.
    EXPECT_EQ(displaySize(1536), (std::pair<std::string, U>{"1536", U::bytes}));
    EXPECT_EQ(displaySize(3145728), (std::pair<std::string, U>{"3", U::mebibytes}));
    EXPECT_EQ(displaySize(0), (std::pair<std::string, U>{"0", U::bytes}));
    EXPECT_EQ(displaySize(2048), (std::pair<std::string, U>{"2", U::kibibytes}));
    EXPECT_EQ(displaySize(1073741824), (std::pair<std::string, U>{"1", U::gibibytes}));
    EXPECT_EQ(multiplier(U::gibibytes), 1073741824);
    EXPECT_EQ(symbol(U::kibibytes), "KiB");

    // Outer spaces and a single plus sign are accepted, and the number is multiplied by the unit:
    // 2 * 1024 = 2048.
    EXPECT_EQ(bytesFor(U::kibibytes, " 2 "), 2048);
    EXPECT_EQ(bytesFor(U::bytes, "+7"), 7);
    for (const char* bad : {"1.5", "-1", "", "  ", "2k", "++1"})
        EXPECT_FALSE(bytesFor(U::kibibytes, bad)) << bad;
    // The number fits into 64 bits, but its product with 1073741824 does not, so there is no
    // result; in bytes the same number is accepted.
    EXPECT_FALSE(bytesFor(U::gibibytes, "9223372036854775807"));
    EXPECT_EQ(bytesFor(U::bytes, "9223372036854775807"), 9223372036854775807);
}

} // namespace
} // namespace ferrowin
