/*
 * Makes one desktop entry the default handler for folders and can hand that role back.
 * setEnabled() stores the previous default in the defaults domain before it writes the new one,
 * and reads that backup when it is switched off. Reading and writing the default go through read_
 * and write_, which fall back to the GIO functions when the caller passes none. The GIO path needs
 * a desktop file it can find, so writeDesktopFile() creates one for the program's own id when no
 * installed entry exists.
 */
#include "Services/DefaultFileViewer.hpp"

#include "Codec/JsonCodec.hpp"
#include "Platform/CodeIdentity/CodeIdentity.hpp"
#include "Platform/UserFolders/HomeFolder.hpp"
#include "Services/Installation.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <filesystem>
#include <fstream>

namespace ferrowin {
namespace {

constexpr const char* folderType = "inode/directory";

// hadValue tells "there was no default" from "this was the default". The field names are the
// stored keys, so renaming one would make earlier backups unreadable.
struct Backup {
    std::optional<bool> hadValue;
    std::optional<std::string> value;
    static constexpr auto jsonFields() {
        return std::tuple{json::field("hadValue", &Backup::hadValue),
                          json::field("value", &Backup::value)};
    }
};

std::filesystem::path dataHome() {
    if (auto data = platform::xdgFolder("XDG_DATA_HOME"))
        return std::move(*data);
    return std::filesystem::path(platform::homeFolder()) / ".local/share";
}

} // namespace

DefaultFileViewer::DefaultFileViewer(std::string identifier, UserDefaults defaults,
                                     std::string domain, Read read, Write write)
    : identifier_(std::move(identifier)), defaults_(std::move(defaults)),
      domain_(std::move(domain)), read_(read ? std::move(read) : Read(&systemDefault)),
      write_(write ? std::move(write) : Write(&setSystemDefault)) {
    // GIO keeps the desktop files it has read and learns of new ones only later, from its
    // folder monitors: Ferrowin's own is in place before GIO is asked, so that it can be made
    // the default at once. An installed Ferrowin has its desktop entry already.
    using SystemWrite = bool (*)(const std::optional<std::string>&);
    // target() gives null unless write_ holds a plain function pointer of this type, so a caller's
    // own writer never causes a desktop file to be written here.
    const auto* system = write_.target<SystemWrite>();
    if (system && *system == &setSystemDefault && identifier_ == desktopId &&
        !Installation::installedDesktopEntry(desktopId))
        writeDesktopFile();
}

// Having no default at all compares unequal to the identifier and counts as disabled.
bool DefaultFileViewer::isEnabled() const {
    return read_() == identifier_;
}

// If "other.desktop" was the default, enabling stores true with that id, and disabling writes it
// back. If there was none, it stores false, and disabling passes nullopt, which resets the
// association. Returns true as well when nothing had to change.
bool DefaultFileViewer::setEnabled(bool enabled) {
    const auto previous = read_();
    // The whole domain is read, changed and stored again, so its other keys are kept.
    auto domain = defaults_.persistentDomain(domain_).value_or(DefaultsDomain{});
    if (enabled) {
        if (isEnabled())
            return true;
        Backup backup{previous.has_value(), previous};
        domain[backupKey] = json::encode(backup);
        // The backup is saved first: if that fails, the system's default has not been touched.
        try {
            defaults_.setPersistentDomain(domain, domain_);
        } catch (...) {
            return false;
        }
        if (!write_(identifier_)) {
            write_(previous);
            return false;
        }
        return true;
    }
    // Another program may have become the default since; its choice is left alone.
    if (!isEnabled())
        return true;
    std::optional<std::string> restore;
    if (const auto stored = domain.find(backupKey); stored != domain.end()) {
        try {
            const auto backup = json::decode<Backup>(stored->second);
            if (backup.hadValue.value_or(false))
                restore = backup.value;
        } catch (...) {
            // An unreadable backup counts as no previous choice.
        }
    }
    if (!write_(restore)) {
        write_(previous);
        return false;
    }
    // Erased only after the restore succeeded. A failure to save this is ignored, because the
    // default itself is already back.
    domain.erase(backupKey);
    try {
        defaults_.setPersistentDomain(domain, domain_);
    } catch (...) {
    }
    return true;
}

std::optional<std::string> DefaultFileViewer::systemDefault() {
    GAppInfo* info = g_app_info_get_default_for_type(folderType, FALSE);
    if (!info)
        return std::nullopt;
    std::optional<std::string> id;
    // The id text belongs to info, so it is copied before the reference is released.
    if (const char* text = g_app_info_get_id(info))
        id = text;
    g_object_unref(info);
    return id;
}

bool DefaultFileViewer::setSystemDefault(const std::optional<std::string>& id) {
    if (!id) {
        // Dropping the user's own choice hands folders back to the system's default.
        g_app_info_reset_type_associations(folderType);
        return true;
    }
    // The entry has to exist before the lookup below, which gives null for an id without a desktop
    // file.
    if (*id == desktopId && !Installation::installedDesktopEntry(desktopId) && !writeDesktopFile())
        return false;
    GDesktopAppInfo* info = g_desktop_app_info_new(id->c_str());
    if (!info)
        return false;
    GError* error = nullptr;
    const bool done = g_app_info_set_as_default_for_type(G_APP_INFO(info), folderType, &error);
    if (error)
        g_error_free(error);
    g_object_unref(info);
    return done;
}

// Writes to a temporary file and renames it, so a reader finds either the old entry or the
// complete new one. A folder that could not be created shows up as a failed flush.
bool DefaultFileViewer::writeDesktopFile() {
    const auto folder = dataHome() / "applications";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    const auto file = folder / desktopId;
    const auto temporary = folder / (std::string(desktopId) + ".new");
    {
        std::ofstream out(temporary, std::ios::trunc);
        // The Exec key's reserved characters are quoted with backslashes inside double quotes.
        std::string exec;
        // A $ in the path is written as two backslashes and the $, because the file's string
        // escaping takes one of them away before the quoting is read. A % is doubled, since a
        // single one starts a field code such as %U.
        for (char c : platform::ownExecutablePath()) {
            if (c == '"' || c == '`' || c == '$' || c == '\\')
                exec += "\\\\";
            if (c == '%')
                exec += '%';
            exec += c;
        }
        out << "[Desktop Entry]\nType=Application\nName=Ferrowin\nExec=\"" << exec
            << "\" %U\nMimeType=inode/directory;\nCategories=System;FileManager;\n"
               "NoDisplay=false\nTerminal=false\n";
        if (!out.flush())
            return false;
    }
    // The stream is closed by the end of the block above. The call sets error anew, so an earlier
    // value from creating the folder does not count.
    std::filesystem::rename(temporary, file, error);
    return !error;
}

} // namespace ferrowin
