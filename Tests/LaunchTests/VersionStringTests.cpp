// The metadata and thumbnail version strings of file items.

#include "TemporaryFolder.hpp"

#include "Model/VersionStrings.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdint>
#include <limits>
#include <string>

namespace ferrowin {
namespace {

// The fixed base record. Fields not set here stay zero, so a test changes just the field it is
// about and can compare whole strings.
struct statx record() {
    struct statx status {};
    status.stx_dev_major = 0;
    status.stx_dev_minor = 0;
    status.stx_ino = 4711;
    status.stx_mode = 0100644;
    status.stx_uid = 501;
    status.stx_gid = 20;
    status.stx_size = 42;
    status.stx_mtime = {1700000000, 5, 0};
    status.stx_ctime = {1700000100, 250000000, 0};
    return status;
}

TEST(VersionStrings, TheMetadataVersionIsElevenNumbers) {
    auto status = record();
    status.stx_dev_major = 0xfff;
    status.stx_dev_minor = 0xfffff; // a device number beyond 32 bits is written in full
    const std::string device = std::to_string(makedev(0xfff, 0xfffff));
    // The order is device, inode, mode, owner, group, flags, size, then seconds and nanoseconds of
    // the modification and change times. The mode is printed in decimal: octal 0100644 is 33188.
    EXPECT_EQ(metadataVersion(status),
              device + ":4711:33188:501:20:0:42:1700000000:5:1700000100:250000000");

    // The access time must not count, or merely reading a file could give it a new version.
    auto accessed = status;
    accessed.stx_atime = {1800000000, 1, 0};
    EXPECT_EQ(metadataVersion(accessed), metadataVersion(status));
    auto changed = status;
    changed.stx_ctime.tv_nsec += 1;
    EXPECT_NE(metadataVersion(changed), metadataVersion(status));
    auto flagged = status;
    // The mask marks which attribute bits are meaningful, so both are set. Immutable is 16 and
    // compressed is 4; the expected 16, not 20, shows that compressed adds nothing.
    flagged.stx_attributes = STATX_ATTR_IMMUTABLE | STATX_ATTR_COMPRESSED;
    flagged.stx_attributes_mask = STATX_ATTR_IMMUTABLE | STATX_ATTR_COMPRESSED;
    EXPECT_NE(metadataVersion(flagged).find(":20:16:42:"), std::string::npos);

    // Every number at its longest.
    auto widest = status;
    widest.stx_ino = ~std::uint64_t(0);
    widest.stx_mode = 0xffff;
    widest.stx_uid = widest.stx_gid = ~std::uint32_t(0);
    widest.stx_attributes = widest.stx_attributes_mask = ~std::uint64_t(0);
    widest.stx_size = ~std::uint64_t(0) >> 1;
    // Seconds are signed, so the minimum with its minus sign is the longest form, at 20
    // characters.
    widest.stx_mtime = {std::numeric_limits<std::int64_t>::min(), ~std::uint32_t(0), 0};
    widest.stx_ctime = widest.stx_mtime;
    const std::string time = "-9223372036854775808:4294967295";
    // The flags come from recordedFileFlags itself, so this checks their place in the string, not
    // their value.
    EXPECT_EQ(metadataVersion(widest),
              device + ":18446744073709551615:65535:4294967295:" + "4294967295:" +
                  std::to_string(recordedFileFlags(widest)) + ":9223372036854775807:" + time + ":" +
                  time);
}

TEST(VersionStrings, ALinksThumbnailVersionNamesItsTargetAndTheTargetsVersion) {
    auto file = record();
    // For a regular file the path given with the target leaves no trace in the version.
    EXPECT_EQ(thumbnailVersion(file, {"/x", file}), metadataVersion(file));

    auto link = record();
    link.stx_mode = 0120777;
    auto target = record();
    target.stx_ino = 99;
    const std::string path = "/Users/ann/pic.png";
    // The path carries its length, 18 here, so a colon inside it cannot blur where it ends.
    EXPECT_EQ(thumbnailVersion(link, {path, target}),
              metadataVersion(link) + "=>18:" + path + ":" + metadataVersion(target));
    // The length counts UTF-8 bytes, not characters: five for "/tmp/" and two for "é" make 7.
    EXPECT_EQ(thumbnailVersion(link, {"/tmp/é", target}),
              metadataVersion(link) + "=>7:/tmp/é:" + metadataVersion(target));
}

TEST(VersionStrings, AFileOnDiskGivesItsOwnNumbers) {
    testing::TemporaryFolder folder;
    const auto file = folder.write("a", "abc");
    struct statx status {};
    ASSERT_EQ(statx(AT_FDCWD, file.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &status), 0);
    struct stat plain {};
    ASSERT_EQ(lstat(file.c_str(), &plain), 0);
    // st_dev is one packed number while statx gives major and minor apart, so this checks that
    // they are joined the kernel's way.
    EXPECT_TRUE(metadataVersion(status).starts_with(std::to_string(plain.st_dev) + ":" +
                                                    std::to_string(plain.st_ino) + ":"));
}

} // namespace
} // namespace ferrowin
