#pragma once
// GIO, loaded by the first content type, application or mount a process asks of it rather than
// at its start: GIO and the dozen libraries it needs (GObject, GLib, libmount, libselinux …)
// are mapped and relocated before a helper's first frame otherwise, and most requests of the
// helpers that link these facilities need none of it. The functions are GLib's own, typed by
// their declarations in GIO's headers.

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gio/gunixmounts.h>

namespace ferrowin::platform {

struct GioLibrary {
    decltype(::g_free)* g_free;
    decltype(::g_list_free_full)* g_list_free_full;
    decltype(::g_object_unref)* g_object_unref;
    decltype(::g_type_check_instance_is_a)* g_type_check_instance_is_a;
    decltype(::g_content_type_guess)* g_content_type_guess;
    decltype(::g_content_type_is_unknown)* g_content_type_is_unknown;
    decltype(::g_content_type_equals)* g_content_type_equals;
    decltype(::g_content_type_get_mime_type)* g_content_type_get_mime_type;
    decltype(::g_content_type_get_description)* g_content_type_get_description;
    decltype(::g_content_type_is_a)* g_content_type_is_a;
    decltype(::g_content_type_get_generic_icon_name)* g_content_type_get_generic_icon_name;
    decltype(::g_app_info_get_all_for_type)* g_app_info_get_all_for_type;
    decltype(::g_app_info_get_default_for_type)* g_app_info_get_default_for_type;
    decltype(::g_desktop_app_info_get_type)* g_desktop_app_info_get_type;
    decltype(::g_desktop_app_info_get_filename)* g_desktop_app_info_get_filename;
    decltype(::g_desktop_app_info_new_from_filename)* g_desktop_app_info_new_from_filename;
    decltype(::g_app_info_get_name)* g_app_info_get_name;
    decltype(::g_unix_mounts_get)* g_unix_mounts_get;
    decltype(::g_unix_mount_get_mount_path)* g_unix_mount_get_mount_path;
    decltype(::g_unix_mount_guess_should_display)* g_unix_mount_guess_should_display;
    decltype(::g_unix_mount_free)* g_unix_mount_free;
};

// Loaded at the first call and kept for the process's life (GIO keeps its type tables and the
// shared-mime-info data until the end); fails with SharedLibraryError when it cannot be.
const GioLibrary& gio();

} // namespace ferrowin::platform
