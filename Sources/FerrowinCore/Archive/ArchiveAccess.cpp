/*
 * Turns a path into a capability that records the item's kind, identity and metadata version, and
 * later checks that the path still names that item. Preparation resolves the path, pins the parent
 * folder with a descriptor, reads the item relative to it and compares everything again before
 * returning. Its descriptors close on return, so an ArchiveAccess built from the capability checks
 * by path alone. The constructor makes that check once, and a holder repeats it with valid()
 * around its use of the item.
 */
#include "Archive/ArchiveAccess.hpp"

#include "Archive/ArchiveWorkerContract.hpp"
#include "Model/PathText.hpp"
#include "Model/ServiceError.hpp"
#include "Model/VersionStrings.hpp"
#include "Platform/Descriptors/UniqueFd.hpp"
#include "Platform/FileStatus/FileStatus.hpp"
#include "Platform/FileSystem/ItemStrings.hpp"

#include <fcntl.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace ferrowin {
namespace {

using platform::UniqueFd;

// Built from nothing but its arguments, so the constructor of ArchiveAccess can rebuild the bytes
// and compare them; path "/a/b" with identity "8:42" gives the prefix line, then "/a/b", then
// "8:42".
std::vector<std::uint8_t> token(const std::string& path, const std::string& identity) {
    const std::string text = "ferrowin-archive-bookmark\n" + path + "\n" + identity;
    return {text.begin(), text.end()};
}

// Whatever is neither a link nor a folder counts as a file here, a FIFO or device included, so
// callers must test isRegularFile as well.
ArchiveCapability::Kind kindOf(const struct statx& status) {
    if (platform::isLink(status))
        return ArchiveCapability::Kind::symbolicLink;
    return platform::isFolder(status) ? ArchiveCapability::Kind::directory
                                      : ArchiveCapability::Kind::file;
}

std::optional<std::string> resolvedPath(const std::string& path) {
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer))
        return std::nullopt;
    return std::string(buffer);
}

std::optional<struct statx> itemStatusAt(int folder, const char* name, bool follow = false) {
    struct statx status {};
    if (platform::fileStatus(folder, name, follow, status) != 0)
        return std::nullopt;
    return status;
}

std::optional<struct statx> openedStatus(int fd) {
    struct statx status {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, platform::statusFields, &status) !=
        0)
        return std::nullopt;
    return status;
}

// The resolved path: the whole path when `whole`, else only its parent, so that the last
// component itself is never followed.
std::string resolvedItem(const std::string& path, bool whole) {
    if (whole) {
        const auto real = resolvedPath(path);
        if (!real)
            throw ServiceError("The archive location is unavailable: " + path);
        return *real;
    }
    // With "/home/a" a link to "/data", "/home/a/x" becomes "/data/x" even when x is itself a
    // link. For "/x" the slash is at 0 and the parent would be an empty string, which realpath
    // refuses, hence the explicit "/"; the return line then avoids "//x".
    const auto slash = path.rfind('/');
    const auto parent = resolvedPath(slash == 0 ? "/" : path.substr(0, slash));
    if (!parent)
        throw ServiceError("The archive source folder is unavailable: " + path);
    return (*parent == "/" ? "" : *parent) + "/" + path.substr(slash + 1);
}

std::string parentFolder(const std::string& path) {
    return PathText::deletingLastComponent(path);
}

// For "/" nothing follows the slash, and "." stands for the opened folder itself.
std::string lastComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::string name = path.substr(slash + 1);
    return name.empty() ? "." : name;
}

} // namespace

ArchiveCapability ArchiveCapabilityBroker::prepare(const std::string& path, bool writable,
                                                   bool resolveLink,
                                                   const std::function<void()>& afterBookmark) {
    if (!ArchiveWorkerContract::validPath(path))
        throw ServiceError("Choose a valid archive location.");
    const std::string item = resolvedItem(path, writable || resolveLink);
    // The descriptor keeps naming this folder even if its path is renamed or replaced, so the
    // later lookups by name cannot be led elsewhere. O_PATH needs no read permission on the
    // folder.
    const UniqueFd parent(
        ::open(parentFolder(item).c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!parent)
        throw ServiceError(std::strerror(errno));
    const std::string name = lastComponent(item);
    const auto parentStatus = openedStatus(parent.get());
    const auto reference = itemStatusAt(parent.get(), name.c_str());
    if (!parentStatus || !reference)
        throw ServiceError("The archive source is unavailable: " + path);
    const std::string version = metadataVersion(*reference);
    const auto kind = kindOf(*reference);
    const bool supported = platform::isRegularFile(*reference) || platform::isFolder(*reference) ||
                           platform::isLink(*reference);
    if (!supported)
        throw ServiceError("This archive source type is unsupported: " + path);
    // An output must be a folder, an archive to extract must not be one, and a link passes only as
    // a plain input. Where the whole path was resolved, a link found here means the item was
    // replaced since.
    if ((kind == ArchiveCapability::Kind::file && writable) ||
        (kind == ArchiveCapability::Kind::directory && resolveLink) ||
        (kind == ArchiveCapability::Kind::symbolicLink && (writable || resolveLink)))
        throw ServiceError("The archive location has an unexpected type: " + path);

    ArchiveCapability capability;
    capability.path = item;
    capability.kind = kind;
    capability.identity = platform::identityString(*reference);
    capability.resourceVersion = version;
    capability.writable = writable;
    UniqueFd opened;
    // A link gets no bookmark: O_NOFOLLOW would refuse to open it.
    if (kind != ArchiveCapability::Kind::symbolicLink) {
        const int directory = kind == ArchiveCapability::Kind::directory ? O_DIRECTORY : 0;
        // O_NONBLOCK keeps the open from hanging if a FIFO has taken the item's place since its
        // type was read; the version comparison below then rejects the substitute.
        opened = UniqueFd(::openat(parent.get(), name.c_str(),
                                   O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | directory));
        const auto status = opened ? openedStatus(opened.get()) : std::nullopt;
        if (!status || metadataVersion(*status) != version)
            throw ServiceError("The archive input changed while opening it: " + path);
        capability.bookmark = Data(token(capability.path, capability.identity));
    }
    if (afterBookmark)
        afterBookmark();

    // The parent is looked up by path again and the item through the pinned descriptor; together
    // they show that the path still leads to the same item. Only the parent's identity is
    // compared, so other entries may come and go in it.
    const auto parentNow = itemStatusAt(AT_FDCWD, parentFolder(item).c_str(), true);
    const auto itemNow = itemStatusAt(parent.get(), name.c_str());
    if (!parentNow ||
        platform::identityString(*parentNow) != platform::identityString(*parentStatus) ||
        !itemNow || metadataVersion(*itemNow) != version)
        throw ServiceError("The archive input changed while preparing it: " + path);
    if (opened) {
        const auto openedNow = openedStatus(opened.get());
        if (!openedNow || metadataVersion(*openedNow) != version)
            throw ServiceError("The opened archive input changed: " + path);
    }
    capability.validate(writable);
    return capability;
}

ArchiveAccess::ArchiveAccess(ArchiveCapability capability, bool output)
    : capability_(std::move(capability)) {
    capability_.validate(output);
    // Links carry no bookmark, so for them only the check of the item itself below applies.
    if (capability_.bookmark &&
        capability_.bookmark->bytes != token(capability_.path, capability_.identity))
        throw ServiceError("The archive capability changed or is stale.");
    if (!valid())
        throw ServiceError("The archive input changed before use: " + capability_.path);
}

bool ArchiveAccess::valid() const {
    struct statx status {};
    if (platform::fileStatus(capability_.path, false, status) != 0)
        return false;
    if (kindOf(status) != capability_.kind ||
        (capability_.kind == ArchiveCapability::Kind::file && !platform::isRegularFile(status)) ||
        platform::identityString(status) != capability_.identity)
        return false;
    // Creating the result inside the output folder changes that folder's metadata, so a writable
    // capability is held to kind and identity only.
    return capability_.writable || metadataVersion(status) == capability_.resourceVersion;
}

} // namespace ferrowin
