#pragma once
// File items from the file system: one path becomes the FileItem every listing, search and
// metadata service sends. IdentityNames caches, for one request, what many of its items share.

#include "Model/FileDrop.hpp"
#include "Model/FileItem.hpp"
#include "Model/ThumbnailLocation.hpp"
#include "Platform/ContentTypes/ContentTypes.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace ferrowin {

// One per request, used by its thread only. Each cache stores new entries only while it holds
// fewer than its limit; past that, lookups are made afresh every time.
class IdentityNames {
public:
    static constexpr std::size_t ownerLimit = 512;
    static constexpr std::size_t groupLimit = 512;
    static constexpr std::size_t parentLimit = 512;
    static constexpr std::size_t locationLimit = 128;
    static constexpr std::size_t contentTypeLimit = 512;

    // The account or group name (cut to 128 characters), or the id in decimal when the system
    // has no name for it.
    std::string owner(std::uint32_t uid);
    std::string group(std::uint32_t gid);
    // The deletion facts of the folder that holds path, valid until the next call.
    const FileDeletionAccess& parentAccess(const std::string& path);
    // The same for an entry of the open folder folderFd, examined through the descriptor.
    const FileDeletionAccess& parentAccess(const std::string& path, int folderFd);
    // platform::contentTypeForExtension without copying its answer: null for no type; valid
    // until the next call.
    const platform::ContentType* contentType(std::string_view extension);
    // The class of the volume of path on device; nothing when the volume cannot be examined.
    std::optional<ThumbnailLocation> thumbnailLocation(const std::string& path,
                                                       std::uint64_t device);

private:
    // Looked up by the views of paths that every entry of a folder shares, without a copy.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept {
            return std::hash<std::string_view>{}(text);
        }
    };
    template <class Value>
    using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

    std::unordered_map<std::uint32_t, std::string> owners_;
    std::unordered_map<std::uint32_t, std::string> groups_;
    TextMap<FileDeletionAccess> parents_;
    // The entry of parents_ the last look-up through a folder's descriptor found; nodes stay.
    const TextMap<FileDeletionAccess>::value_type* lastParent_ = nullptr;
    std::unordered_map<std::uint64_t, ThumbnailLocation> thumbnailLocations_;
    TextMap<std::optional<platform::ContentType>> contentTypes_;
    // The answers past a cache's limit, held for the caller until the next call.
    std::optional<FileDeletionAccess> uncachedParent_;
    std::optional<platform::ContentType> uncachedType_;
};

// Reads the item at path. The basic mode reads the entry's own status (and the parent's facts
// when no parent identity is given) and nothing else; the full mode also follows a link, types
// the item by its extension and fills names, deletability and thumbnail facts. Fails only when
// the entry's status cannot be read, with the system's text for the error.
FileItem fileItem(const std::string& path, IdentityNames& names, bool basic,
                  const std::optional<std::string>& parentIdentity);

// An entry of an open folder: every lookup goes through the folder's descriptor and the name,
// so the item is the entry of the folder that was opened even when its path now names another
// one or is longer than PATH_MAX. path is what the item carries.
struct FolderEntry {
    int folderFd;
    const char* name;
    const std::string& path;
};

// The same for an entry whose own status (links not followed) has been read.
FileItem fileItem(const FolderEntry& entry, const struct statx& status, IdentityNames& names,
                  bool basic, const std::optional<std::string>& parentIdentity);

} // namespace ferrowin
