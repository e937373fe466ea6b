#include "Platform/FileSystem/VolumeKind.hpp"

#include <sys/vfs.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace ferrowin::platform {
namespace {

constexpr std::array<unsigned long, 22> localTypes{
    0xEF53,     // ext2, ext3, ext4
    0x58465342, // xfs
    0x9123683E, // btrfs
    0x01021994, // tmpfs
    0x858458F6, // ramfs
    0x4D44,     // vfat, msdos
    0x2011BAB0, // exfat
    0x5346544E, // ntfs
    0x7366746E, // ntfs3
    0xF2F52010, // f2fs
    0x794C7630, // overlay
    0x2FC12FC1, // zfs
    0xCA451A4E, // bcachefs
    0x9660,     // iso9660
    0x15013346, // udf
    0x73717368, // squashfs
    0xE0F5E1E2, // erofs
    0x482B,     // hfsplus
    0x3153464A, // jfs
    0x52654973, // reiserfs
    0x3434,     // nilfs2
    0x137D,     // ext (old)
};

bool known(const struct statfs& status) {
    const auto type = static_cast<unsigned long>(status.f_type) & 0xFFFFFFFFUL;
    return std::find(localTypes.begin(), localTypes.end(), type) != localTypes.end();
}

} // namespace

int volumeIsLocal(int fd, bool& local) noexcept {
    struct statfs status {};
    if (::fstatfs(fd, &status) != 0)
        return errno;
    local = known(status);
    return 0;
}

int volumeIsLocal(const std::string& path, bool& local) noexcept {
    struct statfs status {};
    if (::statfs(path.c_str(), &status) != 0)
        return errno;
    local = known(status);
    return 0;
}

} // namespace ferrowin::platform
