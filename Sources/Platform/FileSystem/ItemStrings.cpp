/*
 * Builds the colon-joined decimal strings that identify an item and its version, and splits them
 * again. The stat and statx overloads reduce to the same device and inode numbers before anything
 * is formatted, so strings taken from either can be compared. The folder forms append the constant
 * type bits instead of reading a mode, so the caller must already know that the item is a folder.
 */
#include "Platform/FileSystem/ItemStrings.hpp"

#include "Platform/FileSystem/PathStatus.hpp"

#include <sys/sysmacros.h>

#include <charconv>
#include <cstdint>

namespace ferrowin::platform {
namespace {

// Decimal numbers joined by colons, written into one buffer: these strings are made for every
// status a proof reads, so they cost one allocation, not one per field.
template <typename... Numbers>
std::string joined(Numbers... numbers) {
    // 21 characters cover one number and its colon: 20 digits for the largest unsigned 64-bit
    // value, or a sign and 19 digits for the smallest signed one.
    char text[sizeof...(Numbers) * 21];
    char* end = text;
    bool first = true;
    const auto put = [&](auto value) {
        if (!first)
            *end++ = ':';
        first = false;
        end = std::to_chars(end, text + sizeof text, value).ptr;
    };
    (put(numbers), ...);
    return std::string(text, std::size_t(end - text));
}

} // namespace

std::string deviceText(std::uint64_t device) {
    return std::to_string(device);
}

std::uint64_t deviceOf(const struct statx& status) {
    // statx gives the device in two halves; makedev packs them into the single number that stat
    // has in st_dev.
    return makedev(status.stx_dev_major, status.stx_dev_minor);
}

std::string identityString(std::uint64_t device, std::uint64_t inode) {
    return joined(device, inode);
}

std::string entryIdentityString(std::uint64_t device, std::uint64_t inode, std::uint32_t mode) {
    // Permission bits are masked out, so a chmod keeps the identity: a regular file of mode
    // 0100644 gives 32768, as does one of mode 0100600.
    return joined(device, inode, mode & S_IFMT);
}

std::string folderIdentityString(std::uint64_t device, std::uint64_t inode) {
    return entryIdentityString(device, inode, folderTypeBits);
}

std::string folderIdentityString(std::string_view identity) {
    return std::string(identity) + ":" + std::to_string(folderTypeBits);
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

std::string itemSignature(const struct stat& status) {
    return identityString(status) + ':' + std::to_string(std::int64_t(status.st_size)) + ':' +
           std::to_string(std::int64_t(status.st_mtim.tv_sec)) + ':' +
           std::to_string(std::int64_t(status.st_mtim.tv_nsec));
}

std::optional<std::string> itemSignatureAt(const std::string& path) {
    struct stat status {};
    if (pathStatus(path, status) != 0)
        return std::nullopt;
    return itemSignature(status);
}

std::string versionSignature(const struct stat& status) {
    return joined(std::uint64_t(status.st_dev), std::uint64_t(status.st_ino),
                  unsigned(status.st_mode & 0xffffu), std::int64_t(status.st_size),
                  std::int64_t(status.st_mtim.tv_sec), std::int64_t(status.st_mtim.tv_nsec),
                  std::int64_t(status.st_ctim.tv_sec), std::int64_t(status.st_ctim.tv_nsec));
}

std::vector<std::string> signatureFields(const std::string& signature) {
    std::vector<std::string> result;
    std::size_t start = 0;
    // The last piece has no colon after it: find returns npos, substr clips the oversized length
    // to the end, and the loop breaks. "5::7" gives "5" and "7".
    while (start <= signature.size()) {
        const auto colon = signature.find(':', start);
        auto piece = signature.substr(start, colon - start);
        if (!piece.empty())
            result.push_back(std::move(piece));
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    return result;
}

} // namespace ferrowin::platform
