/*
 * Answers which applications open a content type and what a desktop file calls its application,
 * calling GIO through the table that gio() returns. Both type lookups reduce an application info
 * to its desktop file path with one helper. Strings are copied out before the reference that owns
 * them is released.
 */
#include "Platform/Applications/Applications.hpp"

#include "Platform/Gio/GioLibrary.hpp"

namespace ferrowin::platform {
namespace {

// GObject's type macros would call GObject directly: the same checks through the loaded GIO.
std::optional<std::string> desktopFile(GAppInfo* info) {
    const auto& g = gio();
    if (!info || !g.g_type_check_instance_is_a(reinterpret_cast<GTypeInstance*>(info),
                                               g.g_desktop_app_info_get_type()))
        return std::nullopt;
    const char* file = g.g_desktop_app_info_get_filename(reinterpret_cast<GDesktopAppInfo*>(info));
    // A missing or relative file name counts as having no desktop file.
    if (!file || file[0] != '/')
        return std::nullopt;
    return std::string(file);
}

} // namespace

std::vector<std::string> applicationsForType(const std::string& contentType) {
    std::vector<std::string> files;
    const auto& g = gio();
    GList* all = g.g_app_info_get_all_for_type(contentType.c_str());
    for (GList* node = all; node; node = node->next)
        if (auto file = desktopFile(static_cast<GAppInfo*>(node->data)))
            files.push_back(std::move(*file));
    // Drops the reference held on each info along with the list nodes; an empty list is a null
    // pointer, which is accepted.
    g.g_list_free_full(all, g.g_object_unref);
    return files;
}

std::optional<std::string> defaultApplicationForType(const std::string& contentType) {
    const auto& g = gio();
    GAppInfo* info = g.g_app_info_get_default_for_type(contentType.c_str(), FALSE);
    auto file = desktopFile(info);
    // There may be no default application, and g_object_unref does not accept null.
    if (info)
        g.g_object_unref(info);
    return file;
}

std::optional<std::string> applicationName(const std::string& desktopFile) {
    const auto& g = gio();
    GDesktopAppInfo* info = g.g_desktop_app_info_new_from_filename(desktopFile.c_str());
    if (!info)
        return std::nullopt;
    const char* name = g.g_app_info_get_name(reinterpret_cast<GAppInfo*>(info));
    std::optional<std::string> found;
    // An empty name is treated like a missing one.
    if (name && *name)
        found = name;
    g.g_object_unref(info);
    return found;
}

} // namespace ferrowin::platform
