/*
 * Looks up or opens an item by path, going through its folder once the path reaches PATH_MAX. Only
 * one level is split off, so the folder's own path must still fit. The calls are noexcept: a
 * failed string allocation becomes ENOMEM.
 */
#include "Platform/FileSystem/PathStatus.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

namespace ferrowin::platform {
namespace {

// The folder of a long path opened as O_PATH, and the name in it; -1 when the folder's own path
// does not fit either.
int folderOf(std::string_view path, std::string& name) noexcept {
    const auto slash = path.rfind('/');
    // Without a slash, or with only the leading one, there is no shorter folder path to go
    // through.
    if (slash == std::string_view::npos || slash == 0 || slash >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    try {
        name.assign(path.substr(slash + 1));
        return ::open(std::string(path.substr(0, slash)).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    } catch (...) {
        errno = ENOMEM;
        return -1;
    }
}

} // namespace

int pathStatus(std::string_view path, struct stat& status) noexcept {
    // PATH_MAX counts the terminating null, so the longest path passed whole has PATH_MAX - 1
    // bytes.
    if (path.size() < PATH_MAX) {
        try {
            return ::lstat(std::string(path).c_str(), &status) == 0 ? 0 : errno;
        } catch (...) {
            return ENOMEM;
        }
    }
    std::string name;
    const int folder = folderOf(path, name);
    if (folder < 0)
        return errno;
    const int result =
        ::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
    ::close(folder);
    return result;
}

int openPath(std::string_view path, int flags) noexcept {
    if (path.size() < PATH_MAX) {
        try {
            return ::open(std::string(path).c_str(), flags);
        } catch (...) {
            errno = ENOMEM;
            return -1;
        }
    }
    std::string name;
    const int folder = folderOf(path, name);
    if (folder < 0)
        return -1;
    const int opened = ::openat(folder, name.c_str(), flags);
    // Saved because close may overwrite the errno that the caller reads when openat fails.
    const int error = errno;
    ::close(folder);
    errno = error;
    return opened;
}

} // namespace ferrowin::platform
