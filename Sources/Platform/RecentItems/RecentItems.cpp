#include "Platform/RecentItems/RecentItems.hpp"

#include <glib.h>

#include <memory>

namespace ferrowin::platform {
namespace {

struct BookmarksFree {
    void operator()(GBookmarkFile* file) const { g_bookmark_file_free(file); }
};
struct StrvFree {
    void operator()(gchar** list) const { g_strfreev(list); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};

// The later of the visit and the modification, in seconds since 1970; nothing when the entry
// records neither.
std::optional<double> lastUse(GBookmarkFile* file, const char* uri) {
    std::optional<double> latest;
    for (const auto read :
         {g_bookmark_file_get_visited_date_time, g_bookmark_file_get_modified_date_time}) {
        if (GDateTime* when = read(file, uri, nullptr)) {
            const double seconds =
                double(g_date_time_to_unix(when)) + g_date_time_get_microsecond(when) / 1e6;
            if (!latest || seconds > *latest)
                latest = seconds;
        }
    }
    return latest;
}

} // namespace

std::string recentlyUsedFile(const std::string& home,
                             const std::optional<std::string>& xdgDataHome) {
    std::string folder = xdgDataHome && xdgDataHome->starts_with('/')
                             ? *xdgDataHome
                             : (home == "/" ? "" : home) + "/.local/share";
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder + "/recently-used.xbel";
}

std::vector<std::string> recentFiles(const std::string& listFile, double since) {
    if (!g_file_test(listFile.c_str(), G_FILE_TEST_EXISTS))
        return {};
    std::unique_ptr<GBookmarkFile, BookmarksFree> file(g_bookmark_file_new());
    GError* failure = nullptr;
    if (!g_bookmark_file_load_from_file(file.get(), listFile.c_str(), &failure)) {
        const std::unique_ptr<GError, ErrorFree> owned(failure);
        throw RecentItemsUnreadable(owned->message);
    }
    std::vector<std::string> paths;
    const std::unique_ptr<gchar*, StrvFree> uris(g_bookmark_file_get_uris(file.get(), nullptr));
    for (gchar** uri = uris.get(); uri && *uri; ++uri) {
        const auto used = lastUse(file.get(), *uri);
        if (!used || *used < since)
            continue;
        if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
            paths.emplace_back(path);
            g_free(path);
        }
    }
    return paths;
}

} // namespace ferrowin::platform
