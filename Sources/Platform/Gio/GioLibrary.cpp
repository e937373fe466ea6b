/*
 * Opens the GIO shared library at run time and resolves its functions, with GObject's and GLib's,
 * into one table of function pointers. Constructing the table opens the library first and then
 * binds the pointers. gio() does this on its first call and returns the same table from then on.
 */
#include "Platform/Gio/GioLibrary.hpp"

#include "Platform/SharedLibrary/SharedLibrary.hpp"

namespace ferrowin::platform {
namespace {

// GLib's and GObject's functions are found through GIO, which needs both.
struct LoadedGio : GioLibrary {
    SharedLibrary library{"libgio-2.0.so.0"};

    // Value-initialising the base leaves the pointers null until they are bound. The library
    // member is constructed before this body runs, so it is already open for the lookups.
    LoadedGio() : GioLibrary() {
        FERROWIN_BIND(library, *this, g_free);
        FERROWIN_BIND(library, *this, g_list_free_full);
        FERROWIN_BIND(library, *this, g_object_unref);
        FERROWIN_BIND(library, *this, g_type_check_instance_is_a);
        FERROWIN_BIND(library, *this, g_content_type_guess);
        FERROWIN_BIND(library, *this, g_content_type_is_unknown);
        FERROWIN_BIND(library, *this, g_content_type_equals);
        FERROWIN_BIND(library, *this, g_content_type_get_mime_type);
        FERROWIN_BIND(library, *this, g_content_type_get_description);
        FERROWIN_BIND(library, *this, g_content_type_is_a);
        FERROWIN_BIND(library, *this, g_content_type_get_generic_icon_name);
        FERROWIN_BIND(library, *this, g_desktop_app_info_new_from_filename);
        FERROWIN_BIND(library, *this, g_app_info_get_name);
        FERROWIN_BIND(library, *this, g_app_info_get_all_for_type);
        FERROWIN_BIND(library, *this, g_app_info_get_default_for_type);
        FERROWIN_BIND(library, *this, g_desktop_app_info_get_type);
        FERROWIN_BIND(library, *this, g_desktop_app_info_get_filename);
        FERROWIN_BIND(library, *this, g_unix_mounts_get);
        FERROWIN_BIND(library, *this, g_unix_mount_get_mount_path);
        FERROWIN_BIND(library, *this, g_unix_mount_guess_should_display);
        FERROWIN_BIND(library, *this, g_unix_mount_free);
    }
};

} // namespace

const GioLibrary& gio() {
    // Concurrent first callers wait for one construction. If the constructor throws, the static
    // stays unset and the next call tries again.
    static const GioLibrary* const loaded = new LoadedGio;
    return *loaded;
}

} // namespace ferrowin::platform
