#include "FileItems.hpp"

#include "Accounts/Accounts.hpp"
#include "ContentTypes/ContentTypes.hpp"
#include "FileStatus/FileStatus.hpp"
#include "Model/Identity.hpp"
#include "Model/PathText.hpp"
#include "Model/ServiceError.hpp"
#include "Model/SourceFiles.hpp"
#include "Text/Unicode.hpp"
#include "Volumes/Volumes.hpp"

#include <array>
#include <cstring>

namespace ferrowin {
namespace {

constexpr std::size_t maximumNameCharacters = 128;

// The first 128 characters of a name; a name that is not valid UTF-8 cannot travel in a frame
// and counts as no name.
std::optional<std::string> presentable(const std::optional<std::string>& name) {
    if (!name || !text::isValidUtf8(*name))
        return std::nullopt;
    return std::string(text::prefixCharacters(*name, maximumNameCharacters));
}

template <class Map, class Key, class Make>
auto cached(Map& map, std::size_t limit, const Key& key, Make make) {
    if (const auto found = map.find(key); found != map.end())
        return found->second;
    auto value = make();
    if (map.size() < limit)
        map.emplace(key, value);
    return value;
}

std::string lowerCased(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

// Folders shown and opened as one item, by their lower-cased extension.
bool packageExtension(std::string_view extension) {
    constexpr std::array<std::string_view, 7> packages = {
        "app", "bundle", "framework", "photoslibrary", "pages", "numbers", "key"};
    for (const auto package : packages)
        if (extension == package)
            return true;
    return false;
}

double seconds(const statx_timestamp& time) {
    return double(time.tv_sec);
}

} // namespace

std::string IdentityNames::owner(std::uint32_t uid) {
    return cached(owners_, ownerLimit, uid, [&] {
        return presentable(platform::userName(uid)).value_or(std::to_string(uid));
    });
}

std::string IdentityNames::group(std::uint32_t gid) {
    return cached(groups_, groupLimit, gid, [&] {
        return presentable(platform::groupName(gid)).value_or(std::to_string(gid));
    });
}

FileDeletionAccess IdentityNames::parentAccess(const std::string& path) {
    const std::string parent = PathText::deletingLastComponent(path);
    return cached(parents_, parentLimit, parent, [&] { return FileDeletionAccess(parent); });
}

FileDeletionAccess IdentityNames::parentAccess(const std::string& path, int folderFd) {
    // The descriptor's own name in /proc leads to the open folder itself, whatever its path.
    return cached(parents_, parentLimit, PathText::deletingLastComponent(path),
                  [&] { return FileDeletionAccess("/proc/self/fd/" + std::to_string(folderFd)); });
}

std::optional<ThumbnailLocation> IdentityNames::thumbnailLocation(const std::string& path,
                                                                  std::uint64_t device) {
    if (const auto found = thumbnailLocations_.find(device); found != thumbnailLocations_.end())
        return found->second;
    const auto volume = platform::volumeClass(path);
    if (!volume)
        return std::nullopt;
    const ThumbnailLocation location = !volume->local     ? ThumbnailLocation::network
                                       : volume->internal ? ThumbnailLocation::local
                                                          : ThumbnailLocation::external;
    if (thumbnailLocations_.size() < locationLimit)
        thumbnailLocations_.emplace(device, location);
    return location;
}

FileItem fileItem(const std::string& path, IdentityNames& names, bool basic,
                  const std::optional<std::string>& parentIdentity) {
    struct statx entry {};
    if (const int error = platform::fileStatus(path, false, entry))
        throw ServiceError(std::strerror(error));
    return fileItem(FolderEntry{AT_FDCWD, path.c_str(), path}, entry, names, basic, parentIdentity);
}

FileItem fileItem(const FolderEntry& at, const struct statx& entry, IdentityNames& names,
                  bool basic, const std::optional<std::string>& parentIdentity) {
    const std::string& path = at.path;
    std::optional<FileDeletionAccess> parent;
    if (!basic || !parentIdentity)
        parent = at.folderFd == AT_FDCWD ? names.parentAccess(path)
                                         : names.parentAccess(path, at.folderFd);

    const std::optional<ResolvedFileSource> source =
        basic ? std::nullopt : resolvedFileSource(at.folderFd, at.name, path, entry);
    const struct statx& effective = source ? source->metadata : entry;
    const std::string& resolvedPath = source ? source->path : path;
    const bool isDirectory = platform::isFolder(effective);
    const bool isSymlink = platform::isLink(entry);

    std::optional<platform::ContentType> contentType;
    std::string kind = isDirectory ? "Folder" : "File";
    if (!basic && !isDirectory) {
        contentType = platform::contentTypeForExtension(PathText::extension(resolvedPath));
        if (contentType && !contentType->description.empty())
            kind = contentType->description;
    }

    const std::string extension = lowerCased(PathText::extension(resolvedPath));
    const bool isPackage = isDirectory && packageExtension(extension);
    if (isPackage)
        kind = extension == "app" ? "Application" : "Package";

    FileItem item = FileItem::make(
        path, isDirectory, isSymlink, false, std::int64_t(entry.stx_size), seconds(entry.stx_mtime),
        double(platform::birthTime(entry).seconds), seconds(entry.stx_atime), entry.stx_uid,
        entry.stx_gid, std::uint16_t(entry.stx_mode & 07777), std::move(kind));
    FileItemFields& f = item.edit();
    f.isPackage = isPackage;
    f.metadataComplete = !basic;
    f.metadataVersion = metadataVersion(entry);
    f.parentIdentity = parentIdentity ? parentIdentity
                       : parent       ? parent->parentIdentity
                                      : std::nullopt;
    f.entryIdentity = entryIdentityString(entry);
    f.filesystemDevice = deviceNumber(deviceOf(entry));
    if (isDirectory) {
        f.folderDevice = deviceNumber(deviceOf(effective));
        f.folderIdentity = folderIdentityString(deviceOf(effective), effective.stx_ino);
    }
    f.typeIsResolved = !basic || isDirectory;
    if (basic)
        return item;

    // A link's thumbnail version names its target, so a target whose path is not valid UTF-8
    // (which no frame can carry) gets no thumbnail rather than failing the whole listing.
    const bool eligible = source && platform::isRegularFile(effective) && contentType &&
                          (contentType->image || contentType->movie) &&
                          text::isValidUtf8(source->path);
    f.thumbnailEligible = eligible;
    if (eligible) {
        f.thumbnailSize = std::int64_t(effective.stx_size);
        f.thumbnailVersion = isSymlink ? thumbnailVersion(entry, *source) : f.metadataVersion;
    }
    f.ownerName = names.owner(entry.stx_uid);
    f.groupName = names.group(entry.stx_gid);
    f.canDelete = parent->allows(entry);
    if (source)
        f.thumbnailLocation = names.thumbnailLocation(resolvedPath, deviceOf(effective));
    if (!isDirectory && !isSymlink && contentType)
        f.typeIdentifier = contentType->identifier;
    return item;
}

} // namespace ferrowin
