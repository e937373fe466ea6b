#pragma once
// The strings that name an item and its version, taken from one file status: identities (which
// item: device and inode, with the file-type bits for typed identities), the item signature
// (which version of its data) and the version signature (which version of the item, metadata
// included). Devices are the full 64-bit dev_t, written by deviceText only, so every string made
// anywhere compares equal as a whole.

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowin::platform {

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
// The same from a folder's "<device>:<inode>".
std::string folderIdentityString(std::string_view identity);

std::string identityString(const struct stat& status);
std::string entryIdentityString(const struct stat& status);
std::string identityString(const struct statx& status);
std::string entryIdentityString(const struct statx& status);

// "<device>:<inode>:<size>:<mtime s>:<mtime ns>": whether a file is still the version seen.
std::string itemSignature(const struct stat& status);
// The item signature of what stands at the path (links not followed); none when nothing does.
std::optional<std::string> itemSignatureAt(const std::string& path);
// "<device>:<inode>:<mode>:<size>:<mtime s>:<mtime ns>:<ctime s>:<ctime ns>": the version of an
// item including its metadata, since any change of mode, owner, links or attributes moves ctime.
std::string versionSignature(const struct stat& status);
// The fields of a signature or identity, in order; empty fields are skipped.
std::vector<std::string> signatureFields(const std::string& signature);

} // namespace ferrowin::platform
