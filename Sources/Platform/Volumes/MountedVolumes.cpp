#include "Platform/Volumes/Volumes.hpp"

#include <gio/gunixmounts.h>

#include <algorithm>

namespace ferrowin::platform {

std::vector<std::string> mountedVolumes() {
    std::vector<std::string> result{"/"};
    GList* mounts = g_unix_mounts_get(nullptr);
    for (GList* node = mounts; node; node = node->next) {
        auto* mount = static_cast<GUnixMountEntry*>(node->data);
        const char* path = g_unix_mount_get_mount_path(mount);
        if (path && g_unix_mount_guess_should_display(mount) &&
            std::find(result.begin(), result.end(), path) == result.end())
            result.emplace_back(path);
    }
    g_list_free_full(mounts, reinterpret_cast<GDestroyNotify>(g_unix_mount_free));
    return result;
}

} // namespace ferrowin::platform
