#include "Platform/Volumes/Volumes.hpp"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <sstream>

namespace ferrowin::platform {
namespace {

// Block-backed and memory file systems whose data never leaves the machine. Some magic
// numbers are missing from older kernel headers, so they are written out.
constexpr std::initializer_list<unsigned long> localTypes = {EXT4_SUPER_MAGIC,
                                                             XFS_SUPER_MAGIC,
                                                             BTRFS_SUPER_MAGIC,
                                                             TMPFS_MAGIC,
                                                             RAMFS_MAGIC,
                                                             MSDOS_SUPER_MAGIC,
                                                             0x2011BAB0 /* exfat */,
                                                             0x5346544E /* ntfs */,
                                                             0x7366746E /* ntfs3 */,
                                                             F2FS_SUPER_MAGIC,
                                                             ISOFS_SUPER_MAGIC,
                                                             UDF_SUPER_MAGIC,
                                                             0x2FC12FC1 /* zfs */,
                                                             0x3153464A /* jfs */,
                                                             REISERFS_SUPER_MAGIC,
                                                             0x4244 /* hfs */,
                                                             0x482B /* hfs+ */,
                                                             SQUASHFS_MAGIC,
                                                             OVERLAYFS_SUPER_MAGIC,
                                                             0xE0F5E1E2 /* erofs */,
                                                             0xCA451A4E /* bcachefs */,
                                                             NILFS_SUPER_MAGIC,
                                                             MINIX_SUPER_MAGIC,
                                                             MINIX2_SUPER_MAGIC,
                                                             MINIX3_SUPER_MAGIC,
                                                             EFS_SUPER_MAGIC,
                                                             PROC_SUPER_MAGIC,
                                                             SYSFS_MAGIC,
                                                             DEVPTS_SUPER_MAGIC};

std::string readFirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string realPath(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// The sysfs folder of a block device, "" when the device has none (memory and pseudo file
// systems, or btrfs, whose files carry an anonymous device number).
std::string blockFolder(dev_t device) {
    std::ostringstream path;
    path << "/sys/dev/block/" << major(device) << ':' << minor(device);
    return realPath(path.str());
}

// The block device mounted where path's file system is mounted, from the mount table; for
// file systems whose files do not carry the disk's own device number.
std::optional<dev_t> mountSourceDevice(dev_t device) {
    std::ifstream table("/proc/self/mountinfo");
    std::string line;
    std::ostringstream wanted;
    wanted << major(device) << ':' << minor(device);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string id, parent, numbers;
        fields >> id >> parent >> numbers;
        if (numbers != wanted.str())
            continue;
        const auto separator = line.find(" - ");
        if (separator == std::string::npos)
            continue;
        std::istringstream tail(line.substr(separator + 3));
        std::string type, source;
        tail >> type >> source;
        struct stat status {};
        if (source.empty() || source.front() != '/' || ::stat(source.c_str(), &status) != 0 ||
            !S_ISBLK(status.st_mode))
            continue;
        return status.st_rdev;
    }
    return std::nullopt;
}

// A disk is external when it is removable or hangs off a USB bus.
bool externalDisk(const std::string& folder) {
    if (folder.find("/usb") != std::string::npos)
        return true;
    // A partition's own folder has "partition"; its disk is the folder above.
    std::string disk = folder;
    if (!readFirstLine(folder + "/partition").empty())
        disk = folder.substr(0, folder.rfind('/'));
    return readFirstLine(disk + "/removable") == "1";
}

} // namespace

bool localFileSystemType(long type) {
    for (const unsigned long known : localTypes)
        if (static_cast<unsigned long>(type) == known)
            return true;
    return false;
}

std::optional<VolumeClass> volumeClass(const std::string& path) {
    struct statfs volume {};
    struct stat status {};
    if (::statfs(path.c_str(), &volume) != 0 || ::stat(path.c_str(), &status) != 0)
        return std::nullopt;
    VolumeClass result;
    result.local = localFileSystemType(volume.f_type);
    if (!result.local)
        return result;
    std::string folder = blockFolder(status.st_dev);
    if (folder.empty())
        if (const auto source = mountSourceDevice(status.st_dev))
            folder = blockFolder(*source);
    // Without a disk behind it (tmpfs, overlay) the volume lives in this machine's memory.
    result.internal = folder.empty() || !externalDisk(folder);
    return result;
}

} // namespace ferrowin::platform
