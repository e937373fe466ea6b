#pragma once
// The freedesktop icon theme every icon of the windows comes from. The desktop names it through
// Qt's platform theme; where it names none (Qt's offscreen platform names "", a bare X server
// "hicolor", whose generic set is nearly empty) an installed full theme takes its place, Adwaita
// before hicolor, and stands behind the desktop's theme for the names that theme lacks. Themes
// are looked for in the XDG data folders, which the offscreen platform leaves out.

#include <QIcon>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowin {

struct IconThemeChoice {
    std::string theme;
    std::string fallback;
    bool operator==(const IconThemeChoice&) const = default;
};

// The themes to use, given the one the desktop names and which themes are installed.
IconThemeChoice chooseIconTheme(std::string_view named,
                                const std::function<bool(std::string_view)>& installed);

// The folders icon themes are looked for in, in search order: $XDG_DATA_HOME/icons, ~/.icons,
// each $XDG_DATA_DIRS/icons, /usr/share/pixmaps.
std::vector<std::string> iconThemeFolders();

// Sets Qt's theme, fallback and search folders as chosen above; once per process, on the GUI
// thread, before the first icon is looked up.
void useDesktopIconTheme();

// The theme's icon for the first of the names it has; a "-symbolic" one is drawn in the text
// colour of the palette it is painted with, as such icons are meant to be. Empty when none.
QIcon themeIcon(std::initializer_list<std::string_view> names);

} // namespace ferrowin
