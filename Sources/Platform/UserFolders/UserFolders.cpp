/*
 * Maps folder identifiers and macOS names to paths through one table. A name lookup finds the
 * table row and passes its identifier on to the path lookup, which reads the configuration file
 * afresh on each call, so edits to it take effect without a restart. When the file gives no usable
 * value, the row's default name below the home folder is used. None of this checks that the
 * resulting folder exists.
 */
#include "Platform/UserFolders/UserFolders.hpp"

#include "Platform/UserFolders/HomeFolder.hpp"

#include <array>
#include <cstdlib>
#include <fstream>

namespace ferrowin::platform {
namespace {

struct Entry {
    UserFolder folder;
    std::string_view macName;
    std::string_view key;         // the user-dirs.dirs variable
    std::string_view defaultName; // xdg-user-dirs' English default
};

constexpr std::array<Entry, 7> entries{{
    {UserFolder::desktop, "Desktop", "XDG_DESKTOP_DIR", "Desktop"},
    {UserFolder::documents, "Documents", "XDG_DOCUMENTS_DIR", "Documents"},
    {UserFolder::downloads, "Downloads", "XDG_DOWNLOAD_DIR", "Downloads"},
    {UserFolder::movies, "Movies", "XDG_VIDEOS_DIR", "Videos"},
    {UserFolder::music, "Music", "XDG_MUSIC_DIR", "Music"},
    {UserFolder::pictures, "Pictures", "XDG_PICTURES_DIR", "Pictures"},
    {UserFolder::publicShare, "Public", "XDG_PUBLICSHARE_DIR", "Public"},
}};

std::string configurationFolder(const std::string& home) {
    if (auto config = xdgFolder("XDG_CONFIG_HOME"))
        return std::move(*config);
    return home + "/.config";
}

// The value of `key` in the file's shell-style assignments: one double-quoted value that starts
// with "$HOME/" or "/"; backslash escapes the next character. Nothing for any other form.
std::optional<std::string> configured(const std::string& file, std::string_view key,
                                      const std::string& home) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        // The size test keeps both index reads inside the line, and requiring "=" right after the
        // key stops a longer variable name from matching.
        if (!line.starts_with(key) || line.size() < key.size() + 2 || line[key.size()] != '=' ||
            line[key.size() + 1] != '"')
            continue;
        std::string value;
        std::size_t at = key.size() + 2;
        // An escaped quote does not end the value, because the backslash step moves past it before
        // the loop tests again.
        for (; at < line.size() && line[at] != '"'; ++at) {
            if (line[at] == '\\' && at + 1 < line.size())
                ++at;
            value.push_back(line[at]);
        }
        // The line ended before a closing quote.
        if (at >= line.size())
            return std::nullopt;
        // Dropping five characters removes "$HOME" but keeps the slash: with home "/home/u",
        // "$HOME/Films" becomes "/home/u/Films".
        if (value.starts_with("$HOME/"))
            value = home + value.substr(5);
        else if (!value.starts_with('/'))
            return std::nullopt;
        // Must come before the comparison with home, so that "$HOME/" is recognised as the home
        // folder; a lone "/" is kept.
        while (value.size() > 1 && value.back() == '/')
            value.pop_back();
        // An entry that names the home folder itself means the folder is switched off.
        if (value == home || value.find('\0') != std::string::npos)
            return std::nullopt;
        return value;
    }
    return std::nullopt;
}

} // namespace

std::string userFoldersFile() {
    return configurationFolder(homeFolder()) + "/user-dirs.dirs";
}

std::string userFolder(UserFolder folder) {
    const std::string home = homeFolder();
    for (const auto& entry : entries)
        if (entry.folder == folder) {
            if (auto path = configured(userFoldersFile(), entry.key, home))
                return *path;
            // Also reached when the entry is switched off or the file cannot be read.
            return home + "/" + std::string(entry.defaultName);
        }
    return home;
}

std::optional<std::string> userFolderNamed(std::string_view name) {
    if (name == "Applications")
        return std::string(applicationsFolder);
    for (const auto& entry : entries)
        if (entry.macName == name)
            return userFolder(entry.folder);
    return std::nullopt;
}

} // namespace ferrowin::platform
