/*
 * Checks the items that fileItem builds from real files, folders, links and a second volume, in
 * its full and its basic mode. Each test creates entries in the fixture's temporary folder, reads
 * them through the fixture and compares the fields with values worked out here from statx. The
 * status is taken before the item is read, because reading can itself move an access time. The
 * fixture's IdentityNames object is shared by the reads of one test, so a later read may be
 * answered from what an earlier one stored. Cases that need root skip themselves.
 */
#include "FerrowinWorker/FileItems.hpp"
#include "Model/ServiceError.hpp"
#include "Model/SourceFiles.hpp"
#include "Protocol/Wire.hpp"
#include "TestFolders.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>

namespace ferrowin {
namespace {

using testing::makeFolder;
using testing::TemporaryFolder;
using testing::TmpfsMount;
using testing::writeFile;

// By default a link is described itself, not what it points to; follow asks for the target. A
// failed call is recorded as a test failure but does not stop the test: the caller then gets the
// zeroed struct.
struct statx statusOf(const std::string& path, bool follow = false) {
    struct statx status {};
    EXPECT_EQ(::statx(AT_FDCWD, path.c_str(), follow ? 0 : AT_SYMLINK_NOFOLLOW,
                      STATX_BASIC_STATS | STATX_BTIME, &status),
              0)
        << path;
    return status;
}

// statx reports the device as two numbers; makedev joins them into the single one that items
// carry, so 8 and 1 become "2049".
std::string device(const struct statx& s) {
    return std::to_string(makedev(s.stx_dev_major, s.stx_dev_minor));
}
// Joins device, inode and file type in decimal: inode 12 on device 2049 gives "2049:12:16384" for
// a folder, as 16384 is S_IFDIR.
std::string identity(const struct statx& s, unsigned type) {
    return device(s) + ":" + std::to_string(s.stx_ino) + ":" + std::to_string(type);
}
std::int64_t deviceValue(const struct statx& s) {
    return std::int64_t(makedev(s.stx_dev_major, s.stx_dev_minor));
}

// The fields every item takes from the entry's own status, in both modes, compared with the
// status the item was built from: a later one can differ (following a link moves its access
// time).
void expectEntryFields(const FileItem& item, const std::string& path, const struct statx& s) {
    EXPECT_EQ(item->path, path);
    // The name is what follows the last slash: "/a/b.png" gives "b.png".
    EXPECT_EQ(item->name, path.substr(path.rfind('/') + 1));
    EXPECT_EQ(item->isSymlink, S_ISLNK(s.stx_mode));
    EXPECT_EQ(item->size, std::int64_t(s.stx_size));
    // Times are compared as whole seconds, so an item that carried the nanoseconds as a fraction
    // would fail here.
    EXPECT_EQ(item->modified, double(s.stx_mtime.tv_sec));
    EXPECT_EQ(item->accessed, double(s.stx_atime.tv_sec));
    // Not every filesystem records a creation time. The mask tells whether the field was filled
    // in; if not, the item must say 0.
    EXPECT_EQ(item->created, (s.stx_mask & STATX_BTIME) ? double(s.stx_btime.tv_sec) : 0.0);
    EXPECT_EQ(item->owner, s.stx_uid);
    EXPECT_EQ(item->group, s.stx_gid);
    // The mask drops the file type but keeps the setuid, setgid and sticky bits along with the
    // nine access bits.
    EXPECT_EQ(item->permissions, s.stx_mode & 07777);
    EXPECT_EQ(item->filesystemDevice, deviceValue(s));
    EXPECT_EQ(item->entryIdentity, identity(s, s.stx_mode & S_IFMT));
    EXPECT_EQ(item->metadataVersion, metadataVersion(s));
}

// Googletest builds a new fixture for each test, so neither the folder nor the cached names carry
// over to the next one.
class FileItems : public ::testing::Test {
protected:
    FileItem read(const std::string& path, bool basic = false,
                  std::optional<std::string> parent = std::nullopt) {
        return fileItem(path, names, basic, parent);
    }
    // The item with the entry's own status as it was just before the item was read.
    std::pair<FileItem, struct statx> readEntry(const std::string& path, bool basic = false,
                                                std::optional<std::string> parent = {}) {
        // This must stay a statement of its own ahead of the read, so that the status shows the
        // entry before fileItem touched it.
        const auto before = statusOf(path);
        return {read(path, basic, std::move(parent)), before};
    }
    // 16384 is S_IFDIR in decimal: the type part of a folder's identity.
    std::string folderIdentity() const { return identity(statusOf(folder.path()), 16384); }

    TemporaryFolder folder;
    IdentityNames names;
};

TEST_F(FileItems, ARegularImageFileInFullMode) {
    // Ten bytes, which thumbnailSize must repeat below. They are plain digits, so the PNG type can
    // only come from the name.
    writeFile(folder / "photo.png", "0123456789");
    ::chmod((folder / "photo.png").c_str(), 0640);
    const auto [item, before] = readEntry(folder / "photo.png");
    expectEntryFields(item, folder / "photo.png", before);
    EXPECT_FALSE(item->isDirectory);
    EXPECT_EQ(item->isPackage, false);
    EXPECT_FALSE(item->hidden);
    EXPECT_EQ(item->permissions, 0640);
    // The account and group the test runs as own what it writes.
    EXPECT_EQ(item->ownerName, ::getpwuid(::geteuid())->pw_name);
    EXPECT_EQ(item->groupName, ::getgrgid(::getegid())->gr_name);
    // Only folders carry these two; for a file they must be absent.
    EXPECT_FALSE(item->folderDevice);
    EXPECT_FALSE(item->folderIdentity);
    EXPECT_EQ(item->parentIdentity, folderIdentity());
    // The field is optional: comparing it with true demands that it is present and true, while
    // EXPECT_TRUE would accept a present false.
    EXPECT_EQ(item->canDelete, true);
    EXPECT_TRUE(item->thumbnailLocation);
    EXPECT_EQ(item->thumbnailEligible, true);
    EXPECT_EQ(item->thumbnailSize, 10);
    // For an entry that is no link the thumbnail version is simply its metadata version; a link
    // gets a longer one, which names its target.
    EXPECT_EQ(item->thumbnailVersion, item->metadataVersion);
    EXPECT_EQ(item->metadataComplete, true);
    EXPECT_EQ(item->typeIsResolved, true);
    EXPECT_EQ(item->typeIdentifier, "image/png");
    EXPECT_EQ(item->type, "PNG image");
}

TEST_F(FileItems, AFolderInFullAndBasicMode) {
    makeFolder(folder / "docs");
    // One status serves both rounds, since device and inode stay the same however often the folder
    // is read.
    const auto s = statusOf(folder / "docs");
    for (const bool basic : {false, true}) {
        const auto [item, before] = readEntry(folder / "docs", basic);
        expectEntryFields(item, folder / "docs", before);
        EXPECT_TRUE(item->isDirectory);
        EXPECT_EQ(item->isPackage, false);
        EXPECT_EQ(item->type, "Folder");
        EXPECT_EQ(item->folderDevice, deviceValue(s));
        EXPECT_EQ(item->folderIdentity, identity(s, 16384));
        EXPECT_EQ(item->parentIdentity, folderIdentity());
        // A folder's type is settled by its status alone, so even the basic mode calls it
        // resolved, unlike that of a file.
        EXPECT_EQ(item->typeIsResolved, true);
        EXPECT_FALSE(item->typeIdentifier);
        EXPECT_EQ(item->metadataComplete, !basic);
        EXPECT_EQ(item->canDelete.has_value(), !basic);
        EXPECT_EQ(item->ownerName.has_value(), !basic);
        // Three states are told apart: the full mode knows that a folder gets no thumbnail and
        // says false, the basic mode has not looked and leaves the field empty.
        EXPECT_EQ(item->thumbnailEligible, basic ? std::nullopt : std::optional(false));
        EXPECT_FALSE(item->thumbnailSize);
        EXPECT_FALSE(item->thumbnailVersion);
    }
}

TEST_F(FileItems, TheBasicModeTakesTheGivenParentAndReadsNothingElse) {
    writeFile(folder / "song.mp3", "x");
    // The parent identity is made up and matches no real folder, so getting it back shows that it
    // was taken as given and not looked up.
    const auto [item, before] = readEntry(folder / "song.mp3", true, "1:2:16384");
    expectEntryFields(item, folder / "song.mp3", before);
    EXPECT_EQ(item->parentIdentity, "1:2:16384");
    // "File" stands in for the type here: the extension is not consulted, and typeIsResolved says
    // so.
    EXPECT_EQ(item->type, "File");
    EXPECT_EQ(item->typeIsResolved, false);
    EXPECT_EQ(item->metadataComplete, false);
    for (const bool absent :
         {item->ownerName.has_value(), item->groupName.has_value(), item->canDelete.has_value(),
          item->thumbnailLocation.has_value(), item->thumbnailEligible.has_value(),
          item->typeIdentifier.has_value()})
        EXPECT_FALSE(absent);
    // Without a given parent the basic mode still looks the parent up.
    EXPECT_EQ(read(folder / "song.mp3", true)->parentIdentity, folderIdentity());
}

// An empty image has no picture to draw: a folder of empty files needs no thumbnail helper.
TEST_F(FileItems, AnEmptyImageGetsNoThumbnail) {
    writeFile(folder / "empty.png", "");
    const auto [item, before] = readEntry(folder / "empty.png");
    EXPECT_EQ(item->type, "PNG image");
    EXPECT_EQ(item->thumbnailEligible, false);
    EXPECT_FALSE(item->thumbnailVersion);
}

TEST_F(FileItems, ALinkToAnImageIsTypedAndVersionedByItsTarget) {
    writeFile(folder / "target.png", "0123456789abc");
    // The link text is relative, so the system resolves it from the folder that holds the link.
    ASSERT_EQ(::symlink("target.png", (folder / "link").c_str()), 0);
    const auto [item, before] = readEntry(folder / "link");
    expectEntryFields(item, folder / "link", before);
    EXPECT_TRUE(item->isSymlink);
    EXPECT_FALSE(item->isDirectory);
    EXPECT_EQ(item->size, std::int64_t(std::strlen("target.png"))); // the link's own size
    EXPECT_EQ(item->type, "PNG image");
    EXPECT_FALSE(item->typeIdentifier); // links have none
    EXPECT_EQ(item->thumbnailEligible, true);
    // The thirteen bytes of the target, not the ten of the link text.
    EXPECT_EQ(item->thumbnailSize, 13);
    const std::string target = folder / "target.png";
    // The version joins the link's own version, "=>", the length of the target path, the path and
    // the target's version. A target "/t/target.png" gives "=>13:/t/target.png:" in the middle. A
    // change to either the link or its target therefore gives a new version, and the length shows
    // where the path ends even if it contains a colon.
    EXPECT_EQ(item->thumbnailVersion, metadataVersion(before) + "=>" +
                                          std::to_string(target.size()) + ":" + target + ":" +
                                          metadataVersion(statusOf(target)));
}

TEST_F(FileItems, ALinkToATargetWhoseNameIsNotUtf8HasNoThumbnail) {
    // The byte 0xff occurs in no valid UTF-8 text. The link's own name is plain, so only the
    // target path is affected.
    writeFile(folder / "bad\xff.png", "x");
    ASSERT_EQ(::symlink("bad\xff.png", (folder / "pic.png").c_str()), 0);
    const auto item = read(folder / "pic.png");
    EXPECT_EQ(item->thumbnailEligible, false);
    EXPECT_FALSE(item->thumbnailVersion);
    // A thumbnail version would have carried the target path into the frame; without it the item
    // must still encode.
    EXPECT_NO_THROW(Wire::encode(item, Wire::maxFrame));
}

TEST_F(FileItems, ALinkToAFolderIsAFolderOnlyInFullMode) {
    makeFolder(folder / "real");
    ASSERT_EQ(::symlink("real", (folder / "alias").c_str()), 0);
    const auto full = read(folder / "alias");
    EXPECT_TRUE(full->isSymlink);
    EXPECT_TRUE(full->isDirectory);
    EXPECT_EQ(full->type, "Folder");
    // folderIdentity follows the link to the real folder, while entryIdentity stays with the link
    // itself; 40960 is S_IFLNK in decimal.
    EXPECT_EQ(full->folderIdentity, identity(statusOf(folder / "real"), 16384));
    EXPECT_EQ(full->entryIdentity, identity(statusOf(folder / "alias"), 40960));

    // The basic mode does not follow the link, so it cannot know that a folder lies behind it.
    const auto basic = read(folder / "alias", true);
    EXPECT_FALSE(basic->isDirectory);
    EXPECT_EQ(basic->type, "File");
    EXPECT_FALSE(basic->folderIdentity);
}

TEST_F(FileItems, ADanglingLinkIsTypedByItsOwnName) {
    // The target is never created. Reading the link must still succeed, with the facts that need a
    // target either false or absent.
    ASSERT_EQ(::symlink("missing.txt", (folder / "notes.txt").c_str()), 0);
    const auto item = read(folder / "notes.txt");
    EXPECT_TRUE(item->isSymlink);
    EXPECT_FALSE(item->isDirectory);
    EXPECT_EQ(item->thumbnailEligible, false);
    EXPECT_FALSE(item->thumbnailLocation);
    EXPECT_EQ(item->type, "plain text document");
}

TEST_F(FileItems, PackagesHiddenNamesAndUnknownAccounts) {
    makeFolder(folder / "Tool.app");
    makeFolder(folder / "Pictures.photoslibrary");
    // A regular file with a package's extension: the name alone must not make a package, the entry
    // has to be a folder too.
    writeFile(folder / "plain.app");
    writeFile(folder / ".profile");
    const auto app = read(folder / "Tool.app");
    EXPECT_EQ(app->isPackage, true);
    EXPECT_EQ(app->type, "Application");
    EXPECT_FALSE(app.isNavigable());
    EXPECT_EQ(read(folder / "Pictures.photoslibrary")->type, "Package");
    EXPECT_EQ(read(folder / "Tool.app", true)->type, "Application");
    EXPECT_EQ(read(folder / "plain.app")->isPackage, false);

    const auto hidden = read(folder / ".profile");
    EXPECT_TRUE(hidden->hidden);
    EXPECT_EQ(hidden->type, "File"); // a leading dot is no extension

    // The skip stands after the checks that any account can run, so these are made without root as
    // well.
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to an account that does not exist needs root";
    writeFile(folder / "orphan");
    ASSERT_EQ(::chown((folder / "orphan").c_str(), 3999999999u, 3999999998u), 0);
    const auto orphan = read(folder / "orphan");
    // With no account or group behind the number, the number itself in decimal serves as the name.
    EXPECT_EQ(orphan->ownerName, "3999999999");
    EXPECT_EQ(orphan->groupName, "3999999998");
}

// Past their limits the caches answer without storing: the answers stay right.
TEST_F(FileItems, TypesAndParentsPastTheCacheLimits) {
    // Each made-up extension is a new one, so the loop uses up the limit before "png" is asked for
    // the first time.
    for (std::size_t n = 0; n < IdentityNames::contentTypeLimit; ++n)
        EXPECT_EQ(names.contentType("unknown" + std::to_string(n)), nullptr);
    const auto* png = names.contentType("png");
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(png->identifier, "image/png");
    // This one was asked before the limit was reached, and its answer must not have changed.
    EXPECT_EQ(names.contentType("unknown0"), nullptr);
    writeFile(folder / "photo.png");
    EXPECT_EQ(read(folder / "photo.png")->typeIdentifier, "image/png");

    // Each path has a parent of its own, "/nowhere/0", "/nowhere/1" and so on. None of them
    // exists, so none has an identity.
    for (std::size_t n = 0; n < IdentityNames::parentLimit; ++n)
        names.parentAccess("/nowhere/" + std::to_string(n) + "/x");
    EXPECT_EQ(names.parentAccess(folder / "photo.png").parentIdentity, folderIdentity());
    EXPECT_EQ(names.parentAccess("/nowhere/0/x").parentIdentity, std::nullopt);
    EXPECT_EQ(read(folder / "photo.png")->parentIdentity, folderIdentity());
}

TEST_F(FileItems, AnItemOnASecondVolume) {
    TmpfsMount volume(folder.path());
    // Only a missing permission skips the test; an error of another kind fails it at the assertion
    // below.
    if (volume.error() == EPERM)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    ASSERT_TRUE(volume.mounted()) << std::strerror(volume.error());
    writeFile(volume.path() + "/clip.mp4", "data");
    ASSERT_EQ(::symlink((volume.path() + "/clip.mp4").c_str(), (folder / "clip").c_str()), 0);

    const auto [clip, before] = readEntry(volume.path() + "/clip.mp4");
    const auto s = statusOf(volume.path());
    expectEntryFields(clip, volume.path() + "/clip.mp4", before);
    EXPECT_EQ(clip->filesystemDevice, deviceValue(s));
    // Makes sure that the mount really is another device, without which the checks on the second
    // volume would show nothing.
    EXPECT_NE(clip->filesystemDevice, deviceValue(statusOf(folder.path())));
    EXPECT_EQ(clip->parentIdentity, identity(s, 16384));
    EXPECT_EQ(clip->thumbnailLocation, ThumbnailLocation::local);
    EXPECT_EQ(clip->typeIdentifier, "video/mp4");

    // The mount point lies on the parent's volume only by name: it cannot be removed from it.
    const auto root = read(volume.path());
    EXPECT_TRUE(root->isDirectory);
    EXPECT_EQ(root->folderDevice, deviceValue(s));
    EXPECT_EQ(root->canDelete, false);

    // A link across volumes: its own device, the target's thumbnail facts.
    const auto link = read(folder / "clip");
    EXPECT_EQ(link->filesystemDevice, deviceValue(statusOf(folder.path())));
    EXPECT_EQ(link->thumbnailEligible, true);
    EXPECT_EQ(link->thumbnailLocation, ThumbnailLocation::local);
}

TEST_F(FileItems, AVanishedEntryFailsWithTheSystemText) {
    // FAIL returns from the test and throws nothing, so the handler below sees only what read
    // throws. An exception of another type would pass it by and fail the test.
    try {
        read(folder / "gone");
        FAIL() << "no error";
    } catch (const ServiceError& error) {
        EXPECT_EQ(error.message(), std::strerror(ENOENT));
    }
}

} // namespace
} // namespace ferrowin
