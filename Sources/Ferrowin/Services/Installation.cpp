/*
 * Tells from the executable's path whether this copy is installed, and finds installed desktop
 * entries. The update default is simply the opposite of that answer.
 */
#include "Services/Installation.hpp"

#include "Platform/CodeIdentity/CodeIdentity.hpp"
#include "Platform/UserFolders/HomeFolder.hpp"

#include <string>
#include <system_error>

namespace ferrowin::Installation {

// Only the path's text is compared: "/usr/lib/ferrowin/Ferrowin.app/Contents/MacOS/Ferrowin"
// passes under any prefix, while a bundle in a build folder fails.
bool isInstalledExecutable(const std::filesystem::path& executable) {
    // Contents/MacOS/Ferrowin → Ferrowin.app → lib/ferrowin.
    const auto bundle = executable.parent_path().parent_path().parent_path();
    const auto home = bundle.parent_path();
    return bundle.filename() == "Ferrowin.app" && home.filename() == "ferrowin" &&
           home.parent_path().filename() == "lib";
}

bool runsInstalled() {
    return isInstalledExecutable(platform::ownExecutablePath());
}

bool automaticUpdateChecksByDefault() {
    return !runsInstalled();
}

std::optional<std::filesystem::path> installedDesktopEntry(std::string_view id) {
    for (const auto& folder :
         platform::xdgFolders("XDG_DATA_DIRS", "/usr/local/share:/usr/share")) {
        const auto entry = std::filesystem::path(folder) / "applications" / std::string(id);
        // With an error code, a folder that cannot be examined counts as having no entry instead
        // of throwing.
        std::error_code error;
        if (std::filesystem::is_regular_file(entry, error))
            return entry;
    }
    return std::nullopt;
}

} // namespace ferrowin::Installation
