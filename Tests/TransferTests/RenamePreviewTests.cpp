// The batch rename preview on real files: every template token, counters and their clamps,
// find and replace, case changes, trims, extensions kept, changed or removed, names that
// collide with each other and with existing items, Unicode names, dates in local time, the
// failures that end a preview, and 10,000 items.

#include "RenameFixture.hpp"
#include "Transfer/BatchRename.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>

namespace ferrowin {
namespace {

using namespace testing;

// One row of the table below. The files are selected in the order listed, which also decides their
// numbers, and expected holds one text per file in that order.
struct PreviewCase {
    const char* title;
    std::vector<std::string> files; // a trailing "/" makes a folder, "@" a link
    // Applied to default options, so whatever a row does not set keeps its default, such as the
    // kept extension.
    std::function<void(RenameOptions&)> set;
    std::vector<std::string> expected; // new name, then " | " and the issue when there is one
};

// The new name as the preview made it: everything after the item's folder, slashes included.
std::string shown(const RenameEntry& entry) {
    // The cut is measured on the source's folder because the new name may itself hold a slash. For
    // /t/a.txt renamed to /t/a/b.txt the folder has 2 characters, so the text from position 3 is
    // "a/b.txt"; cutting at the last slash would hide the "a/".
    std::string text =
        entry.destination.substr(PathText::deletingLastComponent(entry.source).size() + 1);
    if (entry.issue)
        text += " | " + *entry.issue;
    return text;
}

// Creates the files of a row, previews them with its options and returns the shown names in the
// order of the files.
std::vector<std::string> previewNames(const TemporaryFolder& folder,
                                      const std::vector<std::string>& files,
                                      const RenameOptions& options) {
    std::vector<std::string> paths;
    for (const auto& file : files) {
        if (file.ends_with('/')) {
            makeFolder(folder / file.substr(0, file.size() - 1));
            // The path goes in without its trailing slash; the slash only marks the kind in the
            // table.
            paths.push_back(folder / file.substr(0, file.size() - 1));
        } else if (file.starts_with('@')) {
            ::symlink("target", (folder / file.substr(1)).c_str());
            // The link points to a name that no row creates, so the preview has to work on the
            // link itself and not on what it leads to.
            paths.push_back(folder / file.substr(1));
        } else {
            writeFile(folder / file, "x");
            paths.push_back(folder / file);
        }
    }
    std::vector<std::string> names;
    for (const auto& entry : BatchRename::preview(paths, options))
        names.push_back(shown(entry));
    return names;
}

TEST(RenamePreview, ComputesNamesAndIssuesForEachRule) {
    // These endings carry the same separator that shown() puts before an issue, so a row can
    // simply append one to its expected name.
    const std::string step = " | Enter a positive numbering step";
    const std::string invalid = " | Enter a valid, shorter filename";
    const std::string twice = " | Another selected item has this name";
    const std::vector<PreviewCase> cases = {
        {"default options", {"report.pdf"}, [](RenameOptions&) {}, {"report.pdf"}},
        {"name and number",
         {"a.txt", "b.txt", "c.txt"},
         [](RenameOptions& o) { o.templateText = "{name} {number}"; },
         {"a 01.txt", "b 02.txt", "c 03.txt"}},
        {"digits 0 is one",
         {"a.txt", "b.txt"},
         [](RenameOptions& o) { o.templateText = "{name}{number}", o.digits = 0; },
         {"a1.txt", "b2.txt"}},
        {"digits 12 is nine",
         {"a.txt"},
         [](RenameOptions& o) { o.templateText = "{number}", o.digits = 12; },
         {"000000001.txt"}},
        {"negative start is 0",
         {"a.txt", "b.txt"},
         [](RenameOptions& o) { o.templateText = "{name}{number}", o.start = -5; },
         {"a00.txt", "b01.txt"}},
        {"numbers stop at nine digits",
         {"a.txt", "b.txt", "c.txt"},
         [](RenameOptions& o) {
             // The second number would be 999999998 + 5 = 1000000003, which has ten digits, so it
             // stops at 999999999, and so does the third. The names still differ by their stems,
             // so no row reports a duplicate.
             o.templateText = "{name}-{number}", o.start = 999'999'998, o.step = 5;
         },
         {"a-999999998.txt", "b-999999999.txt", "c-999999999.txt"}},
        {"negative step",
         {"a.txt", "b.txt"},
         [](RenameOptions& o) { o.templateText = "{name}{number}", o.step = -2; },
         {"a01.txt" + step, "b01.txt" + step}},
        {"unknown tokens stay",
         {"a.txt"},
         [](RenameOptions& o) { o.templateText = "{Name}{size}{"; },
         {"{Name}{size}{.txt"}},
        {"doubled braces",
         {"x.txt"},
         [](RenameOptions& o) { o.templateText = "{{name}}"; },
         {"{x}.txt"}},
        {"a name holding a token is inserted as it is",
         {"{number}.txt"},
         [](RenameOptions& o) { o.templateText = "{name}"; },
         {"{number}.txt"}},
        {"find ignoring case",
         {"img_001.jpg"},
         [](RenameOptions& o) {
             // "IMG" matches "img" only because case is ignored; the next row uses the same search
             // without that option and changes nothing.
             o.replace = true, o.find = "IMG", o.replacement = "photo", o.ignoreCase = true;
         },
         {"photo_001.jpg"}},
        {"find matching case",
         {"img_001.jpg"},
         [](RenameOptions& o) { o.replace = true, o.find = "IMG", o.replacement = "photo"; },
         {"img_001.jpg"}},
        {"every occurrence, never searched again",
         {"aaa.txt"},
         [](RenameOptions& o) { o.replace = true, o.find = "a", o.replacement = "aa"; },
         {"aaaaaa.txt"}},
        {"empty find keeps case, prefix and suffix",
         {"img.jpg"},
         [](RenameOptions& o) {
             // An empty search text replaces nothing, even with replacing switched on. The prefix
             // and suffix stay in lower case, which shows that the case change applies to the name
             // before they are added.
             o.replace = true, o.nameCase = RenameNameCase::uppercase, o.prefix = "p-",
             o.suffix = "-s";
         },
         {"p-IMG-s.jpg"}},
        {"trims past the stem",
         {"abcde.txt"},
         [](RenameOptions& o) { o.trimStart = 3, o.trimEnd = 3; },
         {".txt" + invalid}},
        {"trims on characters",
         {"\U0001F44D\U0001F3FDab.txt", "e\xCC\x81xyz.txt"},
         [](RenameOptions& o) { o.trimStart = 1, o.trimEnd = 1; },
         {"a.txt", "xy.txt"}},
        {"a folder keeps its dot",
         {"Photos.2024/"},
         [](RenameOptions& o) { o.nameCase = RenameNameCase::uppercase; },
         {"PHOTOS.2024"}},
        {"extension kept",
         {"photos.jpeg"},
         [](RenameOptions& o) { o.nameCase = RenameNameCase::uppercase; },
         {"PHOTOS.jpeg"}},
        {"extension not kept",
         {"photos.jpeg"},
         [](RenameOptions& o) {
             // Without a kept extension the case change covers the whole name, ".jpeg" included.
             o.nameCase = RenameNameCase::uppercase, o.preserveExtension = false;
         },
         {"PHOTOS.JPEG"}},
        {"sharp s and title case",
         {"straße.txt", "hello wORLD.txt"},
         [](RenameOptions& o) { o.nameCase = RenameNameCase::titleCase; },
         {"Straße.txt", "Hello World.txt"}},
        {"full upper case",
         {"straße.txt"},
         [](RenameOptions& o) { o.nameCase = RenameNameCase::uppercase; },
         {"STRASSE.txt"}},
        {"lower case",
         {"ÀB.TXT"},
         [](RenameOptions& o) { o.nameCase = RenameNameCase::lowercase; },
         {"àb.TXT"}},
        {"override kept extension",
         {"photo.jpeg"},
         [](RenameOptions& o) { o.extensionOverride = ".png"; },
         {"photo.png"}},
        {"override without kept extension",
         {"photo.jpeg"},
         [](RenameOptions& o) { o.extensionOverride = "png", o.preserveExtension = false; },
         {"photo.png"}},
        {"empty override removes it",
         {"photo.jpeg"},
         [](RenameOptions& o) { o.extensionOverride = ""; },
         {"photo"}},
        {"override ignores folders and links",
         {"album.old/", "@link.old"},
         [](RenameOptions& o) { o.extensionOverride = "png"; },
         {"album.old", "link.old"}},
        {"a slash",
         {"a.txt"},
         [](RenameOptions& o) { o.templateText = "a/b"; },
         {"a/b.txt" + invalid}},
        {"256 UTF-16 units",
         {"a"},
         [](RenameOptions& o) { o.templateText = std::string(256, 'x'); },
         {std::string(256, 'x') + invalid}},
        {"256 UTF-8 bytes in 128 units",
         {"a"},
         [](RenameOptions& o) {
             // Cleared first, since the template has a default text that would otherwise stay in
             // front of the letters.
             o.templateText.clear();
             // Each letter takes two bytes in UTF-8 but one unit in UTF-16: 128 letters are 256
             // bytes and only 128 units. The name is refused for its bytes alone, so a check of
             // units would not be enough.
             for (int i = 0; i < 128; ++i)
                 o.templateText += "\xC3\xA9";
         },
         {[] {
             // The same 128 letters built again for the expected text. The lambda is called on the
             // spot, and no extension follows because the file is called just "a".
             std::string name;
             for (int i = 0; i < 128; ++i)
                 name += "\xC3\xA9";
             return name;
         }() +
          invalid}},
        {"names taken twice, any case",
         {"xReport.txt", "yreport.txt", "zother.txt"},
         [](RenameOptions& o) { o.trimStart = 1; },
         {"Report.txt" + twice, "report.txt" + twice, "other.txt"}},
        {"a name kept by a selected item",
         {"a.txt", "ab.txt"},
         [](RenameOptions& o) { o.replace = true, o.find = "b", o.replacement = ""; },
         {"a.txt" + twice, "a.txt" + twice}},
        {"a name another selected item leaves",
         {"a.txt", "aa.txt"},
         [](RenameOptions& o) { o.templateText = "{name}{name}"; },
         {"aa.txt", "aaaa.txt"}},
        {"canonically equivalent find",
         {"cafe\xCC\x81.txt"},
         [](RenameOptions& o) { o.replace = true, o.find = "caf\xC3\xA9", o.replacement = "tea"; },
         {"tea.txt"}},
        {"caseless canonical find",
         {"CAF\xC3\x89-1.txt"},
         [](RenameOptions& o) {
             // The name holds a composed capital letter, the search a small letter followed by a
             // separate accent. They match only when both case and normalisation are set aside.
             o.replace = true, o.find = "cafe\xCC\x81", o.replacement = "tea", o.ignoreCase = true;
         },
         {"tea-1.txt"}},
        {"a letter is not split from its accent",
         {"e\xCC\x81t\xC3\xA9.txt"},
         [](RenameOptions& o) { o.replace = true, o.find = "e", o.replacement = "a"; },
         {"e\xCC\x81t\xC3\xA9.txt"}},
    };
    for (const auto& c : cases) {
        // A new folder for each row keeps the files of one row from colliding with the names of
        // another.
        TemporaryFolder folder;
        RenameOptions options;
        c.set(options);
        // A failed row is reported by its title and the loop continues, so one run shows every
        // broken rule.
        EXPECT_EQ(previewNames(folder, c.files, options), c.expected) << c.title;
    }
}

TEST(RenamePreview, NamesHeldOutsideTheSelectionAreReported) {
    TemporaryFolder folder;
    writeFile(folder / "a.txt", "a");
    writeFile(folder / "b.txt", "b");
    RenameOptions options;
    // The stem "a" becomes "b", and b.txt exists on disk without being selected, so this is not
    // the duplicate issue used for two selected items.
    options.replace = true, options.find = "a", options.replacement = "b";
    const auto entries = BatchRename::preview({folder / "a.txt"}, options);
    EXPECT_EQ(entries[0].issue, "An item with this name already exists");
    // An entry with an issue still carries the identities of the item and its folder, the same
    // values plannedEntry() in the fixture computes.
    EXPECT_EQ(entries[0].identity, shortIdentityOf(folder / "a.txt"));
    EXPECT_EQ(entries[0].entryIdentity, entryIdentity(folder / "a.txt"));
    EXPECT_EQ(entries[0].parentIdentity, folderIdentity(folder.path()));
    EXPECT_TRUE(BatchRename::changes(entries[0]));

    // The stem has no "x", so the new name equals the old one and the entry counts as unchanged.
    options.find = "x";
    EXPECT_FALSE(BatchRename::changes(BatchRename::preview({folder / "a.txt"}, options)[0]));
}

// The time zone is process-wide state. The test sets it, makes the preview while it holds, and
// puts the old value back before checking the name.
TEST(RenamePreview, DatesAreTheLocalDayOfTheWorker) {
    TemporaryFolder folder;
    writeFile(folder / "a.txt");
    // 2024-03-05 12:00 UTC is already 6 March fourteen hours east.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1709640000, 0}};
    ::utimensat(AT_FDCWD, (folder / "a.txt").c_str(), times, 0);
    // The value is copied into a string, because the pointer from getenv may no longer be valid
    // after setenv. The pointer itself is kept only to tell whether the variable was set.
    const char* saved = std::getenv("TZ");
    const std::string previous = saved ? saved : "";
    ::setenv("TZ", "EAST-14", 1);
    ::tzset();
    RenameOptions options;
    options.templateText = "{modified} {created}";
    // The name must be computed here, between the two tzset calls. The zone name's sign is
    // reversed in POSIX, so EAST-14 is 14 hours ahead of UTC and 12:00 becomes 02:00 the next day.
    const auto name = shown(BatchRename::preview({folder / "a.txt"}, options)[0]);
    // A variable that was unset is removed again, not set to an empty text, which is a different
    // setting to the time functions.
    saved ? ::setenv("TZ", previous.c_str(), 1) : ::unsetenv("TZ");
    ::tzset();
    // Only the modification time can be set by utimensat, so the created date is checked for its
    // form alone.
    EXPECT_THAT(name, ::testing::MatchesRegex("2024-03-06 [0-9]{4}-[0-9]{2}-[0-9]{2}\\.txt"));
}

TEST(RenamePreview, FailuresEndThePreview) {
    TemporaryFolder folder;
    writeFile(folder / "a.txt");
    RenameOptions badExtension;
    badExtension.extensionOverride = "a/b";
    // Only a ServiceError is turned into text; another exception would leave the lambda and fail
    // the test.
    const auto failure = [](const std::vector<std::string>& paths, const RenameOptions& options) {
        try {
            BatchRename::preview(paths, options);
        } catch (const ServiceError& error) {
            return error.message();
        }
        return std::string("no failure");
    };
    // Both the count and the extension are wrong here, and the count is reported, so it is checked
    // first. The 10,001 paths can all be the same one, as the refusal comes before any complaint
    // about duplicates.
    EXPECT_EQ(failure(std::vector<std::string>(10'001, folder / "a.txt"), badExtension),
              "Select up to 10,000 items for one rename");
    EXPECT_EQ(failure({folder / "a.txt"}, badExtension), "Enter a valid, shorter file extension");
    // The extension is checked even with nothing selected; with valid options an empty selection
    // gives an empty preview, as the last check shows.
    EXPECT_EQ(failure({}, badExtension), "Enter a valid, shorter file extension");
    // A missing folder is told apart from a missing item inside an existing folder, which is the
    // next case.
    EXPECT_EQ(failure({folder / "gone/a.txt"}, RenameOptions()),
              "The containing folder is unavailable.\nFolder: " + folder / "gone");
    // One missing item ends the whole preview by an exception, although the first path is fine; it
    // is not an issue on a single entry.
    EXPECT_EQ(failure({folder / "a.txt", folder / "gone.txt"}, RenameOptions()),
              "An item is no longer available");
    EXPECT_TRUE(BatchRename::preview({}, RenameOptions()).empty());
}

// Also the upper limit of a selection: 10,000 items are accepted, while one more is refused in the
// test above.
TEST(RenamePreview, TenThousandItemsAreNumberedInOrder) {
    TemporaryFolder folder;
    std::vector<std::string> paths;
    for (int i = 0; i < 10'000; ++i) {
        paths.push_back(folder / ("f" + std::to_string(i)));
        writeFile(paths.back());
    }
    RenameOptions options;
    // Without {name} in the template only the number keeps the names apart, so a repeated or
    // skipped number would show as an issue or as a wrong last name.
    options.templateText = "item {number}";
    // Five digits fit the largest number exactly: 1 is padded to 00001 and 10000 needs no padding.
    options.digits = 5;
    const auto entries = BatchRename::preview(paths, options);
    ASSERT_EQ(entries.size(), 10'000u);
    EXPECT_EQ(shown(entries.front()), "item 00001");
    EXPECT_EQ(shown(entries.back()), "item 10000");
    EXPECT_TRUE(std::none_of(entries.begin(), entries.end(),
                             [](const RenameEntry& e) { return e.issue.has_value(); }));
}

} // namespace
// Renaming a folder moves every path inside it: an item inside a renamed folder cannot be
// renamed in the same plan, and both entries name both items. A folder that keeps its name
// holds nothing back.
TEST(RenamePreview, AFolderAndAnItemInsideItAreNotRenamedTogether) {
    TemporaryFolder folder;
    makeFolder(folder / "Album");
    // The photo lies two levels below Album, so the check has to look beyond an item's immediate
    // folder.
    makeFolder(folder / "Album/2024");
    writeFile(folder / "Album/2024/photo.txt", "p");
    writeFile(folder / "other.txt", "o");
    const std::vector<std::string> paths{folder / "Album", folder / "Album/2024/photo.txt",
                                         folder / "other.txt"};
    RenameOptions options;
    // With this template all three items get new names: "Album old", "photo old.txt" and "other
    // old.txt". Only the first two conflict, since other.txt lies outside Album.
    options.templateText = "{name} old";
    const auto entries = BatchRename::preview(paths, options);
    // The folder comes first and the inner item second; both entries carry this same text,
    // whichever of the two they describe.
    const std::string nested = BatchRename::nestedMessage(paths[0], paths[1]);
    EXPECT_EQ(entries[0].issue, nested);
    EXPECT_EQ(entries[1].issue, nested);
    EXPECT_EQ(entries[2].issue, std::nullopt);
    EXPECT_THAT(nested, ::testing::AllOf(::testing::HasSubstr("\nFolder: " + paths[0]),
                                         ::testing::HasSubstr("\nItem: " + paths[1])));

    options.templateText = "{name}";
    // Now only photo.txt changes, to picture.txt. Album does not contain "photo" and keeps its
    // name, so the path of the item inside stays valid and no entry has an issue.
    options.replace = true, options.find = "photo", options.replacement = "picture";
    for (const auto& entry : BatchRename::preview(paths, options))
        EXPECT_EQ(entry.issue, std::nullopt) << entry.source;
}

// An entry changes a name only when the names differ other than in their normalisation.
TEST(BatchRenameChanges, IgnoreTheNormalisationForm) {
    EXPECT_FALSE(BatchRename::changes({"/a/x", "/a/x", "1:2", {}, {}, {}}));
    // A difference of case alone is a real change, unlike a difference of normalisation.
    EXPECT_TRUE(BatchRename::changes({"/a/x", "/a/X", "1:2", {}, {}, {}}));
    // One side is a composed letter and the other a plain letter with a combining accent. Their
    // bytes differ, but they are canonically equivalent, so no rename is due.
    EXPECT_FALSE(BatchRename::changes({"/a/\u00e9", "/a/e\u0301", "1:2", {}, {}, {}}));
}

} // namespace ferrowin
