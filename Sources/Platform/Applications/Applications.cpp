#include "Platform/Applications/Applications.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

namespace ferrowin::platform {
namespace {

std::optional<std::string> desktopFile(GAppInfo* info) {
    if (!info || !G_IS_DESKTOP_APP_INFO(info))
        return std::nullopt;
    const char* file = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(info));
    if (!file || file[0] != '/')
        return std::nullopt;
    return std::string(file);
}

} // namespace

std::vector<std::string> applicationsForType(const std::string& contentType) {
    std::vector<std::string> files;
    GList* all = g_app_info_get_all_for_type(contentType.c_str());
    for (GList* node = all; node; node = node->next)
        if (auto file = desktopFile(G_APP_INFO(node->data)))
            files.push_back(std::move(*file));
    g_list_free_full(all, g_object_unref);
    return files;
}

std::optional<std::string> defaultApplicationForType(const std::string& contentType) {
    GAppInfo* info = g_app_info_get_default_for_type(contentType.c_str(), FALSE);
    auto file = desktopFile(info);
    if (info)
        g_object_unref(info);
    return file;
}

} // namespace ferrowin::platform
