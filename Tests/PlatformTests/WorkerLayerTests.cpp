/*
 * Checks small platform helpers for file status, account names, trash records, content types and
 * volumes, partly against fixed tables and partly against the running system. Tests that need real
 * entries build them in a temporary folder, and the volume test also mounts a tmpfs there, which
 * it skips without the right to mount. The tests share no data, but the content type test depends
 * on the state of the process: nothing may have loaded GIO before its first question.
 */
#include "Platform/Accounts/Accounts.hpp"
#include "Platform/ContentTypes/ContentTypes.hpp"
#include "Platform/Descriptors/UniqueFd.hpp"
#include "Platform/FileStatus/FileStatus.hpp"
#include "Platform/Trash/Trash.hpp"
#include "Platform/Volumes/Volumes.hpp"

#include "../FerrowinWorkerTests/TestFolders.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <unistd.h>

#include <ctime>

namespace ferrowin::platform {
namespace {

using ferrowin::testing::TemporaryFolder;
using ferrowin::testing::TmpfsMount;
using ferrowin::testing::writeFile;

// The flag after the path decides whether a final link is followed, so the same path answers as a
// link with false and as the five-byte file with true. The result is 0 or the error number itself,
// not -1 with errno.
TEST(FileStatus, ReadsTheEntryOrWhatItsLinkLeadsToWithBirthTime) {
    TemporaryFolder folder;
    writeFile(folder / "file", "12345");
    ASSERT_EQ(::symlink("file", (folder / "link").c_str()), 0);

    struct statx status {};
    ASSERT_EQ(fileStatus(folder / "link", false, status), 0);
    EXPECT_TRUE(isLink(status));
    ASSERT_EQ(fileStatus(folder / "link", true, status), 0);
    EXPECT_TRUE(isRegularFile(status));
    EXPECT_EQ(status.stx_size, 5u);
    // This overload takes a folder descriptor to resolve from; the path here is handed over with
    // AT_FDCWD, the descriptor that stands for the current folder.
    ASSERT_EQ(fileStatus(AT_FDCWD, folder.path().c_str(), false, status), 0);
    EXPECT_TRUE(isFolder(status));

    // Either the volume keeps birth times and the file was born just now, or it reports none.
    ASSERT_EQ(fileStatus(folder / "file", false, status), 0);
    const auto born = birthTime(status);
    if (status.stx_mask & STATX_BTIME)
        EXPECT_LE(std::abs(born.seconds - std::time(nullptr)), 60);
    else
        EXPECT_EQ(born.seconds, 0);

    EXPECT_EQ(fileStatus(folder / "missing", false, status), ENOENT);
    // Here the parent exists but is a regular file, which must stay distinguishable from a missing
    // entry.
    EXPECT_EQ(fileStatus(folder / "file/below", false, status), ENOTDIR);
}

TEST(Accounts, NamesKnownIdsAndNothingForUnknownOnes) {
    EXPECT_EQ(userName(0), "root");
    EXPECT_EQ(groupName(0), "root");
    // The number is above the signed 32-bit maximum of 2147483647, so it also shows that ids are
    // handled as unsigned. The test relies on the machine having no account with it.
    EXPECT_EQ(userName(3999999999u), std::nullopt);
    EXPECT_EQ(groupName(3999999999u), std::nullopt);
}

TEST(Trash, TheHomeTrashFollowsAnAbsoluteXdgDataHomeOnly) {
    struct Case {
        std::string home;
        std::optional<std::string> xdg;
        std::string trash;
    };
    // A trailing slash must not double up in the result, and a relative or empty setting falls
    // back to the home folder just as an absent one does.
    const Case cases[] = {
        {"/home/ann", std::nullopt, "/home/ann/.local/share/Trash"},
        {"/home/ann/", std::nullopt, "/home/ann/.local/share/Trash"},
        {"/home/ann", "/data/ann/", "/data/ann/Trash"},
        {"/home/ann", "relative/data", "/home/ann/.local/share/Trash"},
        {"/home/ann", "", "/home/ann/.local/share/Trash"},
        {"/", std::nullopt, "/.local/share/Trash"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(homeTrash(c.home, c.xdg), c.trash) << c.home;
        EXPECT_EQ(trashFiles(homeTrash(c.home, c.xdg)), c.trash + "/files");
    }
}

TEST(Trash, RecordsPercentEncodeTheirPathsRelativeToTheVolume) {
    // Encoding works on UTF-8 bytes, so ü becomes two escapes, %C3%BC, and the percent sign itself
    // becomes %25. Slashes stay, as they separate the path's parts.
    EXPECT_EQ(encodeTrashPath("/home/ann/a b%/ü.txt"), "/home/ann/a%20b%25/%C3%BC.txt");
    EXPECT_EQ(encodeTrashPath("Az09-_.~/"), "Az09-_.~/");
    const std::string home = trashInfo("/home/ann/a b", "", 0);
    EXPECT_TRUE(home.starts_with("[Trash Info]\nPath=/home/ann/a%20b\nDeletionDate="));
    // The date varies with the time zone, so only its length is checked: 19 characters in the form
    // 2026-03-04T05:06:07 plus the closing newline make 20.
    EXPECT_EQ(home.size(),
              std::string("[Trash Info]\nPath=/home/ann/a%20b\nDeletionDate=").size() + 20);
    EXPECT_TRUE(
        trashInfo("/media/usb/docs/x", "/media/usb", 0).starts_with("[Trash Info]\nPath=docs/x\n"));
    // The record's path comes from swapping the files folder for info beside it; an item outside a
    // files folder has no record path.
    EXPECT_EQ(trashInfoPath("/t/Trash/files/a.txt"), "/t/Trash/info/a.txt.trashinfo");
    EXPECT_EQ(trashInfoPath("/t/Trash/other/a.txt"), std::nullopt);
}

// A record says where an item was trashed from, read against the volume's top folder when it
// is relative, and when (local time); anything but a plain record of an absolute place is none.
TEST(Trash, RecordsAreReadBackWithTheirPlaceAndDate) {
    TemporaryFolder folder;
    const std::filesystem::path info = std::filesystem::path(folder.path()) / "info";
    std::filesystem::create_directories(info);
    const std::string date = "2026-03-04T05:06:07";
    std::tm local{};
    ::strptime(date.c_str(), "%Y-%m-%dT%H:%M:%S", &local);
    // strptime leaves this field alone, and the zero from the initialiser would mean standard
    // time. With -1, mktime works out daylight saving for the date itself.
    local.tm_isdst = -1;
    const double seconds = double(std::mktime(&local));
    struct Case {
        const char* name;
        std::string record;
        std::string top;
        std::optional<std::string> path;
        std::optional<double> date;
    };
    // A date of 0 in this table means that some date must be read, whatever it is; nullopt means
    // that none may be. The "no date" row also covers CRLF line ends.
    const Case cases[] = {
        {"home", trashInfo("/home/ann/a b%/ü.txt", "", 0), "", "/home/ann/a b%/ü.txt", 0},
        {"volume", "[Trash Info]\nPath=docs/x%20y\nDeletionDate=" + date + "\n", "/media/usb",
         "/media/usb/docs/x y", seconds},
        {"no date", "[Trash Info]\r\nPath=/srv/a\r\n", "", "/srv/a", std::nullopt},
        {"relative without a volume", "[Trash Info]\nPath=docs/x\n", "", std::nullopt,
         std::nullopt},
        {"bad escape", "[Trash Info]\nPath=/srv/%zz\n", "", std::nullopt, std::nullopt},
        {"no path", "[Trash Info]\nDeletionDate=" + date + "\n", "", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        writeFile((info / (std::string(c.name) + ".trashinfo")).string(), c.record);
        const UniqueFd opened(::open(info.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const auto read = readTrashRecord(opened.get(), c.name, c.top);
        // Both sides must agree on whether there is a record before either is dereferenced; rows
        // that expect none end at the continue below.
        ASSERT_EQ(read.has_value(), c.path.has_value()) << c.name;
        if (!read)
            continue;
        EXPECT_EQ(read->originalPath, *c.path) << c.name;
        if (c.date && *c.date == 0)
            EXPECT_TRUE(read->deletionDate) << c.name;
        else
            EXPECT_EQ(read->deletionDate, c.date) << c.name;
    }
    // A link in place of a record, or none at all, is no record.
    std::filesystem::create_symlink(info / "home.trashinfo", info / "link.trashinfo");
    const UniqueFd opened(::open(info.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_FALSE(readTrashRecord(opened.get(), "link", ""));
    EXPECT_FALSE(readTrashRecord(opened.get(), "absent", ""));

    const std::string uid = std::to_string(::getuid());
    // The user's id is part of both folder names used at the top of a volume. A trash that fits
    // neither form, such as the home trash, gives an empty string.
    EXPECT_EQ(trashTopFolder("/media/usb/.Trash-" + uid), "/media/usb");
    EXPECT_EQ(trashTopFolder("/media/usb/.Trash/" + uid), "/media/usb");
    EXPECT_EQ(trashTopFolder("/.Trash-" + uid), "/");
    EXPECT_EQ(trashTopFolder("/home/ann/.local/share/Trash"), "");
}

TEST(ContentTypes, ExtensionsGiveTypesDescriptionsAndConformance) {
    // GIO is loaded by the first question, not by the start of every process that links this.
    EXPECT_EQ(dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_NOLOAD), nullptr);
    struct Case {
        const char* extension;
        const char* identifier;
        bool image, movie, audio, document;
    };
    const Case cases[] = {
        {"png", "image/png", true, false, false, false},
        {"JPG", "image/jpeg", true, false, false, false},
        {"mp4", "video/mp4", false, true, false, false},
        {"mp3", "audio/mpeg", false, false, true, false},
        {"txt", "text/plain", false, false, false, true},
        {"c", "text/x-csrc", false, false, false, true},
        {"pdf", "application/pdf", false, false, false, true},
        {"zip", "application/zip", false, false, false, false},
    };
    for (const auto& c : cases) {
        const auto type = contentTypeForExtension(c.extension);
        ASSERT_TRUE(type) << c.extension;
        EXPECT_EQ(type->identifier, c.identifier);
        EXPECT_FALSE(type->description.empty()) << c.extension;
        EXPECT_EQ(type->image, c.image) << c.extension;
        EXPECT_EQ(type->movie, c.movie) << c.extension;
        EXPECT_EQ(type->audio, c.audio) << c.extension;
        EXPECT_EQ(type->document, c.document) << c.extension;
    }
    // RTLD_NOLOAD loads nothing, but a successful call still takes a reference to the library,
    // which the dlclose below gives back.
    void* gio = dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(gio, nullptr);
    if (gio)
        dlclose(gio);
    EXPECT_EQ(contentTypeForExtension("png")->identifier, "image/png"); // from the cache
    for (const char* none : {"", "nosuchextension17", "a/b"})
        EXPECT_FALSE(contentTypeForExtension(none)) << none;
}

TEST(Volumes, FileSystemTypesDecideLocality) {
    // The casts give the list one element type, which the range loop needs to deduce it.
    for (const long local : {long(EXT4_SUPER_MAGIC), long(BTRFS_SUPER_MAGIC), long(TMPFS_MAGIC),
                             long(XFS_SUPER_MAGIC), long(MSDOS_SUPER_MAGIC)})
        EXPECT_TRUE(localFileSystemType(local)) << std::hex << local;
    for (const long remote : {long(NFS_SUPER_MAGIC), long(SMB_SUPER_MAGIC), 0xFF534D42L,
                              long(V9FS_MAGIC), 0x65735546L /* fuse */, 0x12345678L})
        EXPECT_FALSE(localFileSystemType(remote)) << std::hex << remote;
}

TEST(Volumes, ATmpfsIsALocalInternalVolumeAndTheRootIsListedFirst) {
    TemporaryFolder folder;
    TmpfsMount volume(folder.path());
    if (volume.error() == EPERM)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    ASSERT_TRUE(volume.mounted()) << strerror(volume.error());
    const auto found = volumeClass(volume.path());
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->local);
    EXPECT_TRUE(found->internal);
    // A path that cannot be looked up gives no class at all, rather than one that says not local.
    EXPECT_FALSE(volumeClass(folder / "missing"));

    const auto volumes = mountedVolumes();
    ASSERT_FALSE(volumes.empty());
    EXPECT_EQ(volumes.front(), "/");
    // The root must appear exactly once, so putting it first may not leave a second entry further
    // down.
    EXPECT_EQ(std::count(volumes.begin(), volumes.end(), "/"), 1);
}

} // namespace
} // namespace ferrowin::platform
