#include "VersionStrings.hpp"

#include "Model/Identity.hpp"

namespace ferrowin {

std::uint64_t recordedFileFlags(const struct statx& status) {
    constexpr std::uint64_t recorded = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND | STATX_ATTR_NODUMP;
    return status.stx_attributes & status.stx_attributes_mask & recorded;
}

std::string metadataVersion(const struct statx& status) {
    // Each number in its own type: the inode and the flags unsigned, the times signed.
    const std::string numbers[] = {deviceText(deviceOf(status)),
                                   std::to_string(std::uint64_t(status.stx_ino)),
                                   std::to_string(status.stx_mode),
                                   std::to_string(status.stx_uid),
                                   std::to_string(status.stx_gid),
                                   std::to_string(recordedFileFlags(status)),
                                   std::to_string(std::int64_t(status.stx_size)),
                                   std::to_string(std::int64_t(status.stx_mtime.tv_sec)),
                                   std::to_string(status.stx_mtime.tv_nsec),
                                   std::to_string(std::int64_t(status.stx_ctime.tv_sec)),
                                   std::to_string(status.stx_ctime.tv_nsec)};
    std::string text;
    for (const auto& number : numbers) {
        if (!text.empty())
            text += ':';
        text += number;
    }
    return text;
}

std::string thumbnailVersion(const struct statx& entry, const ResolvedFileSource& source) {
    std::string text = metadataVersion(entry);
    if (S_ISLNK(entry.stx_mode))
        text += "=>" + std::to_string(source.path.size()) + ":" + source.path + ":" +
                metadataVersion(source.metadata);
    return text;
}

} // namespace ferrowin
