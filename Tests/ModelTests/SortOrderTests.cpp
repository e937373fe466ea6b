/*
 * Checks how file items are ordered, by comparing two items and by sorting whole lists, and then
 * the texts shown or copied for them. The ordering cases state the expected paths outright, or use
 * one route as the yardstick for another: the comparison of raw fields for items that keep
 * collation keys, and std::stable_sort for sortItems. Shuffles come from generators with fixed
 * seeds. The last test passes quoted paths through a real shell, so it needs bash on the machine.
 */
#include "Codec/JsonCodec.hpp"
#include "Model/Localization.hpp"
#include "Model/OperationTitles.hpp"
#include "Model/PathHelpers.hpp"
#include "Model/SortOrder.hpp"
#include "Text/Collation.hpp"
#include "Text/ItemOrder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>

// Cases leave the trailing fields of Item at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace ferrowin {
namespace {

// One row of a test table. The rows fill it by position, so a new field belongs at the end: put
// anywhere else, it would shift the values of the rows below.
struct Item {
    std::string path;
    bool isDirectory = false;
    std::int64_t size = 0;
    std::string type = "File";
    double modified = 0;
    std::optional<std::string> ownerName;
    std::uint32_t owner = 0;
    std::uint16_t permissions = 0644;
};

FileItem make(const Item& i) {
    FileItemFields f;
    f.path = i.path;
    // For a path without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path
    // becomes the name.
    f.name = std::string(i.path.substr(i.path.rfind('/') + 1));
    f.isDirectory = i.isDirectory;
    f.size = i.size;
    // Folders get one type text whatever the row says, so they tie with each other when sorted by
    // type.
    f.type = i.isDirectory ? "Folder" : i.type;
    // One number fills all three dates, and below one owner fills the group too, so the cases for
    // created, accessed and group draw on the same columns as modified and owner.
    f.modified = f.created = f.accessed = i.modified;
    f.owner = f.group = i.owner;
    f.ownerName = f.groupName = i.ownerName;
    f.permissions = i.permissions;
    return FileItem(f);
}

// The names in the order the sort order gives, whatever order they arrive in.
std::vector<std::string> sorted(std::vector<Item> items, FileSortOrder order) {
    std::vector<FileItem> list;
    for (const auto& i : items)
        list.push_back(make(i));
    std::vector<std::string> first;
    // The fixed seed repeats the same shuffles on each run, so a failure can be reproduced.
    std::mt19937 random(7);
    for (int round = 0; round < 4; ++round) {
        std::shuffle(list.begin(), list.end(), random);
        // A stable sort leaves items that compare equal in their arrival order. If the comparison
        // lacked a tie-break, the shuffled rounds would disagree and the check below would catch
        // it.
        std::stable_sort(list.begin(), list.end(), ItemOrder{order});
        std::vector<std::string> names;
        for (const auto& item : list)
            names.push_back(item->path);
        if (round == 0)
            first = names;
        EXPECT_EQ(names, first) << "the order depends on arrival";
    }
    return first;
}

using Paths = std::vector<std::string>;

TEST(FileSortOrder, EveryKeyAndDirection) {
    // The names are picked so that simpler comparisons fail: byte order would put file10 before
    // file2 and Folder B before folder a, while the name order expects the reverse of both.
    const std::vector<Item> mixed{
        {"/d/file10", false, 30, "Text", 3},
        {"/d/file2", false, 10, "Text", 1},
        {"/d/Folder B", true, 0, "", 5},
        {"/d/folder a", true, 0, "", 9},
        {"/d/apple.png", false, 20, "PNG image", 2},
    };
    // Descending reverses the key but not the grouping: with folders first, the folders still
    // lead. Ties fall to the plain path order, which can contradict the name order. By type,
    // file10 and file2 are both Text, and file10 comes first because '1' is below '2'. Folder B
    // comes before folder a on equal sizes because 'F' is 0x46 and 'f' is 0x66.
    struct Case {
        FileSortOrder order;
        Paths expected;
    } cases[] = {
        {{SortKey::name, true, true},
         {"/d/folder a", "/d/Folder B", "/d/apple.png", "/d/file2", "/d/file10"}},
        {{SortKey::name, false, true},
         {"/d/Folder B", "/d/folder a", "/d/file10", "/d/file2", "/d/apple.png"}},
        {{SortKey::name, true, false},
         {"/d/apple.png", "/d/file2", "/d/file10", "/d/folder a", "/d/Folder B"}},
        {{SortKey::size, true, true},
         {"/d/Folder B", "/d/folder a", "/d/file2", "/d/apple.png", "/d/file10"}},
        {{SortKey::size, false, true}, // equal folder sizes: increasing path order
         {"/d/Folder B", "/d/folder a", "/d/file10", "/d/apple.png", "/d/file2"}},
        {{SortKey::size, true, false},
         {"/d/Folder B", "/d/folder a", "/d/file2", "/d/apple.png", "/d/file10"}},
        {{SortKey::type, true, true}, // same kind text: increasing path order, either way
         {"/d/Folder B", "/d/folder a", "/d/apple.png", "/d/file10", "/d/file2"}},
        {{SortKey::type, false, true},
         {"/d/Folder B", "/d/folder a", "/d/file10", "/d/file2", "/d/apple.png"}},
        {{SortKey::modified, true, true},
         {"/d/Folder B", "/d/folder a", "/d/file2", "/d/apple.png", "/d/file10"}},
        {{SortKey::modified, false, false},
         {"/d/folder a", "/d/Folder B", "/d/file10", "/d/apple.png", "/d/file2"}},
        {{SortKey::created, false, true},
         {"/d/folder a", "/d/Folder B", "/d/file10", "/d/apple.png", "/d/file2"}},
        {{SortKey::accessed, true, false},
         {"/d/file2", "/d/apple.png", "/d/file10", "/d/Folder B", "/d/folder a"}},
        {{SortKey::location, true, false},
         {"/d/apple.png", "/d/file2", "/d/file10", "/d/folder a", "/d/Folder B"}},
        {{SortKey::location, false, true},
         {"/d/Folder B", "/d/folder a", "/d/file10", "/d/file2", "/d/apple.png"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sorted(mixed, c.order), c.expected) << json::encode(c.order, false);
}

TEST(FileSortOrder, OwnersGroupsAndPermissions) {
    const std::vector<Item> owners{
        {"/o/a", false, 0, "File", 0, std::nullopt, 502},
        {"/o/b", false, 0, "File", 0, std::nullopt, 4294967294u},
        {"/o/c", false, 0, "File", 0, std::nullopt, 501},
    };
    // With no names the numeric ids decide: 501, 502, 4294967294. Read as a signed 32-bit number
    // the last would be -2, and /o/b would come first.
    EXPECT_EQ(sorted(owners, {SortKey::owner}), (Paths{"/o/c", "/o/a", "/o/b"})); // unsigned
    EXPECT_EQ(sorted(owners, {SortKey::group, false}), (Paths{"/o/b", "/o/a", "/o/c"}));

    // A name on one side: both compare as text, "501" against "alice".
    const std::vector<Item> named{
        {"/o/x", false, 0, "File", 0, "alice", 600},
        {"/o/y", false, 0, "File", 0, std::nullopt, 501},
        {"/o/z", false, 0, "File", 0, "Bob", 1},
    };
    // The texts compared are "501", "alice" and "Bob": digits come before letters, and case does
    // not put Bob ahead. By number the ids 600, 501 and 1 would give z, y, x instead.
    EXPECT_EQ(sorted(named, {SortKey::owner}), (Paths{"/o/y", "/o/x", "/o/z"}));

    const std::vector<Item> modes{{"/m/a", false, 0, "File", 0, std::nullopt, 0, 0755},
                                  {"/m/b", false, 0, "File", 0, std::nullopt, 0, 04755},
                                  {"/m/c", false, 0, "File", 0, std::nullopt, 0, 0600}};
    // As plain numbers the modes are 384 for 0600, 493 for 0755 and 2541 for 04755, which is the
    // order expected.
    EXPECT_EQ(sorted(modes, {SortKey::permissions}), (Paths{"/m/c", "/m/a", "/m/b"}));
}

TEST(FileSortOrder, StrictOrderAndTieBreak) {
    const FileSortOrder byName;
    // Both names are "same", so the name key ties and only the paths can decide.
    const auto a = make({"/x/same"});
    const auto b = make({"/y/same"});
    // An item must not come before itself: std::stable_sort requires a strict weak ordering.
    EXPECT_FALSE(ordered(byName, a, a));
    EXPECT_TRUE(ordered(byName, a, b));
    EXPECT_FALSE(ordered(byName, b, a));
    const FileSortOrder descending{SortKey::name, false, true};
    EXPECT_TRUE(ordered(descending, a, b)); // the tie-break always increases

    // Two names that differ only in normalisation are two files here: still strictly ordered.
    const auto composed = make({"/n/caf\u00e9"});
    const auto decomposed = make({"/n/cafe\u0301"});
    // Exactly one of the two directions must be true; which one is left open. If both were false,
    // the two files would count as equal and their order would depend on arrival.
    EXPECT_NE(ordered(byName, composed, decomposed), ordered(byName, decomposed, composed));
    // The tie-break is the plain (not case-folded) order of the paths.
    const auto upper = make({"/t/B", false, 1, "T"});
    const auto lower = make({"/t/a", false, 1, "T"});
    // 'B' is 0x42 and 'a' is 0x61, so the plain order puts /t/B first, where a case-folded one
    // would start with /t/a.
    EXPECT_TRUE(ordered(FileSortOrder{SortKey::size}, upper, lower));
}

TEST(FileSortOrder, JsonAndKeys) {
    const FileSortOrder order{SortKey::modified, false, true};
    EXPECT_EQ(json::encode(order, false),
              R"({"key":"modified","ascending":false,"foldersFirst":true})");
    EXPECT_EQ(json::decode<FileSortOrder>(json::encode(order)), order);
    // Decoding is strict: the key must match in case, and a missing foldersFirst is an error, not
    // a default.
    for (const char* bad : {R"({"key":"Name","ascending":true,"foldersFirst":true})",
                            R"({"key":"name","ascending":true})"})
        EXPECT_THROW(json::decode<FileSortOrder>(bad), json::JsonError) << bad;
    // The cases that give only a key, such as {SortKey::owner}, lean on these defaults for the
    // direction and the folders.
    EXPECT_EQ(FileSortOrder{}, (FileSortOrder{SortKey::name, true, true}));

    // ASSERT rather than EXPECT, since back() on an empty list is undefined. The count makes a
    // newly added key show up here.
    ASSERT_EQ(SortKeys::allCases().size(), 10u);
    EXPECT_EQ(SortKeys::allCases().back(), SortKey::location);
    EXPECT_EQ(SortKeys::fromRawValue("permissions"), SortKey::permissions);
    EXPECT_FALSE(SortKeys::fromRawValue("Name"));
    EXPECT_EQ(SortKeys::title(SortKey::modified), "Modified");
}

// Items order by the keys they keep exactly as their fields order by the collator, and an edit
// that renames an item keys it anew.
TEST(FileSortOrder, KeyedItemsOrderAsTheirFields) {
    // The names cover runs of digits with and without leading zeros, case, accents in both
    // normalisations, punctuation, other scripts, the empty name and a byte that is not valid
    // UTF-8.
    std::vector<std::string> names{
        "file10",       "file2",     "File2", "caf\u00e9",  "cafe\u0301",
        "Caf\u00e9",    "\u00fcber", "uber",  "Zebra",      "\u0416\u0443\u043a",
        "\u5199\u771f", "a\xff",     "x-1",   "x_1",        "IMG_0001",
        "IMG_1",        "",          ".rc",   "Report (2)", "Report (10)"};
    // Keys longer than the buffer they are first made in.
    std::string accents;
    for (int i = 0; i < 400; ++i)
        accents += "\u00e9";
    // The two longer names differ only after 400 accented letters, or 800 bytes, and the third is
    // the beginning of both. A key cut short would make them tie.
    names.insert(names.end(), {accents + "2", accents + "10", accents});
    // A folder whose paths share a long beginning.
    const std::string deep = "/s/" + std::string(200, 'd') + "/" + accents + "/";
    std::vector<FileItem> items;
    for (std::size_t i = 0; i < names.size(); ++i) {
        FileItemFields f;
        f.name = names[i];
        // Folder, type and directory flag repeat with periods 3, 2 and 5, which share no factor,
        // so each of the 23 items has a combination of its own.
        f.path = "/k/" + std::to_string(i % 3) + "/" + names[i];
        f.type = i % 2 ? "PNG image" : "Plain text";
        f.isDirectory = i % 5 == 0;
        items.push_back(FileItem(std::move(f)));
    }
    for (const auto key : {SortKey::name, SortKey::type, SortKey::location, SortKey::size}) {
        for (const bool ascending : {true, false}) {
            const FileSortOrder order{key, ascending, true};
            // Each pair is compared in both directions, and each item with itself. The left side
            // uses the keys kept in the items, the right side the bare fields. Size is not set
            // above, so that key leaves the decision to the folder flag and the tie-break.
            for (const auto& a : items)
                for (const auto& b : items)
                    EXPECT_EQ(ordered(order, a, b), ordered(order, a.fields(), b.fields()))
                        << a->path << " / " << b->path << " " << json::encode(order, false);
        }
    }

    // Folders first is off because file10, at index 0, is a folder here (0 % 5 == 0) and would
    // otherwise lead whatever the names are.
    const FileSortOrder byName{SortKey::name, true, false};
    auto renamed = items[1]; // "file2", keyed above, shares its fields with items[1]
    // The edit must not write through the shared fields: renamed gets its own, while items[1]
    // still reads file2.
    renamed.edit().name = "file99";
    EXPECT_TRUE(ordered(byName, items[0], renamed));  // file10 before file99 now
    EXPECT_TRUE(ordered(byName, items[1], items[0])); // the original keeps its key
    // Built from the fields and not copied from the item, so it shares nothing. The key is then
    // asked for on purpose: without one already kept, the rename below would have nothing stale to
    // drop.
    auto alone = FileItem(items[0].fields());
    (void)collationKey(alone, CollatedText::name);
    alone.edit().name = "a"; // not shared: the kept key is dropped
    // The old key would give the opposite answer, as file10 sorts after File2.
    EXPECT_TRUE(ordered(byName, alone, items[2]));
    // The folder flag read with the key is dropped with it.
    const FileSortOrder foldersFirst{SortKey::name, true, true};
    // alone took the folder flag of items[0] and items[2] is a plain file, so the flag alone
    // settles this one.
    EXPECT_TRUE(ordered(foldersFirst, alone, items[2]));
    // The flags now change sides. The name "a" still sorts before File2, so only a flag read anew
    // makes the comparison below false.
    alone.edit().isDirectory = false;
    items[2].edit().isDirectory = true;
    EXPECT_FALSE(ordered(foldersFirst, alone, items[2]));
}

// The sort of a listing gives exactly what the plain stable sort with the comparison gives, for
// keys that part only after 8, 16 or more bytes, keys that begin others, equal keys (the same name
// in two normalisations), the same path listed twice, and long keys and long shared beginnings.
TEST(FileSortOrder, SortItemsMatchesTheStableSort) {
    std::vector<std::string> names{"Screenshot 2024-05-13 at 12.34.56.png",
                                   "Screenshot 2024-05-13 at 12.34.5.png",
                                   "Screenshot 2024-05-13 at 12.3.56.png",
                                   "Screenshot 2024-05-1 at 12.34.56.png",
                                   "Report",
                                   "Report ",
                                   "Report v1",
                                   "Report v10",
                                   "report v2",
                                   "R\u00e9port v2",
                                   "IMG_0001.JPG",
                                   "IMG_1.JPG",
                                   "IMG_10.JPG",
                                   "IMG_9.jpg",
                                   "caf\u00e9",
                                   "cafe\u0301",
                                   "Caf\u00e9",
                                   "\u00fcber",
                                   "uber",
                                   "\u5199\u771f",
                                   "a\xff",
                                   "",
                                   ".rc",
                                   "x-1",
                                   "x_1"};
    std::string accents;
    for (int i = 0; i < 300; ++i)
        accents += "\u00e9";
    names.insert(names.end(), {accents + "2", accents + "10", accents});
    // Names over a small alphabet, so that many keys tie for several chunks.
    std::mt19937 random(11);
    for (int i = 0; i < 400; ++i) {
        std::string name;
        // The length, 1 to 24, is drawn once, before the loop starts. The index stays within the
        // five characters of the literal and does not reach its terminator.
        for (std::size_t length = 1 + random() % 24; name.size() < length;)
            name += "aAb1 "[random() % 5];
        names.push_back(name);
    }
    // A folder whose paths share a long beginning.
    const std::string deep = "/s/" + std::string(200, 'd') + "/" + accents + "/";
    std::vector<FileItem> items;
    for (std::size_t i = 0; i < names.size(); ++i) {
        FileItemFields f;
        f.name = names[i];
        // Two of the folders differ only in case. The third is 805 bytes long, so its paths part
        // only far into the text.
        f.path = (i % 3 == 0 ? "/S/" : i % 3 == 1 ? "/s/" : deep) + names[i];
        f.type = i % 4 ? "PNG image" : "Plain text";
        f.isDirectory = i % 7 == 0;
        f.size = std::int64_t(i); // tells apart items of the same path
        items.push_back(FileItem(std::move(f)));
    }
    // These twenty repeat the items 0, 5, ... 95 with everything but the size, so under the other
    // keys each ties with its original and only stability fixes their order. The sizes carry on
    // from names.size(), which keeps each one unique.
    for (std::size_t i = 0; i < 20; ++i) { // the same paths again
        FileItemFields f = items[i * 5].fields();
        f.size = std::int64_t(names.size() + i);
        items.push_back(FileItem(std::move(f)));
    }
    // Paths alone would not show two items of the same path trading places; the size beside them
    // does.
    const auto identities = [](const std::vector<FileItem>& list) {
        std::vector<std::pair<std::string, std::int64_t>> made;
        for (const auto& item : list)
            made.emplace_back(item->path, item->size);
        return made;
    };
    for (const auto key : {SortKey::name, SortKey::type, SortKey::location, SortKey::size}) {
        for (const bool ascending : {true, false}) {
            for (const bool foldersFirst : {true, false}) {
                const FileSortOrder order{key, ascending, foldersFirst};
                // A new arrival order for each combination gives the ties something to preserve.
                // The three lists below are taken from this same arrival, without which their
                // results could not be compared.
                std::shuffle(items.begin(), items.end(), random);
                auto expected = items;
                std::stable_sort(expected.begin(), expected.end(), ItemOrder{order});
                // Fresh items make their keys in the sort; the others reuse theirs.
                std::vector<FileItem> fresh;
                for (const auto& item : items)
                    fresh.push_back(FileItem(item.fields()));
                auto keyed = items;
                sortItems(fresh, order);
                sortItems(keyed, order);
                EXPECT_EQ(identities(fresh), identities(expected)) << json::encode(order, false);
                EXPECT_EQ(identities(keyed), identities(expected)) << json::encode(order, false);
            }
        }
    }
}

TEST(Collation, ListingCacheCollationAgreesWithTheNameSort) {
    const std::string a = "file2", b = "file10", bad = "x\xff";
    // The sign carries the order, as file2 sorts before file10, and it must flip when the sides
    // are swapped. Lengths are passed explicitly for both sides. A name that is not valid UTF-8
    // must still equal itself.
    EXPECT_LT(text::listingCollation(nullptr, int(a.size()), a.data(), int(b.size()), b.data()), 0);
    EXPECT_GT(text::listingCollation(nullptr, int(b.size()), b.data(), int(a.size()), a.data()), 0);
    EXPECT_EQ(
        text::listingCollation(nullptr, int(bad.size()), bad.data(), int(bad.size()), bad.data()),
        0);
}

TEST(Titles, KindsAndStates) {
    // The titles do not simply follow the enumerator names: remove reads "Delete Permanently".
    EXPECT_EQ(title(OperationKind::link), "Creating links");
    EXPECT_EQ(title(OperationKind::remove), "Delete Permanently");
    EXPECT_EQ(title(OperationKind::batchRename), "Renaming items");
    EXPECT_EQ(title(JobState::cancelled), "Cancelled");
    EXPECT_EQ(title(JobState::conflict), "Conflict");
}

TEST(PathHelpers, StemsQuotingAndUrls) {
    // The stem ends before the last dot, so archive.tar.gz loses only .gz. The name stays whole
    // when that dot is its first or last character, when there is no dot, and for folders, where
    // 2024 in photos.2024 is no extension.
    struct Stem {
        std::string name;
        bool isDirectory;
        std::string stem;
    } stems[] = {{"archive.tar.gz", false, "archive.tar"},
                 {".profile", false, ".profile"},
                 {"notes.", false, "notes."},
                 {"README", false, "README"},
                 {"photos.2024", true, "photos.2024"},
                 {"a.b", false, "a"}};
    for (const auto& s : stems)
        EXPECT_EQ(FilenameStem::value(s.name, s.isDirectory), s.stem) << s.name;
    EXPECT_EQ(FilenameStem::value(make({"/x/report.pdf"})), "report");

    // Nothing can be escaped inside single quotes, so the quote is closed, an escaped quote is
    // added and a new one is opened: '/tmp/it' then \' then 's'.
    EXPECT_EQ(ShellQuotedPaths::quote("/tmp/it's"), R"('/tmp/it'\''s')");
    // An empty path still gives a pair of quotes, or the shell would see no argument at all.
    EXPECT_EQ(ShellQuotedPaths::quote(""), "''");
    EXPECT_EQ(ShellQuotedPaths::lines({"/a", "/b c"}), "'/a'\n'/b c'");
    EXPECT_EQ(ShellQuotedPaths::lines({}), "");

    // A directory's address ends in one slash, whether or not the path already had it.
    EXPECT_EQ(fileUrl("/tmp/a b/", true), "file:///tmp/a%20b/");
    EXPECT_EQ(fileUrl("/tmp/dir", true), "file:///tmp/dir/");
    // The accented letter is escaped byte by byte as its UTF-8 form C3 A9. A raw # would begin the
    // fragment and cut the path short.
    EXPECT_EQ(fileUrl("/tmp/caf\u00e9#1", false), "file:///tmp/caf%C3%A9%231");
}

// A name that holds control characters is shown visibly and whole, and cannot turn the text
// after it around; copied shell-quoted, no control byte is pasted raw, and a shell reads the
// quoted text back as the very same bytes.
TEST(ShownNames, ControlsAndDirectionMarksShowVisiblyAndQuotedPathsKeepTheirBytes) {
    // The control characters below 0x20 show as the symbol at U+2400 plus their code: line feed
    // 0x0A gives U+240A, escape 0x1B gives U+241B. Delete has its own symbol, U+2421. The
    // direction override and U+009B become U+FFFD, while ordinary right-to-left letters pass
    // unchanged.
    const std::vector<std::pair<std::string, std::string>> shown{
        {"evil\nnewline.txt", "evil\u240Anewline.txt"},
        {"invoice\u202Efdp.exe", "invoice\uFFFDfdp.exe"},
        {"bell\a\x1b[31m\x7f", "bell\u2407\u241B[31m\u2421"},
        {"c1\u009b2J", "c1\uFFFD2J"},
        {"\u0645\u0644\u0641.txt", "\u0645\u0644\u0641.txt"},
    };
    for (const auto& [name, visible] : shown) {
        EXPECT_EQ(ShownNames::visible(name), visible);
        // U+2066 opens a left-to-right isolate and U+2069 closes it, which keeps the direction of
        // a name from spilling into the sentence around it.
        EXPECT_EQ(Localization::fileArgument(name), "\u2066" + visible + "\u2069");
    }
    // The dollar and the backslash are literal inside plain quotes. Only the line feed moves into
    // a $'\n' piece, after which the plain quotes open again and close at once, leaving the empty
    // pair at the end.
    EXPECT_EQ(ShellQuotedPaths::quote("/a b/$x\\\n"), "'/a b/$x\\'$'\\n'''");
    // bash reads $'…' back; Debian's sh (dash) does not.
    for (const std::string path : {"/t/evil\nnewline.txt", "/t/esc\x1b]0;x\a", "/t/c1\u009b2J",
                                   "/t/it's\ttab", "/t/raw\x9b"}) {
        const std::string quoted = ShellQuotedPaths::quote(path);
        // Where char is signed, bytes from 0x80 up are negative and would count as below 0x20,
        // hence the cast.
        for (const char c : quoted)
            EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << quoted;
        // U+009B is C2 9B in UTF-8. Neither byte trips the check above, so the pair is looked for
        // separately.
        EXPECT_EQ(quoted.find("\xc2\x9b"), std::string::npos) << quoted;
        // printf %s adds no line feed of its own, so the output can be compared byte for byte.
        const std::string script = "printf %s " + quoted;
        // popen hands the line to sh, so the script is quoted a second time to reach bash as one
        // word.
        FILE* shell = ::popen(("bash -c " + ShellQuotedPaths::quote(script)).c_str(), "r");
        ASSERT_NE(shell, nullptr);
        std::string read;
        char buffer[256];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, shell)) > 0;)
            read.append(buffer, got);
        // A status other than 0 means that bash was not found or could not run the script.
        EXPECT_EQ(::pclose(shell), 0);
        EXPECT_EQ(read, path) << quoted;
    }
}

} // namespace
} // namespace ferrowin
