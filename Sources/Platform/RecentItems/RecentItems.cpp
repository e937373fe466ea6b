/*
 * Works out where the desktop's recently-used list lies and reads from it the paths of files used
 * since a given moment. recentFiles gets the function table from glib(), parses the list into a
 * bookmark file and walks its URIs, asking lastUse for the time of each. Entries with no time,
 * with one before the limit, or with a URI that names no file are passed over. GLib's objects are
 * held by owners whose deleters go through the same table.
 */
#include "Platform/RecentItems/RecentItems.hpp"

#include "Platform/SharedLibrary/SharedLibrary.hpp"

#include <glib.h>

#include <memory>

namespace ferrowin::platform {
namespace {

// GLib's bookmark file, loaded by the first read of the list: the other requests of the worker
// that links this layer run without GLib.
struct GLib {
    SharedLibrary library{"libglib-2.0.so.0"};
    // The types come from the declarations in glib.h, so calls through these pointers are checked
    // against the real signatures. The leading :: is needed because each member bears the name of
    // its function.
    decltype(::g_bookmark_file_new)* g_bookmark_file_new;
    decltype(::g_bookmark_file_free)* g_bookmark_file_free;
    decltype(::g_bookmark_file_load_from_file)* g_bookmark_file_load_from_file;
    decltype(::g_bookmark_file_get_uris)* g_bookmark_file_get_uris;
    decltype(::g_bookmark_file_get_visited_date_time)* g_bookmark_file_get_visited_date_time;
    decltype(::g_bookmark_file_get_modified_date_time)* g_bookmark_file_get_modified_date_time;
    decltype(::g_date_time_to_unix)* g_date_time_to_unix;
    decltype(::g_date_time_get_microsecond)* g_date_time_get_microsecond;
    decltype(::g_error_free)* g_error_free;
    decltype(::g_file_test)* g_file_test;
    decltype(::g_filename_from_uri)* g_filename_from_uri;
    decltype(::g_free)* g_free;
    decltype(::g_strfreev)* g_strfreev;

    GLib() {
        FERROWIN_BIND(library, *this, g_bookmark_file_new);
        FERROWIN_BIND(library, *this, g_bookmark_file_free);
        FERROWIN_BIND(library, *this, g_bookmark_file_load_from_file);
        FERROWIN_BIND(library, *this, g_bookmark_file_get_uris);
        FERROWIN_BIND(library, *this, g_bookmark_file_get_visited_date_time);
        FERROWIN_BIND(library, *this, g_bookmark_file_get_modified_date_time);
        FERROWIN_BIND(library, *this, g_date_time_to_unix);
        FERROWIN_BIND(library, *this, g_date_time_get_microsecond);
        FERROWIN_BIND(library, *this, g_error_free);
        FERROWIN_BIND(library, *this, g_file_test);
        FERROWIN_BIND(library, *this, g_filename_from_uri);
        FERROWIN_BIND(library, *this, g_free);
        FERROWIN_BIND(library, *this, g_strfreev);
    }
};

// Kept for the process's life once loaded.
const GLib& glib() {
    // A static whose initializer throws stays uninitialized, so after a failed load the next call
    // tries again. Callers see that failure as RecentItemsUnreadable, the same type as for a list
    // that does not parse.
    static const GLib* const loaded = [] {
        try {
            return new GLib;
        } catch (const SharedLibraryError& error) {
            throw RecentItemsUnreadable(error.what());
        }
    }();
    return *loaded;
}

struct BookmarksFree {
    void operator()(GBookmarkFile* file) const { glib().g_bookmark_file_free(file); }
};
struct StrvFree {
    void operator()(gchar** list) const { glib().g_strfreev(list); }
};
struct ErrorFree {
    void operator()(GError* error) const { glib().g_error_free(error); }
};

// The later of the visit and the modification, in seconds since 1970; nothing when the entry
// records neither.
std::optional<double> lastUse(GBookmarkFile* file, const char* uri) {
    const auto& g = glib();
    std::optional<double> latest;
    for (const auto read :
         {g.g_bookmark_file_get_visited_date_time, g.g_bookmark_file_get_modified_date_time}) {
        // A null time means the entry lacks it, and the error is not asked for. The returned time
        // belongs to the bookmark file and must not be released here.
        if (GDateTime* when = read(file, uri, nullptr)) {
            // Whole seconds plus the fraction: 100 s and 500000 µs give 100.5, which replaces an
            // earlier 100.25.
            const double seconds =
                double(g.g_date_time_to_unix(when)) + g.g_date_time_get_microsecond(when) / 1e6;
            if (!latest || seconds > *latest)
                latest = seconds;
        }
    }
    return latest;
}

} // namespace

std::string recentlyUsedFile(const std::string& home,
                             const std::optional<std::string>& xdgDataHome) {
    // A home of "/" is dropped before the suffix, giving "/.local/share" rather than
    // "//.local/share". A relative XDG_DATA_HOME counts as unset.
    std::string folder = xdgDataHome && xdgDataHome->starts_with('/')
                             ? *xdgDataHome
                             : (home == "/" ? "" : home) + "/.local/share";
    // "/data//" becomes "/data"; the size check keeps a lone "/" from being emptied.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder + "/recently-used.xbel";
}

std::vector<std::string> recentFiles(const std::string& listFile, double since) {
    const auto& g = glib();
    // Tested first because loading a missing file would be reported as an error, while here it
    // means no recent files.
    if (!g.g_file_test(listFile.c_str(), G_FILE_TEST_EXISTS))
        return {};
    std::unique_ptr<GBookmarkFile, BookmarksFree> file(g.g_bookmark_file_new());
    GError* failure = nullptr;
    if (!g.g_bookmark_file_load_from_file(file.get(), listFile.c_str(), &failure)) {
        // The message belongs to the error, so the exception copies it before the owner frees it
        // on the way out.
        const std::unique_ptr<GError, ErrorFree> owned(failure);
        throw RecentItemsUnreadable(owned->message);
    }
    std::vector<std::string> paths;
    const std::unique_ptr<gchar*, StrvFree> uris(g.g_bookmark_file_get_uris(file.get(), nullptr));
    for (gchar** uri = uris.get(); uri && *uri; ++uri) {
        const auto used = lastUse(file.get(), *uri);
        if (!used || *used < since)
            continue;
        // Null for a URI that is not a file URI, such as an https one; such an entry is skipped
        // without failing the list.
        if (gchar* path = g.g_filename_from_uri(*uri, nullptr, nullptr)) {
            paths.emplace_back(path);
            g.g_free(path);
        }
    }
    return paths;
}

} // namespace ferrowin::platform
