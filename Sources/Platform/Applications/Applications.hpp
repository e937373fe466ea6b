#pragma once
// The applications that open a content type, in place of the system workspace: GIO's desktop
// application infos, each named by the path of its desktop file.

#include <optional>
#include <string>
#include <vector>

namespace ferrowin::platform {

// The desktop files of every application that declares it opens the type (or a type it
// derives from), in GIO's order; applications without a desktop file are left out.
std::vector<std::string> applicationsForType(const std::string& contentType);
// The desktop file of the application the user's mimeapps.list, or else GIO, opens the type
// with; nothing when there is none.
std::optional<std::string> defaultApplicationForType(const std::string& contentType);
// The application's name as its desktop entry gives it for the user's language ("Text Editor"
// for org.gnome.TextEditor.desktop); nothing when the file is no readable desktop entry.
std::optional<std::string> applicationName(const std::string& desktopFile);

} // namespace ferrowin::platform
