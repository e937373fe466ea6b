/*
 * Turns an entry's status into a FileItem, in a quick basic form or a full one. The path overload
 * reads the status and passes it to the descriptor overload, which does all the building. For a
 * link it keeps two views apart: size, times, owner and mode come from the link itself, while
 * folder state, type and thumbnail facts come from its target when that can be resolved. Full mode
 * draws names, parent facts, content types and volume classes from IdentityNames, so one instance
 * should be shared by all items of a request.
 */
#include "FerrowinWorker/FileItems.hpp"

#include "Codec/Utf8.hpp"
#include "Model/Identity.hpp"
#include "Model/PathText.hpp"
#include "Model/ServiceError.hpp"
#include "Model/SourceFiles.hpp"
#include "Platform/Accounts/Accounts.hpp"
#include "Platform/ContentTypes/ContentTypes.hpp"
#include "Platform/FileStatus/FileStatus.hpp"
#include "Platform/Volumes/Volumes.hpp"
#include "Text/Unicode.hpp"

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

// Returns a copy, so the result does not depend on the map afterwards. Once the map is full,
// stored keys are still answered from it, but each new key runs make on every call. make must
// return exactly the map's value type, since both returns deduce one type.
template <class Map, class Key, class Make>
auto cached(Map& map, std::size_t limit, const Key& key, Make make) {
    if (const auto found = map.find(key); found != map.end())
        return found->second;
    auto value = make();
    if (map.size() < limit)
        map.emplace(key, value);
    return value;
}

// Changes ASCII letters only, so the result does not depend on the locale and the bytes of longer
// UTF-8 characters stay intact: "APP" becomes "app".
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

// Drops the nanoseconds, so times within the same second compare equal in the item.
double seconds(const statx_timestamp& time) {
    return double(time.tv_sec);
}

} // namespace

// An account without a usable name shows its number, so uid 1000 gives "1000". That fallback is
// cached like a real name, and the failed lookup is not repeated.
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

// A stored answer stays where it is when the map grows, but one past the limit lives in
// uncachedParent_ and is replaced by the next such call. Callers should therefore finish with the
// reference before asking again.
const FileDeletionAccess& IdentityNames::parentAccess(const std::string& path) {
    const std::string_view parent = PathText::parentPart(path);
    if (const auto found = parents_.find(parent); found != parents_.end())
        return found->second;
    FileDeletionAccess access{std::string(parent)};
    if (parents_.size() < parentLimit)
        return parents_.emplace(std::string(parent), std::move(access)).first->second;
    return uncachedParent_.emplace(std::move(access));
}

// Shares parents_ with the overload above, keyed by the parent's path text, so whichever overload
// asks first decides the stored answer. Nothing is erased from the map, which keeps lastParent_
// valid. Past the limit lastParent_ is left alone, and the folder is examined again for each of
// its entries.
const FileDeletionAccess& IdentityNames::parentAccess(const std::string& path, int folderFd) {
    const std::string_view parent = PathText::parentPart(path);
    // A folder's entries come one after another: the last answer is compared before hashing.
    if (lastParent_ && lastParent_->first == parent)
        return lastParent_->second;
    if (const auto found = parents_.find(parent); found != parents_.end()) {
        lastParent_ = &*found;
        return found->second;
    }
    // The descriptor's own name in /proc leads to the open folder itself, whatever its path.
    FileDeletionAccess access{"/proc/self/fd/" + std::to_string(folderFd)};
    if (parents_.size() < parentLimit) {
        lastParent_ = &*parents_.emplace(std::string(parent), std::move(access)).first;
        return lastParent_->second;
    }
    return uncachedParent_.emplace(std::move(access));
}

// A missing type is cached as well, so an unknown extension is looked up once while there is room.
// The key is the extension exactly as passed: "JPG" and "jpg" take two places.
const platform::ContentType* IdentityNames::contentType(std::string_view extension) {
    if (const auto found = contentTypes_.find(extension); found != contentTypes_.end())
        return found->second ? &*found->second : nullptr;
    auto type = platform::contentTypeForExtension(extension);
    if (contentTypes_.size() < contentTypeLimit) {
        const auto& held =
            contentTypes_.emplace(std::string(extension), std::move(type)).first->second;
        return held ? &*held : nullptr;
    }
    uncachedType_ = std::move(type);
    return uncachedType_ ? &*uncachedType_ : nullptr;
}

// The first path seen on a device decides the answer for all later ones on it. A failed
// examination is not stored, so the next item on that device tries again.
std::optional<ThumbnailLocation> IdentityNames::thumbnailLocation(const std::string& path,
                                                                  std::uint64_t device) {
    if (const auto found = thumbnailLocations_.find(device); found != thumbnailLocations_.end())
        return found->second;
    const auto volume = platform::volumeClass(path);
    if (!volume)
        return std::nullopt;
    // Being local is tested first: a volume that is not local counts as network even if it is also
    // marked internal.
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
    // With AT_FDCWD and the whole path as the name, later lookups resolve the path as usual. The
    // same value tells the other overload to examine the parent by path rather than through a
    // descriptor.
    return fileItem(FolderEntry{AT_FDCWD, path.c_str(), path}, entry, names, basic, parentIdentity);
}

FileItem fileItem(const FolderEntry& at, const struct statx& entry, IdentityNames& names,
                  bool basic, const std::optional<std::string>& parentIdentity) {
    const std::string& path = at.path;
    const FileDeletionAccess* parent = nullptr;
    // The parent is skipped only when basic mode is given a parent identity. Full mode needs it in
    // any case, for the deletion test further down.
    if (!basic || !parentIdentity)
        parent = at.folderFd == AT_FDCWD ? &names.parentAccess(path)
                                         : &names.parentAccess(path, at.folderFd);

    const bool isSymlink = platform::isLink(entry);
    // Only a link has a source other than the entry itself.
    std::optional<ResolvedFileSource> linkSource;
    if (!basic && isSymlink)
        linkSource = resolvedFileSource(at.folderFd, at.name, path, entry);
    // False in basic mode and for a link whose target could not be resolved. Such a link is
    // described by its own status and counts as a file, not a folder.
    const bool sourced = !basic && (!isSymlink || linkSource);
    const struct statx& effective = linkSource ? linkSource->metadata : entry;
    const std::string& resolvedPath = linkSource ? linkSource->path : path;
    const bool isDirectory = platform::isFolder(effective);

    const platform::ContentType* contentType = nullptr;
    std::string kind = isDirectory ? "Folder" : "File";
    if (!basic && !isDirectory) {
        // The extension is the target's, so a link named "cover" that leads to "photo.jpg" is
        // typed by "jpg".
        contentType = names.contentType(PathText::extension(resolvedPath));
        if (contentType && !contentType->description.empty())
            kind = contentType->description;
    }

    const std::string extension = lowerCased(PathText::extension(resolvedPath));
    // Only folders qualify: a folder "Tool.app" becomes an "Application" and "Notes.pages" a
    // "Package", while a regular file with either name keeps the kind found above.
    const bool isPackage = isDirectory && packageExtension(extension);
    if (isPackage)
        kind = extension == "app" ? "Application" : "Package";

    // The mask keeps the permission bits with set-user-ID, set-group-ID and sticky, and drops the
    // file type: 0100644 becomes 0644.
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
    // The device of the entry itself. For a link to a folder on another volume it differs from
    // folderDevice below, which belongs to the target.
    f.filesystemDevice = deviceNumber(deviceOf(entry));
    if (isDirectory) {
        f.folderDevice = deviceNumber(deviceOf(effective));
        f.folderIdentity = folderIdentityString(deviceOf(effective), effective.stx_ino);
    }
    // Basic mode can vouch for a real folder, but not for the type of a file or for what a link
    // leads to.
    f.typeIsResolved = !basic || isDirectory;
    if (basic)
        return item;

    // A link's thumbnail version names its target, so a target whose path is not valid UTF-8
    // (which no frame can carry) gets no thumbnail rather than failing the whole listing.
    // An empty file has no picture to draw: it shows its icon without a helper trying.
    const bool eligible = sourced && platform::isRegularFile(effective) && effective.stx_size > 0 &&
                          contentType && (contentType->image || contentType->movie) &&
                          text::isValidUtf8(resolvedPath);
    f.thumbnailEligible = eligible;
    if (eligible) {
        f.thumbnailSize = std::int64_t(effective.stx_size);
        // An eligible link always has linkSource, because eligibility requires sourced. Other
        // files reuse the version computed from their own status.
        f.thumbnailVersion = isSymlink ? thumbnailVersion(entry, *linkSource) : f.metadataVersion;
    }
    f.ownerName = names.owner(entry.stx_uid);
    f.groupName = names.group(entry.stx_gid);
    // parent is set here because full mode always looks it up. The test uses the entry's own
    // status, since deleting a link removes the link and not its target.
    f.canDelete = parent->allows(entry);
    if (sourced)
        f.thumbnailLocation = names.thumbnailLocation(resolvedPath, deviceOf(effective));
    // Links are left out although their kind and thumbnail follow the target, so a link to a
    // picture can have a thumbnail but carries no type identifier.
    if (!isDirectory && !isSymlink && contentType)
        f.typeIdentifier = contentType->identifier;
    return item;
}

} // namespace ferrowin
