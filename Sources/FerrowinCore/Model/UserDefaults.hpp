#pragma once
// The application's user defaults: one settings file per defaults domain, a JSON object in
// $XDG_CONFIG_HOME/Tarnquill/<domain>.json (XDG_CONFIG_HOME defaulting to ~/.config). A domain
// is read and written whole; each value is kept as its JSON text, so entries written by other
// parts of the application survive a rewrite unchanged.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ferrowin {

// Entry name → the entry's value as JSON text.
using DefaultsDomain = std::map<std::string, std::string>;

class UserDefaults {
public:
    explicit UserDefaults(std::filesystem::path folder) : folder_(std::move(folder)) {}

    // The application's store: $XDG_CONFIG_HOME/Tarnquill.
    static UserDefaults standard();

    const std::filesystem::path& folder() const noexcept { return folder_; }

    // Absent when the file is missing, unreadable or not a JSON object.
    std::optional<DefaultsDomain> persistentDomain(std::string_view name) const;
    // Replaces the domain's file through a temporary file, synced before it is renamed into
    // place; throws ServiceError when it cannot be written.
    void setPersistentDomain(const DefaultsDomain& domain, std::string_view name) const;

private:
    std::filesystem::path file(std::string_view name) const;

    std::filesystem::path folder_;
};

} // namespace ferrowin
