#pragma once
// The user's special folders, which macOS knows by fixed names (Desktop, Documents, Downloads,
// Movies, Music, Pictures, Public, Applications), as this desktop names them: the XDG user
// folders of "$XDG_CONFIG_HOME/user-dirs.dirs" (written by xdg-user-dirs, possibly localized),
// and the folder of the installed applications' desktop files for Applications.

#include <optional>
#include <string>
#include <string_view>

namespace ferrowin::platform {

enum class UserFolder { desktop, documents, downloads, movies, music, pictures, publicShare };

// The folder's path: its entry in user-dirs.dirs when that names "$HOME/…" or an absolute path
// other than the home folder itself, else the home folder and the standard English name.
std::string userFolder(UserFolder folder);
// The file that names them: "$XDG_CONFIG_HOME/user-dirs.dirs" (also where it does not exist).
std::string userFoldersFile();

// The folder of the installed applications, in place of /Applications.
inline constexpr std::string_view applicationsFolder = "/usr/share/applications";

// The folder a macOS folder name below the home folder stands for ("Movies" is the videos
// folder), or "Applications" as the applications folder; nothing for any other name.
std::optional<std::string> userFolderNamed(std::string_view name);

} // namespace ferrowin::platform
