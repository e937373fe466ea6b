/*
 * Turns device, inode and file type into colon-separated decimal text; the stat and statx
 * overloads feed the numeric ones, so both sources give the same string for one entry.
 */
#include "Identity.hpp"

#include <sys/sysmacros.h>

namespace ferrowin {

std::string deviceText(std::uint64_t device) {
    return std::to_string(device);
}

std::uint64_t deviceOf(const struct statx& status) {
    // statx reports the device as two halves; joined here, they match the single st_dev that stat
    // gives.
    return makedev(status.stx_dev_major, status.stx_dev_minor);
}

std::string identityString(std::uint64_t device, std::uint64_t inode) {
    return deviceText(device) + ':' + std::to_string(inode);
}

std::string entryIdentityString(std::uint64_t device, std::uint64_t inode, std::uint32_t mode) {
    // The mask drops permission bits, so a chmod keeps the identity: mode 0100644 becomes 32768.
    return identityString(device, inode) + ':' + std::to_string(mode & S_IFMT);
}

std::string folderIdentityString(std::uint64_t device, std::uint64_t inode) {
    return entryIdentityString(device, inode, folderTypeBits);
}

std::string identityString(const struct stat& status) {
    return identityString(status.st_dev, status.st_ino);
}

std::string entryIdentityString(const struct stat& status) {
    return entryIdentityString(status.st_dev, status.st_ino, status.st_mode);
}

std::string identityString(const struct statx& status) {
    return identityString(deviceOf(status), status.stx_ino);
}

std::string entryIdentityString(const struct statx& status) {
    return entryIdentityString(deviceOf(status), status.stx_ino, status.stx_mode);
}

} // namespace ferrowin
