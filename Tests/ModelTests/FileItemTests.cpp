/*
 * Pins the JSON form, the sharing of fields and the derived properties of FileItem, plus the value
 * names and identity strings used around it. Two JSON texts, one with the required members only
 * and one with optional members as well, serve both as input and as expected output, so a changed
 * order, name or number form shows up as a difference in text. Items come from these texts or from
 * basicFile and are then altered through edit(). The identity test also asks the running system
 * about its root folder.
 */
#include "Model/FileItem.hpp"
#include "Model/Identity.hpp"
#include "Model/ViewMode.hpp"
#include "RecordTesting.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/sysmacros.h>

#include <unordered_set>

namespace ferrowin {
namespace {

using namespace testing;

// Must stay equal to what basicFile("/home/u/.profile") encodes to. The times end in .5, .25 and
// .75, which a double holds exactly, so the comparison does not hang on rounding. 420 is the
// decimal form of octal 0644.
constexpr const char* basicRequired =
    R"({"path":"/home/u/.profile","name":".profile","isDirectory":false,"isSymlink":false,)"
    R"("hidden":true,"size":12,"modified":1700000000.5,"created":1600000000.25,)"
    R"("accessed":1700000100.75,"owner":1000,"group":100,"permissions":420,"type":"File"})";

// The values sit at edges where that helps: owner 4294967295 is the greatest unsigned 32-bit
// number, and permissions 1517 is octal 2755, so a bit above the usual nine has to survive. The
// trailing 16384 of the identities is the file type of a directory.
constexpr const char* everyField =
    R"({"path":"/a/Photos.app","name":"Photos.app","isDirectory":true,"isSymlink":false,)"
    R"("isPackage":true,"hidden":false,"size":4096,"modified":1.5,"created":2.5,"accessed":3.5,)"
    R"("owner":4294967295,"group":0,"ownerName":"u","groupName":"g","permissions":1517,)"
    R"("filesystemDevice":66306,"folderDevice":66306,"folderIdentity":"66306:12:16384",)"
    R"("parentIdentity":"66306:2:16384","canDelete":true,"thumbnailLocation":"external",)"
    R"("thumbnailEligible":false,"thumbnailSize":7,"thumbnailVersion":"t","metadataComplete":true,)"
    R"("metadataVersion":"m","entryIdentity":"66306:12:16384","typeIsResolved":true,)"
    R"("typeIdentifier":"inode/directory","type":"Application"})";

// Only the path varies; size, times, owner, group and mode repeat the numbers in basicRequired. No
// name is passed, so make() has to derive it from the path.
FileItem basicFile(std::string path) {
    return FileItem::make(std::move(path), false, false, false, 12, 1700000000.5, 1600000000.25,
                          1700000100.75, 1000, 100, 0644, "File");
}

TEST(FileItem, BasicItemTakesItsNameAndHiddenFlagFromThePath) {
    const auto item = basicFile("/home/u/.profile");
    EXPECT_EQ(item->name, ".profile");
    EXPECT_TRUE(item->hidden);
    EXPECT_EQ(item.id(), "/home/u/.profile");
    // Optional fields that were not set are left out of the text, not written as null.
    EXPECT_EQ(jsonOf(item), basicRequired);
    EXPECT_FALSE(basicFile("/home/u/notes")->hidden);
}

TEST(FileItem, EveryFieldIsWrittenInOrderAndReadBack) {
    const auto item = fromJson<FileItem>(everyField);
    EXPECT_EQ(jsonOf(item), everyField);
    EXPECT_EQ(roundTrip(item), item);
    // Covers the unset optional fields: members absent from the text must come back unset for the
    // items to be equal.
    EXPECT_EQ(roundTrip(basicFile("/x")), basicFile("/x"));
}

TEST(FileItem, DecodingRequiresTheThirteenFieldsAndChecksWidths) {
    const std::string base = basicRequired;
    // Changes the first occurrence of a fragment. A fragment that is not in the base text makes
    // find return npos and replace throw, so a mistyped case fails instead of testing the
    // unchanged text.
    const auto replaced = [&](const std::string& from, const std::string& to) {
        auto text = base;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    struct Case {
        std::string text;
        bool decodes;
    };
    // The numbers lie on both sides of the field widths: 4294967296 is one more than 32 bits hold,
    // 65536 is one more than 16 bits hold, and 65535 just fits. A number does not pass for a
    // boolean, null in an optional member is accepted, value names are matched by exact case, and
    // unknown members are skipped.
    const std::vector<Case> cases{
        {base, true},
        {replaced(R"(,"type":"File")", ""), false},
        {replaced(R"("path":"/home/u/.profile",)", ""), false},
        {replaced(R"("hidden":true)", R"("hidden":1)"), false},
        {replaced(R"("owner":1000)", R"("owner":4294967296)"), false},
        {replaced(R"("permissions":420)", R"("permissions":65536)"), false},
        {replaced(R"("permissions":420)", R"("permissions":65535)"), true},
        {replaced(R"("size":12)", R"("size":12,"isPackage":null)"), true},
        {replaced(R"("size":12)", R"("size":12,"thumbnailLocation":"Network")"), false},
        {replaced(R"("size":12)", R"("size":12,"somethingNew":{})"), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeOutcome<FileItem>(c.text), c.decodes ? "accepted" : "JsonError") << c.text;
    // Index 7 is the row with "isPackage":null, so rows must not be inserted before it without
    // changing this number. The null reads as unset and is gone when the item is written again.
    const auto withNull = fromJson<FileItem>(cases[7].text);
    EXPECT_FALSE(withNull->isPackage);
    EXPECT_EQ(jsonOf(withNull), base);
}

TEST(FileItem, CopiesShareTheirFieldsUntilOneIsWritten) {
    const auto first = fromJson<FileItem>(everyField);
    auto second = first;
    EXPECT_EQ(&first.fields(), &second.fields());
    // edit() has to give this item its own fields before handing them out for writing, or the
    // change to 1 would also show in the first item.
    second.edit().size = 1;
    EXPECT_NE(&first.fields(), &second.fields());
    EXPECT_EQ(first->size, 4096);
    EXPECT_EQ(second->size, 1);
    EXPECT_NE(first, second);
    // A sole owner writes in place.
    const auto* before = &second.fields();
    second.edit().size = 2;
    EXPECT_EQ(&second.fields(), before);
}

TEST(FileItem, EqualItemsHashAlike) {
    const auto a = fromJson<FileItem>(everyField);
    const auto b = fromJson<FileItem>(everyField);
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<FileItem>{}(a), std::hash<FileItem>{}(b));
    // The two equal items were decoded separately, so they collapse into one entry only if hash
    // and equality both go by content; with "/x" that leaves 2.
    std::unordered_set<FileItem> set{a, b, basicFile("/x")};
    EXPECT_EQ(set.size(), 2u);
}

TEST(FileItem, NavigationAndSymbols) {
    struct Case {
        const char* path;
        bool isDirectory, isSymlink;
        std::optional<bool> isPackage;
        const char* symbol;
        bool navigable;
    };
    // The order of the checks shows in the rows: a link to a folder gets the folder symbol, not
    // the link symbol, and a package is not navigable although it is a directory. Extensions match
    // in either case, and ".png" counts as a name without an extension, hence the plain "doc".
    const std::vector<Case> cases{
        {"/a/Folder", true, false, std::nullopt, "folder.fill", true},
        {"/a/Tool.app", true, false, true, "app.fill", false},
        {"/a/link-to-folder", true, true, false, "folder.fill", true},
        {"/a/link", false, true, std::nullopt, "link", false},
        {"/a/Archive.TAR", false, false, false, "doc.zipper", false},
        {"/a/main.js", false, false, false, "chevron.left.forwardslash.chevron.right", false},
        {"/a/photo.HEIC", false, false, false, "photo", false},
        {"/a/clip.mkv", false, false, false, "film", false},
        {"/a/song.flac", false, false, false, "music.note", false},
        {"/a/paper.pdf", false, false, false, "doc.richtext", false},
        {"/a/README", false, false, false, "doc", false},
        {"/a/.png", false, false, false, "doc", false},
    };
    for (const auto& c : cases) {
        // The item keeps the type "File" in each row, so the expected results have to come from
        // the flags and the path.
        auto item = basicFile(c.path);
        item.edit().isDirectory = c.isDirectory;
        item.edit().isSymlink = c.isSymlink;
        item.edit().isPackage = c.isPackage;
        EXPECT_EQ(item.symbol(), c.symbol) << c.path;
        EXPECT_EQ(item.isNavigable(), c.navigable) << c.path;
    }
}

TEST(ViewModeAndThumbnailLocation, RawValuesAreExact) {
    EXPECT_EQ(json::valueNamed<ViewMode>("list"), ViewMode::list);
    // An unknown name gives an empty result here, whereas decoding one from JSON, as two lines
    // below, is an error.
    EXPECT_FALSE(json::valueNamed<ViewMode>("Grid"));
    EXPECT_EQ(jsonOf(ThumbnailLocation::network), "\"network\"");
    EXPECT_EQ(decodeOutcome<ThumbnailLocation>("\"Network\""), "JsonError");
    EXPECT_EQ(fromJson<ThumbnailLocation>("\"local\""), ThumbnailLocation::local);
}

TEST(Identity, StringsUseTheFullDeviceNumber) {
    const std::uint64_t device = makedev(0x12345, 0x678901); // beyond 32 bits
    EXPECT_EQ(deviceText(device), std::to_string(device));
    EXPECT_GT(device, 0xFFFFFFFFull);
    EXPECT_EQ(identityString(device, 42), std::to_string(device) + ":42");
    // Only the file type bits of the mode enter the string: S_IFREG | 0644 gives 32768, without
    // the 420 of the permissions. A changed permission therefore keeps the identity.
    EXPECT_EQ(entryIdentityString(device, 42, S_IFREG | 0644),
              std::to_string(device) + ":42:32768");
    // The greatest 64-bit inode number must be printed unsigned; the folder form adds the
    // directory type 16384 by itself.
    EXPECT_EQ(folderIdentityString(7, 18446744073709551615ull), "7:18446744073709551615:16384");

    // stat reports the device as one number and statx as separate major and minor parts. Both
    // routes must produce the same text, or an identity taken by one call would not match one
    // taken by the other.
    struct stat byStat {};
    ASSERT_EQ(stat("/", &byStat), 0);
    struct statx byStatx {};
    ASSERT_EQ(statx(AT_FDCWD, "/", 0, STATX_BASIC_STATS, &byStatx), 0);
    EXPECT_EQ(entryIdentityString(byStat), entryIdentityString(byStatx));
    EXPECT_EQ(identityString(byStat), identityString(byStatx));
    EXPECT_TRUE(entryIdentityString(byStat).ends_with(":16384"));
}

} // namespace
} // namespace ferrowin
