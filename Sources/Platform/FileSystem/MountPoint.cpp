/*
 * Decides from statx records whether a folder starts another mount, and from the kernel's mount
 * table whether a device is still mounted over a path. mountStatus fills a MountStatus for one
 * item, and isMountBoundary compares two of them, an item's and its parent's. The table lookup is
 * separate and works on path text alone, so it also answers for a path that no longer exists.
 */
#include "Platform/FileSystem/MountPoint.hpp"

#include "Platform/FileSystem/ItemStrings.hpp"

#include <fcntl.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <fstream>
#include <sstream>

namespace ferrowin::platform {

MountStatus mountStatusOf(const struct statx& record) noexcept {
    MountStatus status;
    status.device = deviceOf(record);
    // The kernel may leave the mount id out; the mask tells a missing id from a real one.
    status.hasMountId = (record.stx_mask & STATX_MNT_ID) != 0;
    status.mountId = status.hasMountId ? record.stx_mnt_id : 0;
    // A clear attribute bit means "not a mount root" only when the mask says that the attribute is
    // supported.
    status.knowsMountRoot = (record.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0;
    status.mountRoot = (record.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    return status;
}

int mountStatus(int dirfd, const char* path, bool followLinks, MountStatus& status) noexcept {
    struct statx record {};
    const int flags = AT_STATX_SYNC_AS_STAT | (followLinks ? 0 : AT_SYMLINK_NOFOLLOW);
    if (::statx(dirfd, path, flags, STATX_TYPE | STATX_INO | STATX_MNT_ID, &record) != 0)
        return errno;
    status = mountStatusOf(record);
    return 0;
}

bool isMountBoundary(const MountStatus& item, const MountStatus& parent) noexcept {
    if (item.knowsMountRoot && item.mountRoot)
        return true;
    if (item.hasMountId && parent.hasMountId && item.mountId != parent.mountId)
        return true;
    return item.device != parent.device;
}

namespace {

// A mount point as the table writes it: blanks, tabs, new lines and backslashes in octal.
std::string mountTableText(const std::string& text) {
    std::string result;
    for (std::size_t at = 0; at < text.size(); ++at) {
        // Three octal digits must follow for an escape: "\040" becomes a blank and the index skips
        // the digits. Other backslashes are copied as they are.
        if (text[at] == '\\' && at + 3 < text.size()) {
            const std::string digits = text.substr(at + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string::npos) {
                result += char(std::stoi(digits, nullptr, 8));
                at += 3;
                continue;
            }
        }
        result += text[at];
    }
    return result;
}

bool liesBelowMount(const std::string& path, const std::string& mountPoint) {
    if (mountPoint == "/")
        return true;
    // The next character must be a slash, so "/mnt/a" covers "/mnt/a/x" but not "/mnt/ab".
    return path == mountPoint || (path.starts_with(mountPoint) && path.size() > mountPoint.size() &&
                                  path[mountPoint.size()] == '/');
}

} // namespace

bool deviceMountedAbove(std::uint64_t device, const std::string& path) {
    std::ifstream table("/proc/self/mountinfo");
    if (!table)
        return true;
    const dev_t number = dev_t(device);
    // The table writes devices as major:minor, such as 8:1, not as the packed number.
    const std::string wanted = std::to_string(major(number)) + ':' + std::to_string(minor(number));
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string id, parent, numbers, root, mountPoint;
        fields >> id >> parent >> numbers >> root >> mountPoint;
        if (numbers == wanted && liesBelowMount(path, mountTableText(mountPoint)))
            return true;
    }
    return false;
}

} // namespace ferrowin::platform
