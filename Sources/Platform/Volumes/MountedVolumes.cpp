/*
 * Builds the list of mount points to show from GIO's Unix mount table.
 */
#include "Platform/Volumes/Volumes.hpp"

#include "Platform/Gio/GioLibrary.hpp"

#include <algorithm>

namespace ferrowin::platform {

std::vector<std::string> mountedVolumes() {
    std::vector<std::string> result{"/"};
    const auto& g = gio();
    GList* mounts = g.g_unix_mounts_get(nullptr);
    for (GList* node = mounts; node; node = node->next) {
        auto* mount = static_cast<GUnixMountEntry*>(node->data);
        const char* path = g.g_unix_mount_get_mount_path(mount);
        // The seeded "/" also takes part in the search, so the table's own root entry is not added
        // a second time; of two mounts stacked on one path, the first stays.
        if (path && g.g_unix_mount_guess_should_display(mount) &&
            std::find(result.begin(), result.end(), path) == result.end())
            result.emplace_back(path);
    }
    g.g_list_free_full(mounts, reinterpret_cast<GDestroyNotify>(g.g_unix_mount_free));
    return result;
}

} // namespace ferrowin::platform
