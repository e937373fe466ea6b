#include "Platform/UserFolders/TemporaryFolder.hpp"

#include "Platform/UserFolders/HomeFolder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace ferrowin::platform {
namespace {

// A folder itself (not a link to one), owned by the real user, closed to group and others.
bool isPrivateFolder(const std::string& path) {
    struct stat status {};
    return !path.empty() && path.front() == '/' && lstat(path.c_str(), &status) == 0 &&
           S_ISDIR(status.st_mode) && status.st_uid == getuid() && (status.st_mode & 077) == 0;
}

} // namespace

std::optional<std::string> userTemporaryFolder() {
    if (const auto runtime = xdgFolder("XDG_RUNTIME_DIR"); runtime && isPrivateFolder(*runtime))
        return runtime;
    // A helper has no runtime folder of its own: its parent hands it its private folder.
    if (const char* handed = std::getenv("TMPDIR"); handed && isPrivateFolder(handed))
        return std::string(handed);
    const std::string fallback = "/tmp/ferrowin-" + std::to_string(getuid());
    mkdir(fallback.c_str(), 0700);
    if (isPrivateFolder(fallback))
        return fallback;
    return std::nullopt;
}

} // namespace ferrowin::platform
