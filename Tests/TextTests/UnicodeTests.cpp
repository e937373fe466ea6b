#include "Codec/PropertyListText.hpp"
#include "Codec/Utf8.hpp"
#include "Text/Collation.hpp"
#include "Text/NameEditing.hpp"
#include "Text/Unicode.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <array>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace ferrowin::text {
namespace {

// Family emoji: four people joined by three zero-width joiners, 11 UTF-16 units, one character.
const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";
const std::string eAcute = "e\u0301"; // e and a combining acute accent: one character

TEST(Unicode, LengthsInUnitsAndCharacters) {
    struct Case {
        std::string text;
        std::size_t units, characters;
    } cases[] = {
        {"", 0, 0},
        {"abc", 3, 3},
        {"a\r\nb", 4, 3}, // CR LF is one character
        {"\u00e9", 1, 1},
        {eAcute, 2, 1},
        {"\U0001F600", 2, 1},
        {family, 11, 1},
        {"\U0001F1F3\U0001F1F1x", 5, 2}, // a flag of two regional indicators, then x
        {"\xff", 1, 1},                  // invalid UTF-8 counts as U+FFFD
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf16Length(c.text), c.units) << c.text;
        EXPECT_EQ(characterCount(c.text), c.characters) << c.text;
    }
}

TEST(Unicode, PrefixesKeepCharactersWhole) {
    const std::string text = "ab" + family + eAcute + "\U0001F600";
    EXPECT_EQ(prefixCharacters(text, 0), "");
    EXPECT_EQ(prefixCharacters(text, 3), "ab" + family);
    EXPECT_EQ(prefixCharacters(text, 100), text);

    struct Case {
        long units, bytes;
        std::string expected;
    } cases[] = {
        {-3, 100, ""},
        {2, 100, "ab"},
        {12, 100, "ab"}, // the family needs 11 units: it does not fit in 10
        {13, 100, "ab" + family},
        {14, 100, "ab" + family}, // half of the accented e never stays
        {15, 100, "ab" + family + eAcute},
        {16, 100, "ab" + family + eAcute}, // the emoji needs two units
        {100, 2 + 25, "ab" + family},      // the byte limit cuts too (family = 25 bytes)
        {100, 2 + 25 + 2, "ab" + family},
        {100, 2 + 25 + 3, "ab" + family + eAcute},
    };
    for (const auto& c : cases)
        EXPECT_EQ(prefixFitting(text, c.units, c.bytes), c.expected) << c.units << " " << c.bytes;
}

TEST(Unicode, WhitespaceAndNewlineSets) {
    EXPECT_EQ(trimmed(" \t\n\u00a0\u2003name with space\u2028\r\n\u0085 "), "name with space");
    EXPECT_EQ(trimmed(" \n "), "");
    EXPECT_EQ(trimmed("\u200bx"), "\u200bx"); // a zero-width space is no separator
    for (const char* text : {"a\nb", "a\rb", "a\u2028b", "a\u2029b", "a\u0085b", "a\vb", "a\fb"})
        EXPECT_TRUE(containsNewline(text)) << text;
    for (const char* text : {"a b", "a\tb", "a\u00a0b", ""})
        EXPECT_FALSE(containsNewline(text)) << text;
    EXPECT_TRUE(isAlphanumeric(U'\u0301'));
    EXPECT_TRUE(isAlphanumeric(U'\u0663')); // Arabic-Indic digit three
    EXPECT_FALSE(isAlphanumeric(U'+'));
}

// The separators are listed by hand, so that names are trimmed without ICU: the list must be
// ICU's own, scalar for scalar.
TEST(Unicode, SeparatorsAreThoseOfIcu) {
    for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        const bool separator = (U_GET_GC_MASK(c) & U_GC_Z_MASK) != 0;
        const bool control = (c >= 0x09 && c <= 0x0D) || c == 0x85;
        ASSERT_EQ(isWhitespaceOrNewline(char32_t(c)), separator || control) << std::hex << c;
    }
}

TEST(Unicode, FoldingAndNormalisation) {
    EXPECT_EQ(foldedForMatching("Stra\u00dfe.TXT"), "strasse.txt");
    EXPECT_EQ(foldedForMatching("E\u0301"), "\u00e9"); // folded, then composed
    EXPECT_EQ(foldedForMatching("\u00c9"), foldedForMatching("e\u0301"));
    EXPECT_EQ(foldedForMatching("\uff21"), "\uff41"); // widths stay
    EXPECT_EQ(lowercased("TAR.GZ \u00c9"), "tar.gz \u00e9");
    EXPECT_EQ(nfc("e\u0301"), "\u00e9");
    EXPECT_EQ(repairedUtf8("a\xc3(b"), "a\uFFFD(b");
    EXPECT_FALSE(isValidUtf8("\xed\xa0\x80")); // a surrogate
    EXPECT_FALSE(isValidUtf8("\xc0\xaf"));     // an overlong slash
    EXPECT_TRUE(isValidUtf8("\U0010FFFF"));
}

// A find and replace matches canonical equivalents whole, but an invalid sequence only as its
// own bytes: two different invalid sequences both read as U+FFFD and must still not match.
TEST(NameEditing, ReplacingMatchesEquivalentsButNoOtherInvalidSequence) {
    struct Case {
        std::string text, find;
        bool ignoreCase;
        std::string expected;
    } cases[] = {
        {"caf\u00e9 Caf" + eAcute, "caf" + eAcute, false, "R Caf" + eAcute},
        {"caf\u00e9 CAF\u00c9", "caf\u00e9", true, "R R"},
        {"a\xff b\xfe", "\xfe", false, "a\xff bR"},
        {"a\xc3(b", "\xf0\x9f\x91", false, "a\xc3(b"},
        {"a\xc3(b \xc3(", "\xc3(", true, "aRb R"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(replacingAll(c.text, c.find, "R", c.ignoreCase), c.expected) << c.text;
}

TEST(Unicode, CanonicalOrderComparesScalarsOfTheComposedForms) {
    EXPECT_EQ(compareCanonical("\u00e9", "e\u0301"), 0);
    EXPECT_LT(compareCanonical("B", "a"), 0); // not case-folded
    EXPECT_LT(compareCanonical("z", "\u00e9"), 0);
    EXPECT_LT(compareCanonical("\uffff", "\U00010000"), 0); // scalar order, not UTF-16 order
}

TEST(Collation, NumericAwareLocalizedOrder) {
    const auto less = [](std::string_view a, std::string_view b) {
        return localizedStandardCompare(a, b) < 0 && localizedStandardCompare(b, a) > 0;
    };
    EXPECT_TRUE(less("file2", "file10"));
    EXPECT_TRUE(less("File 9.txt", "file 10.txt"));
    EXPECT_TRUE(less("apple", "Banana"));
    EXPECT_TRUE(less("\u00e9t\u00e9", "etz")); // accents count after letters
    EXPECT_EQ(localizedStandardCompare("\u00e9", "e\u0301"), 0);
    EXPECT_EQ(localizedStandardCompare("same", "same"), 0);
    EXPECT_NE(localizedStandardCompare("a", "A"), 0);
    EXPECT_NE(localizedStandardCompare("a\xff", "a"), 0); // invalid bytes still order
}

// Names of many kinds: scripts, digit runs (leading zeros, long runs), case, accents composed
// and decomposed, punctuation, spaces, symbols, emoji and invalid bytes; and pairs of them.
std::vector<std::string> mixedNames() {
    const std::vector<std::string> parts{
        "",
        "a",
        "A",
        "b",
        "B",
        "z",
        "Z",
        "file",
        "File",
        "FILE",
        "file2",
        "file10",
        "file010",
        "file 2",
        "file-2",
        "file_2",
        "file.2",
        "2",
        "02",
        "002",
        "10",
        "1.5",
        "1,5",
        "-1",
        "+1",
        "123456789012345678901234567890",
        std::string(300, '7'),
        "\u00e9",
        "e\u0301",
        "E\u0301",
        "\u00c9",
        "e",
        "\u00e9t\u00e9",
        "ete",
        "\u00c5ngstr\u00f6m",
        "A\u030angstro\u0308m",
        "\u00fcber",
        "u\u0308ber",
        "\u00df",
        "ss",
        "\u1e9e",
        "\u0131",
        "i",
        "I",
        "\u0130",
        "\u0416\u0443\u043a",
        "\u0436\u0443\u043a",
        "\u0401\u0436",
        "\u0415\u0308\u0436",
        "\u03a4\u03b5\u03cd\u03c7\u03bf\u03c2",
        "\u03c4\u03b5\u03c5\u0301\u03c7\u03bf\u03c2",
        "\u5199\u771f",
        "\u8cc7\u6599",
        "\u3072\u3089\u304c\u306a",
        "\u30ab\u30bf\u30ab\u30ca",
        "\ud55c\uae00",
        "\u1112\u1161\u11ab",
        "\u0639\u0631\u0628\u064a",
        "\u0661\u0662",
        "\u05e2\u05d1\u05e8\u05d9\u05ea",
        "\u0939\u093f\u0928\u094d\u0926\u0940",
        "\u0e44\u0e17\u0e22",
        "\uff21\uff22",
        "\uff11\uff12",
        "\U0001F600",
        "\U0001F468\u200D\U0001F469",
        "\u2460",
        "\u00bd",
        "\u2163",
        " ",
        "  ",
        "\t",
        "_",
        "-",
        ".",
        ",",
        ";",
        "!",
        "?",
        "(",
        ")",
        "[",
        "#",
        "@",
        "&",
        "~",
        "'",
        "\"",
        "\u2014",
        "\u00a0",
        "\u200b",
        "$",
        "\u20ac",
        "\xff",
        "a\xff",
        "\xc3",
        "\xe2\x82",
        "\xed\xa0\x80",
        "\xf4\x90\x80\x80",
        "\xc0\xaf",
        "\x7f",
        "\x01",
        ".hidden",
        "~$temp",
        "IMG_0001",
        "IMG_1",
        "Screenshot 2024-03-01 at 10.05.07",
    };
    std::vector<std::string> names = parts;
    std::mt19937 random(26);
    for (int n = 0; n < 600; ++n)
        names.push_back(parts[random() % parts.size()] + parts[random() % parts.size()] +
                        (n % 3 ? "" : parts[random() % parts.size()]));
    return names;
}

TEST(Collation, KeysOrderExactlyAsTheCollator) {
    const auto names = mixedNames();
    std::vector<std::string> keys;
    for (const auto& name : names)
        keys.push_back(collationKey(name));
    const auto sign = [](int c) { return (c > 0) - (c < 0); };
    std::size_t disagreements = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        for (std::size_t j = 0; j < names.size(); ++j) {
            const int expected = sign(localizedStandardCompare(names[i], names[j]));
            if (compareKeys(keys[i], keys[j]) != expected && disagreements++ < 10)
                ADD_FAILURE() << "keys disagree with the collator on \"" << names[i] << "\" and \""
                              << names[j] << "\": " << expected;
        }
    }
    EXPECT_EQ(disagreements, 0u);
    // Equal for the collation, equal keys: NFC and NFD alike.
    EXPECT_EQ(collationKey("caf\u00e9"), collationKey("cafe\u0301"));
    EXPECT_NE(collationKey("a"), collationKey("A"));
    // Into a buffer: the key when it fits with its closing zero, else only its length.
    const std::string key = collationKey("Report (10).pdf");
    std::array<char, 64> room{};
    ASSERT_EQ(collationKey("Report (10).pdf", room), key.size());
    EXPECT_EQ(std::string_view(room.data(), key.size()), key);
    EXPECT_EQ(collationKey("Report (10).pdf", std::span(room).first(key.size())), key.size());
}

TEST(PropertyListText, ReadsStringsAndDictionaries) {
    const auto table = parsePropertyListText("\xEF\xBB\xBF/* a comment */\n"
                                             "\"Quote \\\"%@\\\"\" = \"\\U00ab%@\\U00bb\";\n"
                                             "// another\n"
                                             "bare.key = \"a\\nb\";\n"
                                             "\"items.count\" = { one = \"%lld item\"; other = "
                                             "\"%lld items\"; };\n");
    ASSERT_EQ(table.dictionary.size(), 3u);
    EXPECT_EQ(table.find("Quote \"%@\"")->string, "\u00ab%@\u00bb");
    EXPECT_EQ(table.find("bare.key")->string, "a\nb");
    const auto* counted = table.find("items.count");
    ASSERT_TRUE(counted && counted->isDictionary);
    EXPECT_EQ(counted->find("other")->string, "%lld items");

    for (const char* bad : {"\"a\" = \"b\"", "\"a\" \"b\";", "\"a\" = \"b", "a = { b = \"c\";",
                            "/* open", "\"a\" = \"\\U12\";"})
        EXPECT_THROW(parsePropertyListText(bad), PropertyListError) << bad;
}

} // namespace
} // namespace ferrowin::text
