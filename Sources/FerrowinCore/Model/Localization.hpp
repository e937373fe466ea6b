#pragma once
// Every user-visible text is an English key looked up in the table "Localizable" of one bundle
// chosen once per process: the application bundle when it carries an English table, otherwise
// the core's resource bundle "Ferrowin_FerrowinCore.bundle". A bundle keeps one folder per
// language, <language>.lproj, holding "Localizable.strings" (key = text) and
// "Localizable.stringsdict" (counted keys: plural category = text), both in the property-list
// text form. A key missing from the table is shown unchanged.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ferrowin {

class LocalizationBundle {
public:
    LocalizationBundle() = default; // no table: every key shows as itself, in English

    // Opens the bundle folder in the first of `preferredLanguages` it has (then English, then
    // any it has). A folder that is itself a "<language>.lproj" is that language's table.
    // Throws ServiceError when a table it has cannot be read.
    static LocalizationBundle open(const std::filesystem::path& folder,
                                   const std::vector<std::string>& preferredLanguages);

    // Whether the bundle folder has an English "Localizable.strings".
    static bool hasEnglishTable(const std::filesystem::path& folder);
    // The languages the bundle folder has a "Localizable.strings" for, sorted.
    static std::vector<std::string> tableLanguages(const std::filesystem::path& folder);

    const std::filesystem::path& folder() const noexcept { return folder_; }
    // The language of the chosen table, such as "en", "pl" or "pt-BR".
    const std::string& language() const noexcept { return language_; }

    // The table's text for a key; nullptr when missing.
    const std::string* entry(std::string_view key) const;
    // The counted phrase of a key for a plural category ("one", "few", …), else its "other".
    const std::string* pluralEntry(std::string_view key, std::string_view category) const;

    const std::unordered_map<std::string, std::string>& strings() const noexcept {
        return strings_;
    }
    const std::unordered_map<std::string, std::map<std::string, std::string>>&
    plurals() const noexcept {
        return plurals_;
    }

private:
    std::filesystem::path folder_;
    std::string language_ = "en";
    std::unordered_map<std::string, std::string> strings_;
    std::unordered_map<std::string, std::map<std::string, std::string>> plurals_;
};

namespace Localization {

inline constexpr std::string_view coreBundleName = "Ferrowin_FerrowinCore.bundle";

// The bundle of this process, chosen on first use from the executable's place
// (/proc/self/exe) and the preferred languages; fixed for the life of the process.
const LocalizationBundle& bundle();
// The folder of the table for an executable at `executable`: the application bundle above a
// "Contents" folder when it carries an English table, else the core's resource bundle in the
// main bundle's resources (or beside an executable that is not inside a bundle).
std::filesystem::path bundleFolder(const std::filesystem::path& executable);

// The languages the user prefers, most preferred first: the "AppleLanguages" user default of
// the application's domain, then the languages of the environment (LANGUAGE, LC_ALL,
// LC_MESSAGES, LANG).
std::vector<std::string> preferredLanguages();

// The table entry for the key (the key itself when missing), formatted with the arguments when
// there are any: "%@" takes the next argument, "%n$@" the n-th, "%%" is a percent sign.
std::string text(std::string_view key, const std::vector<std::string>& arguments,
                 const LocalizationBundle& bundle);

// The counted phrase of the key for a plural category ("one", "few", …; else its "other", else
// the key's plain entry, else the key), every conversion filled with the written number. The
// category and the digits come from ICU's rules (Text/LanguageRules.hpp: count).
std::string counted(std::string_view key, std::string_view category, std::string_view number,
                    const LocalizationBundle& bundle);

// A language tag in the form the tables are matched by: lower case, "-" for "_".
std::string normalizedLanguage(std::string_view language);

// The name between U+2066 LEFT-TO-RIGHT ISOLATE and U+2069 POP DIRECTIONAL ISOLATE.
std::string fileArgument(std::string_view name);
// The generic kind words localized ("File" under the key "File kind"); other kinds unchanged.
std::string fileType(std::string_view kind);

} // namespace Localization

// The text of a key in this process's bundle, with text arguments.
template <class... Arguments>
std::string L(std::string_view key, const Arguments&... arguments) {
    return Localization::text(key, std::vector<std::string>{std::string(arguments)...},
                              Localization::bundle());
}

} // namespace ferrowin
