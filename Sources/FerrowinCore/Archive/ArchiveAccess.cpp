#include "Archive/ArchiveAccess.hpp"

#include "Model/ServiceError.hpp"
#include "Model/VersionStrings.hpp"
#include "Platform/FileStatus/FileStatus.hpp"
#include "Platform/FileSystem/ItemStrings.hpp"

#include <climits>
#include <cstdlib>

namespace ferrowin {
namespace {

std::vector<std::uint8_t> token(const std::string& path, const std::string& identity) {
    const std::string text = "ferrowin-archive-bookmark\n" + path + "\n" + identity;
    return {text.begin(), text.end()};
}

ArchiveCapability::Kind kindOf(const struct statx& status) {
    if (platform::isLink(status))
        return ArchiveCapability::Kind::symbolicLink;
    return platform::isFolder(status) ? ArchiveCapability::Kind::directory
                                      : ArchiveCapability::Kind::file;
}

bool sameItem(const ArchiveCapability& capability) {
    struct statx status {};
    const bool follow = false;
    if (platform::fileStatus(capability.path, follow, status) != 0)
        return false;
    return platform::identityString(status) == capability.identity &&
           kindOf(status) == capability.kind;
}

} // namespace

ArchiveCapability ArchiveCapabilityBroker::prepare(const std::string& path, bool writable,
                                                   bool resolveLink) {
    std::string resolved = path;
    if (resolveLink) {
        char buffer[PATH_MAX];
        if (!::realpath(path.c_str(), buffer))
            throw ServiceError("The selected archive input is unavailable: " + path);
        resolved = buffer;
    }
    struct statx status {};
    if (platform::fileStatus(resolved, false, status) != 0)
        throw ServiceError("The selected archive input is unavailable: " + path);
    ArchiveCapability capability;
    capability.path = resolved;
    capability.kind = kindOf(status);
    capability.identity = platform::identityString(status);
    capability.resourceVersion = metadataVersion(status);
    capability.writable = writable;
    if (capability.kind != ArchiveCapability::Kind::symbolicLink || writable)
        capability.bookmark = Data(token(capability.path, capability.identity));
    capability.validate(writable);
    return capability;
}

ArchiveAccess::ArchiveAccess(ArchiveCapability capability, bool output)
    : capability_(std::move(capability)) {
    capability_.validate(output);
    const bool tokenMatches =
        !capability_.bookmark ||
        capability_.bookmark->bytes == token(capability_.path, capability_.identity);
    if (!tokenMatches || !sameItem(capability_))
        throw ServiceError("The archive file capability is invalid.");
}

bool ArchiveAccess::valid() const {
    return sameItem(capability_);
}

} // namespace ferrowin
