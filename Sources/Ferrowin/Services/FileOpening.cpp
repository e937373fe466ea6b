/*
 * Hands files and URIs to desktop applications through GIO and turns a failure into text. The path
 * goes from open through fileURI to the caller's launcher or, without one, to openURI; launch goes
 * round the default application and starts the one a desktop file describes. An empty optional
 * means the start was accepted, and no state is kept between calls.
 */
#include "Services/FileOpening.hpp"

#include "Model/Localization.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <memory>

namespace ferrowin::FileOpening {

std::string fileURI(const std::string& path) {
    // GIO returns null for a path that is not absolute, and the caller then gets an empty string
    // instead of a URI. The returned text belongs to this function, hence the g_free deleter.
    std::unique_ptr<gchar, decltype(&g_free)> uri(g_filename_to_uri(path.c_str(), nullptr, nullptr),
                                                  &g_free);
    return uri ? std::string(uri.get()) : std::string();
}

bool hasDefaultApplication(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    gboolean uncertain = false;
    // With no data passed, the guess rests on the name alone: the file is not read and need not
    // exist.
    std::unique_ptr<gchar, decltype(&g_free)> type(
        g_content_type_guess(name.c_str(), nullptr, 0, &uncertain), &g_free);
    if (!type)
        return false;
    std::unique_ptr<GAppInfo, decltype(&g_object_unref)> application(
        g_app_info_get_default_for_type(type.get(), FALSE), &g_object_unref);
    return application != nullptr;
}

std::optional<std::string> openURI(const std::string& uri) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
        return std::nullopt;
    std::string message = error ? error->message : "Unknown error";
    // The message was copied above, so the GError can be released before returning.
    if (error)
        g_error_free(error);
    return message;
}

void open(const std::string& path, const std::function<void(std::string)>& onFailure,
          const Launch& launch) {
    // For "/home/docs/a.txt" the slash is at 10 and the name is "a.txt"; a path without a slash is
    // its own name.
    const auto slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string uri = fileURI(path);
    auto error = launch ? launch(uri) : openURI(uri);
    if (error)
        onFailure(L("Unable to open “%@”.\n%@", name, *error));
}

} // namespace ferrowin::FileOpening

namespace ferrowin::FileOpening {

std::optional<std::string> launch(const std::vector<std::string>& paths,
                                  const std::string& application) {
    std::unique_ptr<GDesktopAppInfo, decltype(&g_object_unref)> info(
        g_desktop_app_info_new_from_filename(application.c_str()), &g_object_unref);
    if (!info)
        return L("The application “%@” cannot be opened.", application);
    GList* files = nullptr;
    // Prepending from the last path to the first keeps the caller's order: for a, b the list is
    // first b, then a, b.
    for (auto it = paths.rbegin(); it != paths.rend(); ++it)
        files = g_list_prepend(files, g_file_new_for_path(it->c_str()));
    GError* error = nullptr;
    const bool launched = g_app_info_launch(G_APP_INFO(info.get()), files, nullptr, &error);
    // Launching does not take the list over, so both its cells and the GFile objects are released
    // here, whether it worked or not.
    g_list_free_full(files, g_object_unref);
    if (launched)
        return std::nullopt;
    std::string message = error ? error->message : "Unknown error";
    if (error)
        g_error_free(error);
    return message;
}

} // namespace ferrowin::FileOpening
