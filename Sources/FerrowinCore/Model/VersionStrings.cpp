#include "Model/VersionStrings.hpp"

#include "Model/Identity.hpp"

#include <charconv>
#include <iterator>

namespace ferrowin {

std::uint64_t recordedFileFlags(const struct statx& status) {
    constexpr std::uint64_t recorded = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND | STATX_ATTR_NODUMP;
    return status.stx_attributes & status.stx_attributes_mask & recorded;
}

std::string metadataVersion(const struct statx& status) {
    // Every listed entry makes one: the numbers go straight into one buffer, each in its own
    // type (the inode and the flags unsigned, the times signed).
    std::string text = deviceText(deviceOf(status));
    char numbers[10 * 22];
    char* at = numbers;
    const auto put = [&](auto number) {
        *at++ = ':';
        at = std::to_chars(at, std::end(numbers), number).ptr;
    };
    put(std::uint64_t(status.stx_ino));
    put(status.stx_mode);
    put(status.stx_uid);
    put(status.stx_gid);
    put(recordedFileFlags(status));
    put(std::int64_t(status.stx_size));
    put(std::int64_t(status.stx_mtime.tv_sec));
    put(status.stx_mtime.tv_nsec);
    put(std::int64_t(status.stx_ctime.tv_sec));
    put(status.stx_ctime.tv_nsec);
    return text.append(numbers, at);
}

std::string thumbnailVersion(const struct statx& entry, const ResolvedFileSource& source) {
    std::string text = metadataVersion(entry);
    if (S_ISLNK(entry.stx_mode))
        text += "=>" + std::to_string(source.path.size()) + ":" + source.path + ":" +
                metadataVersion(source.metadata);
    return text;
}

} // namespace ferrowin
