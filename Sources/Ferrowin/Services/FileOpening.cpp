#include "Services/FileOpening.hpp"

#include "Model/Localization.hpp"

#include <gio/gio.h>

#include <memory>

namespace ferrowin::FileOpening {

std::string fileURI(const std::string& path) {
    std::unique_ptr<gchar, decltype(&g_free)> uri(g_filename_to_uri(path.c_str(), nullptr, nullptr),
                                                  &g_free);
    return uri ? std::string(uri.get()) : std::string();
}

std::optional<std::string> openURI(const std::string& uri) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
        return std::nullopt;
    std::string message = error ? error->message : "Unknown error";
    if (error)
        g_error_free(error);
    return message;
}

void open(const std::string& path, const std::function<void(std::string)>& onFailure,
          const Launch& launch) {
    const auto slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string uri = fileURI(path);
    auto error = launch ? launch(uri) : openURI(uri);
    if (error)
        onFailure(L("Unable to open “%@”.\n%@", name, *error));
}

} // namespace ferrowin::FileOpening
