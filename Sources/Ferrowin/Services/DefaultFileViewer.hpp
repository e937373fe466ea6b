#pragma once
// Making Ferrowin the desktop's default file manager and giving the role back: the default
// application of "inode/directory" in mimeapps.list, set through GIO with a desktop file for
// Ferrowin under $XDG_DATA_HOME/applications, written when the switch is made (before GIO is
// first asked) and again when Ferrowin is made the default. The
// previous default is kept in the application's defaults under
// "ExternalFileViewerPreviousSetting" until the role is given back.

#include "Model/UserDefaults.hpp"

#include <functional>
#include <optional>
#include <string>

namespace ferrowin {

class DefaultFileViewer {
public:
    // The desktop file id of Ferrowin.
    static constexpr const char* desktopId = "nl.pmorvik.tarnquill.app.desktop";
    static constexpr const char* backupKey = "ExternalFileViewerPreviousSetting";

    // The default application's desktop id for folders; nothing when none is set.
    using Read = std::function<std::optional<std::string>()>;
    // Makes the desktop id the default for folders, or with nothing drops the user's choice;
    // false when mimeapps.list could not be written.
    using Write = std::function<bool(const std::optional<std::string>&)>;

    DefaultFileViewer(std::string identifier, UserDefaults defaults, std::string domain,
                      Read read = {}, Write write = {});

    bool isEnabled() const;
    // True when the wanted state holds afterwards.
    bool setEnabled(bool enabled);

    // GIO's view of the default, and its change; the desktop file is written before Ferrowin is
    // made the default.
    static std::optional<std::string> systemDefault();
    static bool setSystemDefault(const std::optional<std::string>& id);
    // Writes $XDG_DATA_HOME/applications/<desktopId> starting this executable.
    static bool writeDesktopFile();

private:
    std::string identifier_;
    UserDefaults defaults_;
    std::string domain_;
    Read read_;
    Write write_;
};

} // namespace ferrowin
