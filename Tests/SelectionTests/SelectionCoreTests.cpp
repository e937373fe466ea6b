// The pure selection projections: duplicate names and jobs, relative paths, the select-by
// queries, menu summaries and the rename selection, all over in-memory listing rows.

#include "Projections/SelectionQueries.hpp"
#include "Projections/SelectionSummary.hpp"
#include "Selection/DuplicateSelection.hpp"
#include "Selection/RelativePathSelection.hpp"
#include "Selection/RenameSelection.hpp"

#include "Codec/Utf8.hpp"
#include "Model/ServiceError.hpp"
#include "SelectionTestRows.hpp"
#include "ServiceErrorMessage.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>

namespace ferrowin {
namespace {

// Checks selection logic that runs on values alone, with rows described by Row and turned into
// listing items by item and file. Most tests walk a table of cases and compare the result, or the
// refusal text, with what is written beside the input. Identities carry much of the meaning: rows
// share folderID as parent unless a test passes otherFolderID or none, and the type inside the
// entry identity can contradict the row's flags on purpose. The menu summary and the rename
// selection are folded item by item, so their tests also look at the state between calls.
constexpr auto otherFolderID = "1:11:16384";

// The type defaults to a regular file; folders and links must pass their own, or the identity will
// disagree with the flags.
std::string fileID(int inode, unsigned type = S_IFREG) {
    return "1:" + std::to_string(inode) + ":" + std::to_string(type);
}

// Cases fill this by position, so reordering the fields would silently change their meaning.
// Fields left out at the end keep their defaults: a row given without an entry has no identity,
// yet still has folderID as its parent.
struct Row {
    std::string path;
    bool folder = false;
    bool link = false;
    std::int64_t size = 1;
    std::optional<std::string> entry;
    std::optional<std::string> parent = folderID;
    bool hidden = false;
};

FileItem item(const Row& row) {
    FileItemFields f;
    f.path = row.path;
    // The name is what follows the last slash, so "/d/b" gives "b".
    f.name = row.path.substr(row.path.rfind('/') + 1);
    f.isDirectory = row.folder;
    f.isSymlink = row.link;
    f.size = row.size;
    f.hidden = row.hidden;
    f.entryIdentity = row.entry;
    f.parentIdentity = row.parent;
    return FileItem(std::move(f));
}

FileItem file(const std::string& path, int inode, std::int64_t size = 1) {
    return item({path, false, false, size, fileID(inode)});
}

// ---- duplicate names and jobs ----

TEST(DuplicateSelection, ProposesNamesKeepingCompoundExtensions) {
    struct Case {
        std::string name;
        bool folder;
        int taken; // "<name> (1..taken)" are taken as well
        std::string expected;
    };
    // Compound extensions are recognised in either letter case and stay behind the number. A
    // leading dot does not start an extension, so .profile gets its number at the end, and a
    // folder's name is never split.
    const std::vector<Case> cases{
        {"backup.tar.gz", false, 0, "backup (1).tar.gz"},
        {"backup.tar.gz", false, 1, "backup (2).tar.gz"},
        {"ARCHIVE.TAR.Z", false, 0, "ARCHIVE (1).TAR.Z"},
        {"x.tar.lzma", false, 0, "x (1).tar.lzma"},
        {"x.tgz", false, 0, "x (1).tgz"},
        {"notes.txt", false, 0, "notes (1).txt"},
        {"README", false, 0, "README (1)"},
        {".profile", false, 0, ".profile (1)"},
        {"photos.tar.gz", true, 0, "photos.tar.gz (1)"},
        {"Projects", true, 2, "Projects (3)"},
    };
    for (const auto& c : cases) {
        // Counts the questions instead of looking at the names. For "Projects" with 2 taken, the
        // first two proposals are reported as taken and the third is free, giving "Projects (3)".
        // With 0 taken the first proposal is accepted.
        std::vector<std::string> asked;
        const auto name =
            DuplicateSelection::proposedName(c.name, c.folder, [&](const std::string& n) {
                // Recorded before the comparison, so the first question already counts as 1.
                asked.push_back(n);
                return static_cast<int>(asked.size()) <= c.taken;
            });
        EXPECT_EQ(name, c.expected) << c.name;
    }
}

TEST(DuplicateSelection, ProposedNamesFitTheNameLimits) {
    std::string euros; // 84 three-byte characters: 252 bytes, 84 units
    for (int i = 0; i < 84; ++i)
        euros += "\xE2\x82\xAC";
    std::string astral; // 63 four-byte characters: 252 bytes, 126 units
    for (int i = 0; i < 63; ++i)
        astral += "\xF0\x9F\x93\x81";
    // No name is taken, so each proposal ends in (1) and the length is the one thing that forces a
    // change.
    const auto never = [](const std::string&) { return false; };
    struct Case {
        std::string name;
        std::string suffix;
    };
    // Each name is 255 bytes long, and " (1)" would make it 259, so the stem has to shrink.
    // Cutting 4 bytes from the 252 bytes of three-byte characters leaves 248, which is 82
    // characters and 2 stray bytes; the cut must therefore fall back to a character boundary.
    const std::vector<Case> cases{
        {std::string(251, 'a') + ".txt", " (1).txt"},       // 255 units and bytes
        {euros + ".gz", " (1).gz"},                         // 255 bytes
        {astral + ".gz", " (1).gz"},                        // 255 bytes, 129 units
        {std::string(248, 'a') + ".tar.gz", " (1).tar.gz"}, // compound extension kept whole
    };
    for (const auto& c : cases) {
        // The starting name has to be valid itself, otherwise the check on the proposal would say
        // nothing about shortening.
        ASSERT_TRUE(ConflictNames::validFilename(c.name));
        const auto proposed = DuplicateSelection::proposedName(c.name, false, never);
        EXPECT_TRUE(ConflictNames::validFilename(proposed)) << proposed;
        EXPECT_TRUE(proposed.ends_with(c.suffix)) << proposed;
        EXPECT_TRUE(text::isValidUtf8(proposed)) << proposed;
    }
}

TEST(DuplicateSelection, BuildsTheCopyJobBoundToTheShownFolder) {
    const std::vector<FileItem> items{file("/d/a", 2), file("/d/b", 3)};
    // The destination's identity is not passed in. The job carries the parent identity that both
    // rows share, which binds it to the folder as it was listed.
    const auto job = DuplicateSelection::job(items, {"/d/a", "/d/b"}, Location::folder("/d"));
    EXPECT_EQ(job.kind, OperationKind::copy);
    EXPECT_EQ(job.destination, "/d");
    EXPECT_EQ(job.duplicateItems, true);
    EXPECT_EQ(job.destinationIdentity, folderID);
    EXPECT_EQ(job.sources, (std::vector<std::string>{"/d/a", "/d/b"}));
    EXPECT_EQ(job.sourceIdentities->at("/d/b"), fileID(3));
}

// Two messages are told apart here: one for a selection that cannot be duplicated at all, the
// other for a destination folder whose identity is not available.
TEST(DuplicateSelection, RefusesSelectionsItCannotDuplicate) {
    const auto refuse = "Open the containing folder and select items to duplicate.";
    const auto notReady =
        "The destination folder details are not ready. Refresh the destination folder before "
        "continuing.";
    // The second item lies in /e under another parent. Selected together with /d/a it is refused
    // as a mixed selection; selected alone against /d it leaves the folder without an identity.
    const std::vector<FileItem> items{file("/d/a", 2),
                                      item({"/e/b", false, false, 1, fileID(3), otherFolderID})};
    EXPECT_EQ(messageOf([&] { DuplicateSelection::job(items, {"/d/a"}, Location::trash()); }),
              refuse);
    EXPECT_EQ(messageOf([&] { DuplicateSelection::job(items, {"/d/a"}, Location::recent()); }),
              refuse);
    EXPECT_EQ(messageOf([&] {
                  DuplicateSelection::job(items, {"/d/a", "/e/b"}, Location::folder("/d"));
              }),
              refuse);
    EXPECT_EQ(messageOf([&] { DuplicateSelection::job(items, {"/e/b"}, Location::folder("/d")); }),
              notReady);
    std::vector<std::string> many;
    IdentityMap entries;
    // These paths all lie in /d and have identities, so their number is what gets them refused.
    for (int i = 0; i < 10'001; ++i) {
        many.push_back("/d/f" + std::to_string(i));
        entries[many.back()] = fileID(100 + i);
    }
    // The loop does not produce path order, since "/d/f10" sorts before "/d/f2", so the list is
    // sorted before the call.
    std::sort(many.begin(), many.end());
    EXPECT_EQ(
        messageOf([&] {
            DuplicateSelection::job(many, Location::folder("/d"), entries, {{"/d", folderID}});
        }),
        refuse);
}

// ---- relative paths ----

TEST(RelativePathSelection, MakesPathsRelativeToTheBaseOrNothing) {
    using Paths = std::optional<std::vector<std::string>>;
    // An expected value of nothing means the whole list is refused, not that single paths are
    // skipped.
    struct Case {
        std::string base;
        std::vector<std::string> selected;
        Paths expected;
    };
    // Dot parts, doubled slashes and trailing slashes are resolved first: "/a/./b//c/" under "/a"
    // gives "b/c", and the base "/a/x/.." counts as "/a". The refused cases hold the base itself,
    // a sibling sharing the prefix ("/ab"), relative input, a path that climbs out with "..", a
    // difference in letter case, or no path at all. One such path voids the good ones beside it.
    const std::vector<Case> cases{
        {"/Users/me/Documents",
         {"/Users/me/Documents/a.txt", "/Users/me/Documents/sub/b.txt"},
         std::vector<std::string>{"a.txt", "sub/b.txt"}},
        {"/a", {"/a/./b//c/"}, std::vector<std::string>{"b/c"}},
        {"/a/x/..", {"/a/b"}, std::vector<std::string>{"b"}},
        {"/", {"/x", "/y/z"}, std::vector<std::string>{"x", "y/z"}},
        {"/a", {"/a/b", "/a"}, std::nullopt},
        {"/a", {"/a/b", "/ab"}, std::nullopt},
        {"/a", {"a/b"}, std::nullopt},
        {"/a", {"/.."}, std::nullopt},
        {"/A", {"/a/b"}, std::nullopt},
        {"/a", {"/a/../b"}, std::nullopt},
        {"/a", {}, std::nullopt},
        {"a", {"/a/b"}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RelativePathSelection::paths(c.base, c.selected), c.expected) << c.base;
}

// ---- queries ----

FileItem detailed(Row row, std::optional<std::string> version = std::nullopt,
                  std::optional<std::string> type = std::nullopt) {
    // The version is set even when absent, while the type is marked as resolved only when one is
    // given, so rows without a type stay unresolved.
    auto result = item(row);
    result.edit().metadataVersion = std::move(version);
    if (type) {
        result.edit().typeIsResolved = true;
        result.edit().typeIdentifier = type;
    }
    return result;
}

// Joins fields with colons, the third being the mode and the seventh the size. With the defaults,
// size 0 gives "1:5:33188:0:0:0:0:1:0:1:0", because a regular file with mode 0644 is 33188 in
// decimal.
std::string version(std::int64_t size, unsigned mode = S_IFREG | 0644, int fields = 11) {
    std::vector<std::string> parts{
        "1", "5", std::to_string(mode), "0", "0", "0", std::to_string(size), "1", "0", "1", "0"};
    // Cuts the last field off for 10 and appends a "0" for 12, giving versions that are well
    // formed except for their length.
    parts.resize(static_cast<std::size_t>(fields), "0");
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i)
        out += (i ? ":" : "") + parts[i];
    return out;
}

// Tests refer to these rows by index, such as 6 for photo.jpg, 9 for x.app and 12 for fake-link,
// so a new row belongs at the end. The fake link has the link flag but the identity of a regular
// file.
ListingRows queryRows() {
    const std::string nfcName = "/d/caf\xC3\xA9.txt";  // café, composed
    const std::string nfdName = "/d/cafe\xCC\x81.TXT"; // café, decomposed
    return ListingRows{
        detailed({"/d/empty", false, false, 0, fileID(2)}, version(0)),
        detailed({"/d/.hidden-empty", false, false, 0, fileID(3), folderID, true}, version(0)),
        detailed({"/d/pending", false, false, 0, fileID(4)}),
        detailed({"/d/wrong-size", false, false, 0, fileID(5)}, version(7)),
        detailed({"/d/ten-fields", false, false, 0, fileID(6)}, version(0, S_IFREG, 10)),
        detailed({"/d/twelve-fields", false, false, 0, fileID(7)}, version(0, S_IFREG, 12)),
        detailed({"/d/photo.jpg", false, false, 5, fileID(8)}, std::nullopt, "public.jpeg"),
        detailed({"/d/scan.JPG", false, false, 5, fileID(9)}, std::nullopt, " public.jpeg "),
        detailed({"/d/blank", false, false, 5, fileID(10)}, std::nullopt, "   "),
        item({"/d/x.app", true, false, 0, fileID(11, S_IFDIR)}),
        item({"/d/sub", true, false, 0, fileID(12, S_IFDIR)}),
        item({"/d/link", false, true, 0, fileID(13, S_IFLNK)}),
        item({"/d/fake-link", false, true, 0, fileID(14)}),
        item({"/d/Notes.TXT", false, false, 3, fileID(15)}),
        item({nfcName, false, false, 3, fileID(16)}),
        item({nfdName, false, false, 3, fileID(17)}),
        item({"/d/no-identity.txt", false, false, 3, std::nullopt}),
    };
}

TEST(SelectionQueries, EveryQueryOverListingRows) {
    using Q = ListingSelectionQuery;
    using K = Q::Kind;
    const auto rows = queryRows();
    const std::string cafeNFC = "/d/caf\xC3\xA9.txt", cafeNFD = "/d/cafe\xCC\x81.TXT";
    // Gathered from the rows without regard to hidden ones, so it also holds /d/.hidden-empty.
    std::set<std::string> all;
    for (const auto& row : rows)
        all.insert(row->path);
    struct Case {
        std::string what;
        Q query;
        bool showHidden;
        std::set<std::string> expected;
    };
    // A size of 0 is not enough for an empty file: the version must exist, have 11 fields and also
    // say 0, which rules out pending, wrong-size, ten-fields and twelve-fields. Links need both
    // the flag and the identity of a link. Extension and kind queries leave out the row without an
    // identity, but name patterns accept it. Types match exactly, spaces included, and a blank one
    // matches nothing. Patterns cover the whole name and ignore case and accents; a decomposed é
    // counts as one character for "?".
    const std::vector<Case> cases{
        {"empty files", Q::of(K::emptyFiles), false, {"/d/empty"}},
        {"empty files, hidden shown", Q::of(K::emptyFiles), true, {"/d/empty", "/d/.hidden-empty"}},
        {"links", Q::of(K::symbolicLinks), false, {"/d/link"}},
        {"folders", Q::of(K::folders), false, {"/d/x.app", "/d/sub"}},
        {"files",
         Q::of(K::files),
         false,
         {"/d/empty", "/d/pending", "/d/wrong-size", "/d/ten-fields", "/d/twelve-fields",
          "/d/photo.jpg", "/d/scan.JPG", "/d/blank", "/d/Notes.TXT", cafeNFC, cafeNFD}},
        {"same extension JPG", Q::sameExtension("JPG"), false, {"/d/photo.jpg", "/d/scan.JPG"}},
        {"same extension empty", Q::sameExtension(""), false, {}},
        {"same extension app", Q::sameExtension("app"), false, {}},
        {"same extension txt", Q::sameExtension("txt"), false, {"/d/Notes.TXT", cafeNFC, cafeNFD}},
        {"same type", Q::sameFileType("public.jpeg"), false, {"/d/photo.jpg"}},
        {"same type as stored", Q::sameFileType(" public.jpeg "), false, {"/d/scan.JPG"}},
        {"same type blank", Q::sameFileType("   "), false, {}},
        {"same type empty", Q::sameFileType(""), false, {}},
        {"names *.txt",
         Q::names("*.txt"),
         false,
         {"/d/Notes.TXT", cafeNFC, cafeNFD, "/d/no-identity.txt"}},
        {"names café NFC", Q::names("caf\xC3\xA9.*"), false, {cafeNFC, cafeNFD}},
        {"names cafe without accent", Q::names("CAFE.?XT"), false, {cafeNFC, cafeNFD}},
        {"names ? is one character", Q::names("caf?.txt"), false, {cafeNFC, cafeNFD}},
        {"names whole name", Q::names("Notes"), false, {}},
        {"names star middle",
         Q::names("*-*"),
         false,
         {"/d/wrong-size", "/d/ten-fields", "/d/twelve-fields", "/d/fake-link",
          "/d/no-identity.txt"}},
        {"inverted everything", Q::inverted(all), true, {}},
        {"inverted some", Q::inverted({"/d/empty"}), false,
         [&] {
             // Hidden rows are not shown in this case, so inverting must not select the hidden
             // file either, although it was not in the given set.
             auto rest = all;
             rest.erase("/d/empty");
             rest.erase("/d/.hidden-empty");
             return rest;
         }()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ListingSelectionEvaluator::paths(c.query, rows, c.showHidden), c.expected)
            << c.what;
    EXPECT_TRUE(ListingSelectionEvaluator::paths(Q::of(K::files), ListingRows{}, true).empty());
    // The full rows offer both kinds of selection. The pair checked next offers neither, since row
    // 1 is hidden and row 12 is a link by its flag alone.
    EXPECT_EQ(ListingSelectionEvaluator::availability(rows, false),
              (ListingSelectionAvailability{true, true}));
    EXPECT_EQ(ListingSelectionEvaluator::availability(ListingRows{rows[1], rows[12]}, false),
              (ListingSelectionAvailability{false, false}));
}

TEST(SelectionQueries, SameKeyFromOneReferenceItem) {
    const auto rows = queryRows();
    const std::vector<FileItem> items(rows.begin(), rows.end());
    // The key is read from the reference item and compared without regard to case, so photo.jpg
    // also finds scan.JPG.
    EXPECT_EQ(SameExtensionSelection::paths(items[6], items, false),
              (std::set<std::string>{"/d/photo.jpg", "/d/scan.JPG"}));
    // A folder has no extension for this purpose, even when its name contains a dot, and so
    // selects nothing.
    EXPECT_EQ(SameExtensionSelection::fileExtension(items[9]), std::nullopt); // x.app folder
    EXPECT_TRUE(SameExtensionSelection::paths(items[9], items, false).empty());
    EXPECT_EQ(SameFileTypeSelection::typeIdentifier(items[8]), std::nullopt); // blank
    // The stored identifier is returned with its spaces. Trimming it would make it equal to the
    // one of photo.jpg, which the next check keeps separate.
    EXPECT_EQ(SameFileTypeSelection::typeIdentifier(items[7]), " public.jpeg ");
    EXPECT_EQ(SameFileTypeSelection::paths(items[6], items, false),
              (std::set<std::string>{"/d/photo.jpg"}));
}

TEST(SelectionQueries, CancellationEndsTheEvaluation) {
    const auto rows = queryRows();
    int asked = 0;
    EXPECT_THROW(ListingSelectionEvaluator::paths(
                     ListingSelectionQuery::of(ListingSelectionQuery::Kind::files), rows, true,
                     [&] {
                         // Throwing on the third question means that the evaluation must ask
                         // repeatedly while it runs, not just once at the start.
                         if (++asked == 3)
                             throw std::runtime_error("cancelled");
                     }),
                 std::runtime_error);
}

// ---- summaries ----

TEST(SelectionSummary, EmptySummary) {
    // The "all" flags start out true, because no item has broken them yet, so they cannot stand
    // for "something is selected". Duplicating does need an item and is refused.
    const SelectionMenuSummary summary(SelectionSummaryContext{"/d", "/d"});
    EXPECT_EQ(summary.count, 0);
    EXPECT_FALSE(summary.representative);
    EXPECT_TRUE(summary.allNavigable && summary.allInFolder && summary.parentPathsValid);
    EXPECT_TRUE(summary.relativePathsValid);
    EXPECT_FALSE(summary.canDuplicate());
    // An empty list is not the same as no list: the list is dropped once the selection is too
    // large, as the limits test shows.
    EXPECT_EQ(summary.applicationPaths, std::vector<std::string>{});
    // Without a base folder no relative path can be formed, even for an empty selection.
    EXPECT_FALSE(SelectionMenuSummary(SelectionSummaryContext{}).relativePathsValid);
}

TEST(SelectionSummary, FoldsItemsOneAtATime) {
    const std::vector<FileItem> items{file("/d/b", 2, 10),
                                      item({"/d/a", true, false, 0, fileID(3, S_IFDIR)}),
                                      file("/d/c", 4, 5)};
    SelectionMenuSummary summary(SelectionSummaryContext{"/d", "/d"});
    summary.include(items[0]);
    // The single item is there after the first include and gone after the next, so it has to be
    // read at the right moment.
    EXPECT_EQ(summary.singleItem(), items[0]);
    EXPECT_FALSE(summary.anyNavigable);
    summary.include(items[1]);
    summary.include(items[2]);
    EXPECT_EQ(summary.count, 3);
    // The representative is /d/a although it was included second; its path is the smallest of the
    // three.
    EXPECT_EQ(summary.representative, items[1]);
    EXPECT_FALSE(summary.singleItem());
    EXPECT_TRUE(summary.anyNavigable);
    EXPECT_FALSE(summary.allNavigable);
    EXPECT_TRUE(summary.allInFolder && summary.relativePathsValid && summary.canDuplicate());
    // The folder adds neither to the count nor to the bytes, which leaves two files with 10 + 5 =
    // 15.
    EXPECT_EQ(summary.size.knownFileCount, 2);
    EXPECT_EQ(summary.size.bytes, 15);
    // Application paths keep the order of inclusion, unlike the representative.
    EXPECT_EQ(summary.applicationPaths, (std::vector<std::string>{"/d/b", "/d/a", "/d/c"}));
    // Counts the bytes of the paths, not of the files: three paths of 4 bytes each.
    EXPECT_EQ(summary.applicationBytes, 12);
}

TEST(SelectionSummary, FolderAndRelativeRules) {
    struct Case {
        SelectionSummaryContext context;
        std::vector<std::string> paths;
        bool allInFolder, relativeValid, parentValid;
    };
    // The first context value is the shown folder and the second the base for relative paths, and
    // each rule fails alone when its value is missing. Being in the folder means being its direct
    // child, so "/x/y" is not in "/", yet it is relative to it. The folder is compared as written,
    // which is why "/a/" does not match the parent "/a".
    const std::vector<Case> cases{
        {{"/", "/"}, {"/x"}, true, true, true},
        {{"/", "/"}, {"/x/y"}, false, true, true},
        {{"/a", "/a"}, {"/a", "/a/b"}, false, false, true},
        {{"/a", "/a"}, {"/a/b", "/a/c/d"}, false, true, true},
        {{"/a/", "/a"}, {"/a/b"}, false, true, true},
        {{std::nullopt, "/a"}, {"/a/b"}, false, true, true},
        {{"/a", std::nullopt}, {"/a/b"}, true, false, true},
        {{"/a", "/a"}, {"rel"}, false, false, false},
    };
    for (const auto& c : cases) {
        // The flags only turn from true to false as items are added, so a new summary is needed
        // for each case.
        SelectionMenuSummary summary(c.context);
        for (const auto& path : c.paths)
            summary.include(file(path, 2));
        EXPECT_EQ(summary.allInFolder, c.allInFolder) << c.paths.back();
        EXPECT_EQ(summary.relativePathsValid, c.relativeValid) << c.paths.back();
        EXPECT_EQ(summary.parentPathsValid, c.parentValid) << c.paths.back();
    }
}

TEST(SelectionSummary, DuplicateAndApplicationLimits) {
    SelectionMenuSummary mixed(SelectionSummaryContext{"/d", "/d"});
    mixed.include(file("/d/a", 2));
    // Its path says /d but its parent identity is another folder's. One folder path cannot stand
    // for two identities, so the bindings become invalid.
    mixed.include(item({"/d/b", false, false, 1, fileID(3), otherFolderID}));
    EXPECT_FALSE(mixed.bindingsValid);
    EXPECT_FALSE(mixed.canDuplicate());

    SelectionMenuSummary missing(SelectionSummaryContext{"/d", "/d"});
    // An item without an entry identity cannot be bound to a job, so duplicating is refused.
    missing.include(item({"/d/a", false, false, 1, std::nullopt}));
    EXPECT_FALSE(missing.canDuplicate());

    SelectionMenuSummary many(SelectionSummaryContext{"/d", "/d"});
    for (int i = 0; i < 10'001; ++i) {
        many.include(file("/d/f" + std::to_string(i), 100 + i));
        // Index 511 is the 512th include; the list is still complete at this point and is dropped
        // later in the loop.
        if (i == 511) {
            EXPECT_EQ(many.applicationPaths->size(), 512u);
        }
    }
    EXPECT_FALSE(many.applicationPaths);
    EXPECT_FALSE(many.canDuplicate());

    SelectionMenuSummary longPath(SelectionSummaryContext{"/d", "/d"});
    // The path is 3 + 4,094 = 4,097 bytes long, and this one item is enough to drop the list.
    longPath.include(file("/d/" + std::string(4'094, 'x'), 2));
    EXPECT_FALSE(longPath.applicationPaths);
}

TEST(SelectionSummary, SizesCountKnownFilesAndSaturate) {
    SelectedFileSizeSummary size;
    // The absent item, the negative size and the file without an identity count as unknown. The
    // folder and the link are not counted as unknown or known, so the total is 3 and not 5.
    size.include(std::nullopt);
    size.include(file("/d/neg", 2, -1));
    size.include(item({"/d/noid", false, false, 5, std::nullopt}));
    size.include(item({"/d/dir", true, false, 5, fileID(3, S_IFDIR)}));
    size.include(item({"/d/ln", false, true, 5, fileID(4, S_IFLNK)}));
    EXPECT_EQ(size.unknownCount, 3);
    EXPECT_EQ(size.knownFileCount, 0);
    // Unknown files alone already count as size information; a summary that has seen nothing has
    // none, as the last check shows.
    EXPECT_TRUE(size.hasSizeInformation());
    // One below the maximum, so adding 2 would overflow. The sum stops at the maximum and stays
    // there when 1 more byte is added, while the number of known files still rises to 3.
    size.include(file("/d/big", 5, std::numeric_limits<std::int64_t>::max() - 1));
    size.include(file("/d/more", 6, 2));
    size.include(file("/d/one", 7, 1));
    EXPECT_EQ(size.bytes, std::numeric_limits<std::int64_t>::max());
    EXPECT_TRUE(size.overflowed && size.isLowerBound());
    EXPECT_EQ(size.knownFileCount, 3);

    const std::map<std::string, FileItem> known{{"/a", file("/a", 2, 4)}};
    // Builds the summary from paths and a lookup. "/a" is found with 4 bytes; "/b" is not found
    // and counts as unknown instead of failing.
    const SelectedFileSizeSummary looked(
        {"/a", "/b"}, [&](const std::string& p) -> std::optional<FileItem> {
            const auto found = known.find(p);
            return found == known.end() ? std::nullopt : std::optional<FileItem>(found->second);
        });
    EXPECT_EQ(looked.bytes, 4);
    EXPECT_EQ(looked.unknownCount, 1);
    EXPECT_FALSE(SelectedFileSizeSummary().hasSizeInformation());
}

// ---- rename selection ----

RenameSelectionItem renameItem(std::string path, std::string name, double modified) {
    RenameSelectionItem item;
    item.path = std::move(path);
    item.name = std::move(name);
    item.modified = modified;
    return item;
}

TEST(RenameSelection, OrdersThePreview) {
    const std::vector<RenameSelectionItem> items{renameItem("/d/1", "File 10", 3),
                                                 renameItem("/d/2", "File 9", 1),
                                                 renameItem("/d/3", "file 1", 3)};
    using P = std::vector<std::string>;
    // Values outside 1 to 4 leave the items in the order they were given.
    for (const auto order : {0, 5, -1})
        EXPECT_EQ(RenameSelectionOrdering::paths(items, order), (P{"/d/1", "/d/2", "/d/3"}));
    // Numbers in names compare by value and case is ignored: file 1, File 9, File 10. Order 2 is
    // the reverse, which here happens to equal the input order.
    EXPECT_EQ(RenameSelectionOrdering::paths(items, 1), (P{"/d/3", "/d/2", "/d/1"}));
    EXPECT_EQ(RenameSelectionOrdering::paths(items, 2), (P{"/d/1", "/d/2", "/d/3"}));
    // Items 1 and 3 have the same time and stay in the order given, also when order 4 puts the
    // newest first. Breaking the tie by name would put "file 1" ahead of "File 10".
    EXPECT_EQ(RenameSelectionOrdering::paths(items, 3), (P{"/d/2", "/d/1", "/d/3"}));
    EXPECT_EQ(RenameSelectionOrdering::paths(items, 4), (P{"/d/1", "/d/3", "/d/2"}));
    // What the callback throws must reach the caller, so a long sort can be abandoned.
    EXPECT_THROW(RenameSelectionOrdering::paths(items, 1, [] { throw std::runtime_error("stop"); }),
                 std::runtime_error);
}

TEST(RenameSelection, BindsEachItemAndItsOwnFolder) {
    RenameSelectionBuilder builder;
    builder.include(file("/d/a", 2));
    // Holds while one item has been included; the second include clears it.
    EXPECT_TRUE(builder.single);
    builder.include(item({"/e/b", false, false, 1, fileID(3), otherFolderID}));
    EXPECT_FALSE(builder.single);
    // Parent identities are keyed by the item's own path, so items from different folders can be
    // renamed together, each bound to its own folder.
    const ListingRenameSelection selection(builder.items);
    EXPECT_EQ(selection.parentIdentities,
              (IdentityMap{{"/d/a", folderID}, {"/e/b", otherFolderID}}));
    EXPECT_EQ(selection.sourceIdentities.at("/e/b"), fileID(3));
    EXPECT_EQ(selection.paths, (std::set<std::string>{"/d/a", "/e/b"}));

    RenameSelectionBuilder orphan;
    // The builder takes an item without a parent identity; the error is raised when the selection
    // is constructed from its items.
    orphan.include(item({"/d/a", false, false, 1, fileID(2), std::nullopt}));
    EXPECT_FALSE(messageOf([&] { ListingRenameSelection{orphan.items}; }).empty());
}

} // namespace
} // namespace ferrowin
