#pragma once
// The icon theme the helper draws file icons from, and a quick lookup of a theme's PNG icons
// through the themes' icon caches ("icon-theme.cache"), so that an icon needs neither Qt's
// platform nor its image plugins.

#include <optional>
#include <string>
#include <vector>

namespace ferrowin::thumbnails {

// Where themes are looked for, and which: the theme the icons come from and the one every theme
// falls back to.
struct IconThemeSearch {
    std::vector<std::string> folders; // in search order
    std::string theme;
    std::string fallback;
};

// The system's: Adwaita over hicolor, in /usr/share/icons and /usr/share/pixmaps.
const IconThemeSearch& systemIconThemes();

// The PNG file the theme (then what it inherits, then the fallback theme) has for the first of
// `names` it knows, each name also tried without its last dash-separated part, chosen for
// `size` pixels as a theme lookup chooses: a file of a folder whose sizes cover `size`, else
// the nearest, PNG files before scalable ones. None when the choice is not a PNG, when no theme
// has any of the names, or when the caches cannot tell (a theme without an index or a current
// cache in the first folder, or one found in another folder too): the caller then asks the full
// theme lookup.
std::optional<std::string> cachedThemeIcon(const IconThemeSearch& search,
                                           const std::vector<std::string>& names, int size);

} // namespace ferrowin::thumbnails
