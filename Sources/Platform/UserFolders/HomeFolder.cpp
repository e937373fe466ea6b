/*
 * Resolves base folders from the environment, taking only values that start with a slash. The home
 * lookup goes on to the password database and ends at the root folder, so it always returns an
 * absolute path.
 */
#include "Platform/UserFolders/HomeFolder.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace ferrowin::platform {

std::string homeFolder() {
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // A zero result with found still null means the user has no entry.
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

std::vector<std::string> xdgFolders(const char* variable, std::string_view fallback) {
    const char* value = std::getenv(variable);
    const std::string_view list = value && *value ? std::string_view(value) : fallback;
    std::vector<std::string> folders;
    std::size_t start = 0;
    // "/a:b:/c" gives "/a" and "/c"; an empty last entry, where start equals the size, is read and
    // dropped.
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find(':', start), list.size());
        if (const auto entry = list.substr(start, end - start); entry.starts_with('/'))
            folders.emplace_back(entry);
        start = end + 1;
    }
    return folders;
}

} // namespace ferrowin::platform
