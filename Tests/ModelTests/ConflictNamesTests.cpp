/*
 * Checks which names are accepted for files and how new names are formed for copies and links. A
 * proposal asks a caller's predicate whether each numbered candidate is taken, so the tests answer
 * from a set in memory and touch no folder. Names must fit 255 UTF-16 units and 255 bytes at once,
 * and the cutting tests pick lengths at which one limit or the other binds. A cut shortens the
 * base and keeps the number and, where it fits, the extension.
 */
#include "Codec/Utf8.hpp"
#include "Model/ConflictNames.hpp"
#include "Model/ServiceError.hpp"
#include "Text/ProposedNames.hpp"

#include <gtest/gtest.h>

#include <set>

namespace ferrowin {
namespace {

using text::utf16Length;

// The closure owns the set, so the returned test stays usable after the argument is gone.
ConflictNames::ExistsTest taken(std::set<std::string> names) {
    return [names = std::move(names)](const std::string& candidate) {
        return names.contains(candidate);
    };
}

TEST(ConflictNames, Validity) {
    for (const char* bad : {"", ".", "..", "a/b", "/"})
        EXPECT_FALSE(ConflictNames::valid(bad)) << bad;
    // The length is given because a string made from the bare literal would end at the NUL and be
    // "a", a valid name.
    EXPECT_FALSE(ConflictNames::valid(std::string("a\0b", 3)));
    for (const char* good : {"...", " ", "a", "\u00e9"})
        EXPECT_TRUE(ConflictNames::valid(good)) << good;

    EXPECT_TRUE(ConflictNames::validFilename(std::string(255, 'a')));
    EXPECT_FALSE(ConflictNames::validFilename(std::string(256, 'a')));
    // 85 CJK characters: 85 units but 255 bytes fit; one more is 258 bytes.
    std::string cjk;
    for (int i = 0; i < 85; ++i)
        cjk += "\u6587";
    EXPECT_TRUE(ConflictNames::validFilename(cjk));
    EXPECT_FALSE(ConflictNames::validFilename(cjk + "\u6587"));
    EXPECT_FALSE(ConflictNames::validFilename(".."));
}

TEST(ConflictNames, ProposedNames) {
    // `preserving` names an extension to keep whole: with "tar.xz" the number goes before
    // ".tar.xz", without it before ".xz" only. Folders, a leading dot and a trailing dot count as
    // having no extension, so the number goes last.
    struct Case {
        std::string name;
        bool isDirectory;
        std::optional<std::string> preserving;
        std::set<std::string> taken;
        std::string expected;
    } cases[] = {
        {"report.txt", false, std::nullopt, {}, "report (1).txt"},
        {"report.txt", false, std::nullopt, {"report (1).txt"}, "report (2).txt"},
        {"Photos 2024.old", true, std::nullopt, {}, "Photos 2024.old (1)"},
        {".profile", false, std::nullopt, {}, ".profile (1)"},
        {"archive.tar.xz", false, "tar.xz", {}, "archive (1).tar.xz"},
        {"archive.tar.xz", false, std::nullopt, {}, "archive.tar (1).xz"},
        {"notes.", false, std::nullopt, {}, "notes. (1)"},
        {"README", false, std::nullopt, {}, "README (1)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConflictNames::proposed(c.name, c.isDirectory, c.preserving, taken(c.taken)),
                  c.expected)
            << c.name;
}

TEST(ConflictNames, ProposedNamesAreCutToBothLimits) {
    const std::string longName = std::string(251, 'b') + ".txt"; // 255 units
    std::set<std::string> first9;
    std::string candidate;
    // Each round marks the last proposal as taken, which forces the next number. The name already
    // fills 255 units, so " (1)" to " (9)" each cost the base four units, 251 down to 247.
    for (int n = 1; n <= 10; ++n) {
        candidate = ConflictNames::proposed(longName, false, std::nullopt, taken(first9));
        EXPECT_EQ(utf16Length(candidate), 255u) << n;
        EXPECT_TRUE(candidate.ends_with(" (" + std::to_string(n) + ").txt"));
        first9.insert(candidate);
    }
    // " (10)" is one unit longer than " (9)": the base gave up one more unit.
    EXPECT_EQ(candidate, std::string(251 - 5, 'b') + " (10).txt");

    // An emoji of two units at the cut point goes whole: 254 units.
    const std::string emojiName = std::string(246, 'a') + "\U0001F600" + "x.txt";
    // " (1)" and ".txt" leave 247 units for the base. After 246 letters only one is free, half of
    // the emoji's pair.
    const auto withEmoji = ConflictNames::proposed(emojiName, false, std::nullopt, taken({}));
    EXPECT_EQ(withEmoji, std::string(246, 'a') + " (1).txt");
    // A letter with a combining mark at the cut point goes whole as well.
    const std::string accented = std::string(246, 'a') + "e\u0301" + "x.txt";
    // The "e" alone would fit as unit 247, but without its accent.
    EXPECT_EQ(ConflictNames::proposed(accented, false, std::nullopt, taken({})),
              std::string(246, 'a') + " (1).txt");

    // Three-byte characters: the byte limit is the one that binds.
    std::string cjk;
    for (int i = 0; i < 84; ++i)
        cjk += "\u6587";
    // The suffixes take 8 of 255 bytes; the other 247 hold 82 characters of three bytes, 246 in
    // all, for a total of 254.
    const auto proposed = ConflictNames::proposed(cjk + ".txt", false, std::nullopt, taken({}));
    EXPECT_LE(proposed.size(), 255u);
    EXPECT_TRUE(ConflictNames::validFilename(proposed));
    EXPECT_EQ(proposed.size(), 82 * 3 + 8u); // 82 characters, " (1)" and ".txt"
}

TEST(ConflictNames, FailingTestEndsTheSearch) {
    int asked = 0;
    // The return type is spelled out because a body that only throws would deduce void.
    const auto failing = [&](const std::string&) -> bool {
        ++asked;
        throw ServiceError("The destination folder could not be read.");
    };
    EXPECT_THROW(ConflictNames::proposed("a.txt", false, std::nullopt, failing), ServiceError);
    EXPECT_EQ(asked, 1);
}

TEST(ConflictNames, LinkNames) {
    EXPECT_EQ(ConflictNames::linkName("notes.md", false), "Link to notes.md");
    EXPECT_EQ(ConflictNames::linkName("Music", true), "Link to Music");
    EXPECT_EQ(ConflictNames::linkName("Music.app", true), "Link to Music.app");
    EXPECT_EQ(ConflictNames::linkName(".zshrc", false), "Link to .zshrc");
    // "Link to " takes 8 units and ".pdf" 4, which leaves 243 for the base.
    const auto cut = ConflictNames::linkName(std::string(250, 'n') + ".pdf", false);
    EXPECT_EQ(cut, "Link to " + std::string(243, 'n') + ".pdf");
    EXPECT_EQ(utf16Length(cut), 255u);
    // Here the extension alone is over the limit, so it is cut as well: 8 + 2 + 245 = 255.
    const auto longExtension = ConflictNames::linkName("a." + std::string(300, 'e'), false);
    EXPECT_EQ(longExtension, "Link to a." + std::string(245, 'e'));
}

} // namespace
} // namespace ferrowin
