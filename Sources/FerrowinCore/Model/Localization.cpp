/*
 * Turns English keys into the user's language, from finding the tables to filling in the
 * arguments. On first use, bundle() follows the executable's path to a folder, asks
 * preferredLanguages for the wanted tags, and lets LocalizationBundle::open choose one language
 * and load its plain and plural tables. After that the tables are only read: text and counted look
 * up a key, fall back to the key itself, and pass the result to the shared format template, which
 * fills the conversions. A missing table or key never stops the program; it only leaves English
 * keys on screen.
 */
#include "Model/Localization.hpp"

#include "Model/PathHelpers.hpp"

#include "Codec/JsonCodec.hpp"
#include "Codec/PropertyListText.hpp"
#include "Model/AppLanguage.hpp"
#include "Model/ServiceError.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

namespace ferrowin {
namespace fs = std::filesystem;
namespace {

// Both table file names are built from this, but hasEnglishTable spells the name out itself, so
// the two must change together.
constexpr std::string_view tableName = "Localizable";

// Accepts a bundle with a Contents/Resources folder as well as a flat one. The error code keeps a
// missing folder from throwing; the bundle folder itself is then used.
fs::path resources(const fs::path& bundle) {
    std::error_code error;
    const auto inner = bundle / "Contents" / "Resources";
    return fs::is_directory(inner, error) ? inner : bundle;
}

// A folder that cannot be opened gives an empty list. The names are sorted because directory order
// is unspecified, and chooseLanguage may fall back to the first one.
std::vector<std::string> localizations(const fs::path& folder) {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (entry.path().extension() == ".lproj" && entry.is_directory(error))
            found.push_back(entry.path().stem().string());
    std::sort(found.begin(), found.end());
    return found;
}

// The first available language matching a preference: the whole tag, then the tag with its
// last subtag dropped, and so on (pt-BR, then pt).
std::string chooseLanguage(const std::vector<std::string>& available,
                           const std::vector<std::string>& preferred) {
    // The order of preferences outweighs an exact match: with "de" and "pt" available, the
    // preferences "pt-BR", "de" give "pt", since "pt-br" is shortened to "pt" before "de" is
    // tried. The folder's own spelling is returned, because open builds a path from it.
    for (const auto& wanted : preferred) {
        std::string tag = Localization::normalizedLanguage(wanted);
        while (!tag.empty()) {
            for (const auto& language : available)
                if (Localization::normalizedLanguage(language) == tag)
                    return language;
            // "zh-hans-cn" becomes "zh-hans", then "zh", then the empty text that ends the loop.
            const auto dash = tag.rfind('-');
            tag.resize(dash == std::string::npos ? 0 : dash);
        }
    }
    if (std::find(available.begin(), available.end(), "en") != available.end())
        return "en";
    return available.empty() ? std::string() : available.front();
}

// Tells a file that cannot be opened (no value) from an empty one (an empty text).
std::optional<std::string> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// A table that cannot be opened yields a default value instead of an error, so a language may have
// just one of its two tables. Only a table that is there but malformed throws.
text::PropertyListValue readTable(const fs::path& path) {
    const auto contents = readFile(path);
    if (!contents)
        return {};
    try {
        return text::parsePropertyListText(*contents);
    } catch (const text::PropertyListError& error) {
        throw ServiceError("The localized texts in " + path.string() + " could not be read (" +
                           error.what() + "). Reinstall Ferrowin.");
    }
}

// Replaces printf-style conversions: "%%" by "%", and each conversion that `argument` fills
// (given its position, counted from 0, and its conversion text after any "n$") by its result;
// a conversion it declines stays as written.
template <class Argument>
std::string format(std::string_view entry, Argument argument) {
    std::string out;
    out.reserve(entry.size() + 16);
    // Position of the next conversion without a number of its own; it advances only when such a
    // conversion is filled.
    std::size_t next = 0;
    for (std::size_t i = 0; i < entry.size(); ++i) {
        if (entry[i] != '%') {
            out += entry[i];
            continue;
        }
        // Tested before any conversion, so "%%@" gives the plain text "%@" and takes no argument.
        if (i + 1 < entry.size() && entry[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        std::size_t position = next;
        bool positional = false;
        std::size_t digits = j;
        while (digits < entry.size() && std::isdigit(static_cast<unsigned char>(entry[digits])))
            ++digits;
        // Digits count as a position only when "$" follows: "%2$@" gives position 1. In "%5d" j
        // stays on the digit, which matches no conversion, so the text is left as written.
        if (digits > j && digits < entry.size() && entry[digits] == '$') {
            position = static_cast<std::size_t>(
                           std::atoll(std::string(entry.substr(j, digits - j)).c_str())) -
                       1;
            positional = true;
            j = digits + 1;
        }
        // Length modifiers are skipped but stay in the conversion text, so `argument` sees "lld"
        // for "%lld".
        std::size_t end = j;
        while (end < entry.size() && (entry[end] == 'l' || entry[end] == 'q'))
            ++end;
        if (end < entry.size() &&
            std::string_view("@diu").find(entry[end]) != std::string_view::npos) {
            if (auto value = argument(position, entry.substr(j, end + 1 - j))) {
                // The value goes straight to the output and is never scanned, so a percent sign in
                // a file name is not taken for a conversion.
                out += *value;
                // Numbered conversions leave the counter alone: "%2$@ %@" with the arguments a and
                // b gives "b a".
                if (!positional)
                    ++next;
                i = end;
                continue;
            }
        }
        // Only the percent sign is written here; `i` has not moved, so the loop copies the
        // characters after it as ordinary text.
        out += '%'; // not a conversion we fill: leave it as written
    }
    return out;
}

} // namespace

// ---- bundles --------------------------------------------------------------------------------

LocalizationBundle LocalizationBundle::open(const fs::path& folder,
                                            const std::vector<std::string>& preferredLanguages) {
    LocalizationBundle bundle;
    bundle.folder_ = folder;
    fs::path table;
    if (folder.extension() == ".lproj") {
        bundle.language_ = folder.stem().string();
        table = folder;
    } else {
        const auto root = resources(folder);
        const auto language = chooseLanguage(localizations(root), preferredLanguages);
        // Empty only when there is no language folder at all. The bundle then keeps its default
        // language "en" and has no entries.
        if (language.empty())
            return bundle;
        bundle.language_ = language;
        table = root / (language + ".lproj");
    }
    // The loop keeps the temporary table alive, which is what allows its texts to be moved out.
    // Entries that are dictionaries are skipped, as this table holds plain texts only.
    for (auto& [key, value] : readTable(table / (std::string(tableName) + ".strings")).dictionary)
        if (!value.isDictionary)
            bundle.strings_.insert_or_assign(key, std::move(value.string));
    for (auto& [key, forms] :
         readTable(table / (std::string(tableName) + ".stringsdict")).dictionary) {
        // The key is added even when it has no forms; pluralEntry then finds nothing in it and
        // counted goes on to the plain entry.
        auto& entry = bundle.plurals_[key];
        for (auto& [category, value] : forms.dictionary)
            entry.insert_or_assign(category, std::move(value.string));
    }
    return bundle;
}

bool LocalizationBundle::hasEnglishTable(const fs::path& folder) {
    std::error_code error;
    return fs::is_regular_file(resources(folder) / "en.lproj" / "Localizable.strings", error);
}

// Stricter than localizations: inside a bundle, a language folder counts only if it holds the
// plain table.
std::vector<std::string> LocalizationBundle::tableLanguages(const fs::path& folder) {
    if (folder.extension() == ".lproj")
        return {folder.stem().string()};
    const auto root = resources(folder);
    std::vector<std::string> found;
    std::error_code error;
    for (auto& language : localizations(root))
        if (fs::is_regular_file(
                root / (language + ".lproj") / (std::string(tableName) + ".strings"), error))
            found.push_back(std::move(language));
    return found;
}

// The pointer leads into this bundle's own table, so it must not outlive the bundle.
const std::string* LocalizationBundle::entry(std::string_view key) const {
    const auto found = strings_.find(std::string(key));
    return found == strings_.end() ? nullptr : &found->second;
}

const std::string* LocalizationBundle::pluralEntry(std::string_view key,
                                                   std::string_view category) const {
    const auto found = plurals_.find(std::string(key));
    if (found == plurals_.end())
        return nullptr;
    // A language without a "few" form, for example, answers with "other"; null means that neither
    // form exists.
    for (const std::string_view wanted : {category, std::string_view("other")})
        if (const auto form = found->second.find(std::string(wanted)); form != found->second.end())
            return &form->second;
    return nullptr;
}

// ---- the process's bundle -------------------------------------------------------------------

namespace Localization {

// "pt_BR" and "pt-BR" both become "pt-br". The cast to unsigned char is needed because
// std::tolower is undefined for negative values, which bytes above 127 can be.
std::string normalizedLanguage(std::string_view language) {
    std::string out(language);
    for (char& c : out)
        c = c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

fs::path bundleFolder(const fs::path& executable) {
    // Normalized first, so that each step up removes a real folder: from X.app/Contents/MacOS/tool
    // the steps reach MacOS, Contents and X.app.
    const fs::path exe = executable.lexically_normal();
    const fs::path folder = exe.parent_path();
    const fs::path contents = folder.parent_path();
    if (contents.filename() == "Contents") {
        const fs::path application = contents.parent_path();
        if (LocalizationBundle::hasEnglishTable(application))
            return application;
        return contents / "Resources" / coreBundleName;
    }
    return folder / coreBundleName;
}

std::vector<std::string> preferredLanguages() {
    std::vector<std::string> languages;
    // The saved setting comes first, and the environment's languages are appended after it as
    // further choices.
    try {
        if (const auto domain =
                UserDefaults::standard().persistentDomain(AppLanguages::preferenceDomain()))
            if (const auto entry = domain->find("AppleLanguages"); entry != domain->end())
                languages = json::decode<std::vector<std::string>>(entry->second);
    } catch (const std::exception&) {
        languages.clear(); // unreadable settings: the environment decides
    }
    // Cuts the encoding and modifier: "pl_PL.UTF-8" becomes "pl_PL", while "C.UTF-8" becomes "C"
    // and is dropped because it names no language.
    const auto fromEnvironment = [&](std::string value) {
        value = value.substr(0, value.find_first_of(".@"));
        if (!value.empty() && value != "C" && value != "POSIX")
            languages.push_back(value);
    };
    const char* lcAll = std::getenv("LC_ALL");
    const char* lcMessages = std::getenv("LC_MESSAGES");
    const char* lang = std::getenv("LANG");
    // The first variable that is set and not empty decides the locale; `lang` may still be null
    // here.
    const char* effective = lcAll && *lcAll ? lcAll : lcMessages && *lcMessages ? lcMessages : lang;
    const std::string effectiveLocale = effective ? effective : "";
    // As in gettext: LANGUAGE counts only when the locale itself is not "C".
    if (const char* list = std::getenv("LANGUAGE"); list && *list && !effectiveLocale.empty() &&
                                                    effectiveLocale != "C" &&
                                                    effectiveLocale != "POSIX") {
        std::stringstream parts(list);
        for (std::string part; std::getline(parts, part, ':');)
            fromEnvironment(part);
    }
    // All three are added, even those overridden by an earlier one, so LC_ALL=de_DE with
    // LANG=pl_PL prefers German and then Polish. Repeats do no harm, since chooseLanguage stops at
    // the first match.
    for (const char* value : {lcAll, lcMessages, lang})
        if (value && *value)
            fromEnvironment(value);
    return languages;
}

// The static is initialized once, and threads calling meanwhile wait for it. Nothing run inside
// the initializer may call L(), which would enter this same initialization again; the error text
// in readTable is plain English and does not.
const LocalizationBundle& bundle() {
    static const LocalizationBundle chosen = [] {
        std::error_code error;
        const fs::path exe = fs::read_symlink("/proc/self/exe", error);
        if (error)
            return LocalizationBundle();
        try {
            return LocalizationBundle::open(bundleFolder(exe), preferredLanguages());
        } catch (const ServiceError&) {
            return LocalizationBundle(); // keys show as themselves
        }
    }();
    return chosen;
}

std::string text(std::string_view key, const std::vector<std::string>& arguments,
                 const LocalizationBundle& bundle) {
    const std::string* entry = bundle.entry(key);
    const std::string_view chosen = entry ? std::string_view(*entry) : key;
    // Without arguments the entry is returned unscanned, so a "%%" in it stays two signs.
    if (arguments.empty())
        return std::string(chosen);
    return format(
        chosen,
        [&](std::size_t position, std::string_view conversion) -> std::optional<std::string> {
            if (conversion != "@")
                return std::nullopt; // only texts are passed: other conversions stay as written
            // A position past the last argument is filled with nothing: "%@ and %@" with the
            // single argument a gives "a and ".
            return position < arguments.size() ? arguments[position] : std::string();
        });
}

std::string counted(std::string_view key, std::string_view category, std::string_view number,
                    const LocalizationBundle& bundle) {
    const std::string* entry = bundle.pluralEntry(key, category);
    if (!entry)
        entry = bundle.entry(key);
    const std::string_view chosen = entry ? std::string_view(*entry) : key;
    // Position and conversion are ignored, so "%lld files" and "%@ files" both give "3 files" for
    // "3". Unlike text, this scans every entry, so "%%" becomes "%".
    return format(chosen, [&](std::size_t, std::string_view) {
        return std::optional<std::string>(std::string(number));
    });
}

// The isolates keep a right-to-left name from reordering the sentence around it.
std::string fileArgument(std::string_view name) {
    return "\u2066" + ShownNames::visible(name) + "\u2069";
}

std::string fileType(std::string_view kind) {
    if (kind == "File")
        return L("File kind");
    if (kind == "Folder" || kind == "Application" || kind == "Package")
        return L(kind);
    return std::string(kind);
}

} // namespace Localization
} // namespace ferrowin
