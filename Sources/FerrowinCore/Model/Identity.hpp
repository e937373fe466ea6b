#pragma once
// Identity strings: an item's device and inode numbers, and for typed identities its file-type
// bits, in decimal joined by ":". Devices are the full 64-bit dev_t, written by deviceText only,
// so that every identity made anywhere compares equal as a whole string.

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace ferrowin {

inline constexpr std::uint32_t folderTypeBits = S_IFDIR; // 16384

// The device number in decimal.
std::string deviceText(std::uint64_t device);
// The device number as records carry it (signed 64-bit, the same bits).
inline std::int64_t deviceNumber(std::uint64_t device) {
    return static_cast<std::int64_t>(device);
}
// The device of a statx record.
std::uint64_t deviceOf(const struct statx& status);

// "<device>:<inode>"
std::string identityString(std::uint64_t device, std::uint64_t inode);
// "<device>:<inode>:<mode & S_IFMT>"
std::string entryIdentityString(std::uint64_t device, std::uint64_t inode, std::uint32_t mode);
// "<device>:<inode>:16384", the identity of a folder.
std::string folderIdentityString(std::uint64_t device, std::uint64_t inode);

std::string identityString(const struct stat& status);
std::string entryIdentityString(const struct stat& status);
std::string identityString(const struct statx& status);
std::string entryIdentityString(const struct statx& status);

} // namespace ferrowin
