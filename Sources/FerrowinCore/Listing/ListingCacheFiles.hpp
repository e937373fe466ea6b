#pragma once
// What the listing cache's sources check of the folders and files they open: only a private
// folder or file of this user, opened without following links, is the cache's own.

#include "Listing/ListingCacheAuthority.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

namespace ferrowin::listingcache {

constexpr int directoryFlags = O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC;

inline ListingCacheFile identityOf(const struct stat& s) {
    return {static_cast<std::uint64_t>(s.st_dev), s.st_ino};
}

inline bool privateFolder(const struct stat& s) {
    return S_ISDIR(s.st_mode) && s.st_uid == getuid() && (s.st_mode & 0777) == 0700;
}

inline bool privateFile(const struct stat& s) {
    return S_ISREG(s.st_mode) && s.st_uid == getuid() && (s.st_mode & 0777) == 0600 &&
           s.st_nlink == 1;
}

} // namespace ferrowin::listingcache
