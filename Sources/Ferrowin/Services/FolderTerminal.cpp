/*
 * Finds a terminal program and starts it with a folder as its working directory. open asks find
 * for an executable; find tries the configured command on the search path first and only then
 * walks GIO's list of applications. Both steps end in a path from QStandardPaths, so an entry
 * whose program is not there is passed over.
 */
#include "Services/FolderTerminal.hpp"

#include "Model/Localization.hpp"

#include <QProcess>
#include <QStandardPaths>

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <memory>
#include <string_view>

namespace ferrowin::FolderTerminal {
namespace {

// g_app_info_get_all gives the caller the list and a reference to each entry, so both are released
// together.
struct ListRelease {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};

bool isTerminalEmulator(GAppInfo* info) {
    if (!G_IS_DESKTOP_APP_INFO(info))
        return false;
    const char* categories = g_desktop_app_info_get_categories(G_DESKTOP_APP_INFO(info));
    if (!categories)
        return false;
    const std::string_view all(categories);
    for (std::size_t start = 0; start < all.size();) {
        // The last category may lack its semicolon; find then gives npos and min clamps it to the
        // end. In "System;TerminalEmulator;" the pieces are 0 to 6 and 7 to 23, and the second
        // matches. Comparing whole pieces keeps a longer name that merely contains the word from
        // matching.
        const auto end = std::min(all.find(';', start), all.size());
        if (all.substr(start, end - start) == "TerminalEmulator")
            return true;
        start = end + 1;
    }
    return false;
}

// The executable of the first installed terminal emulator GIO knows, found on the search path.
std::optional<std::string> installedTerminal() {
    const std::unique_ptr<GList, ListRelease> all(g_app_info_get_all());
    for (GList* each = all.get(); each; each = each->next) {
        auto* info = G_APP_INFO(each->data);
        // Entries hidden from the current desktop are skipped even when they are terminals.
        if (!isTerminalEmulator(info) || !g_app_info_should_show(info))
            continue;
        const char* executable = g_app_info_get_executable(info);
        if (!executable)
            continue;
        const QString found = QStandardPaths::findExecutable(QString::fromUtf8(executable));
        if (!found.isEmpty())
            return found.toStdString();
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> find() {
    const QString configured = QStandardPaths::findExecutable("x-terminal-emulator");
    if (!configured.isEmpty())
        return configured.toStdString();
    return installedTerminal();
}

std::optional<std::string> open(const std::string& folder) {
    const auto terminal = find();
    if (!terminal)
        return L("A terminal could not be found.");
    // The detached process outlives Ferrowin; success means that it started, not that it showed a
    // window.
    if (!QProcess::startDetached(QString::fromStdString(*terminal), {},
                                 QString::fromStdString(folder)))
        return L("The terminal could not be started.");
    return std::nullopt;
}

} // namespace ferrowin::FolderTerminal
