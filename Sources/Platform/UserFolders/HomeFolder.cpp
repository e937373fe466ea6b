#include "Platform/UserFolders/HomeFolder.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace ferrowin::platform {

std::string homeFolder() {
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/')
        return found->pw_dir;
    return "/";
}

std::optional<std::string> xdgFolder(const char* variable) {
    if (const char* value = std::getenv(variable); value && value[0] == '/')
        return value;
    return std::nullopt;
}

} // namespace ferrowin::platform
