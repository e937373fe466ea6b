/*
 * Maps the languages the application offers to their tags and titles, and keeps the user's choice
 * in a preferences domain. One table feeds the look-ups, the list of cases and the titles; the
 * picker groups are a separate list, narrowed to the languages that have a translation table.
 * selection and save are the two ends of the stored choice: save writes a list with one tag, while
 * selection also copes with longer lists, other spellings and regional tags, and falls back to
 * system.
 */
#include "Model/AppLanguage.hpp"

#include "Codec/JsonCodec.hpp"
#include "Model/ApplicationIdentifier.hpp"
#include "Model/Localization.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <iterator>
#include <utility>

namespace ferrowin::AppLanguages {
namespace {

using enum AppLanguage;

struct Entry {
    AppLanguage language;
    std::string_view raw;
    std::string_view title;
};

// The rows must stand in the order of the enumerators, because rawValue and title use the
// enumerator's value as the index. A new language needs its row at the same position and a larger
// array size.
constexpr std::array<Entry, 29> entries{{
    {system, "system", "Follow macOS"},
    {en, "en", "English"},
    {nl, "nl", "Nederlands"},
    {de, "de", "Deutsch"},
    {fr, "fr", "Français"},
    {es, "es", "Español"},
    {da, "da", "Dansk"},
    {sv, "sv", "Svenska"},
    {no, "no", "Norsk"},
    {it, "it", "Italiano"},
    {pl, "pl", "Polski"},
    {ro, "ro", "Română"},
    {el, "el", "Ελληνικά"},
    {uk, "uk", "Українська"},
    {sr, "sr", "Српски"},
    {tr, "tr", "Türkçe"},
    {fi, "fi", "Suomi"},
    {pt, "pt", "Português (Portugal)"},
    {ru, "ru", "Русский"},
    {hu, "hu", "Magyar"},
    {ar, "ar", "العربية"},
    {he, "he", "עברית"},
    {zh, "zh", "中文（简体）"},
    {hi, "hi", "हिन्दी"},
    {bn, "bn", "বাংলা"},
    {id, "id", "Bahasa Indonesia"},
    {ur, "ur", "اردو"},
    {ja, "ja", "日本語"},
    {ptBR, "pt-BR", "Português (Brasil)"},
}};

// Taken from the table at compile time, so the two cannot drift apart.
constexpr std::array<AppLanguage, 29> cases = [] {
    std::array<AppLanguage, 29> out{};
    for (std::size_t i = 0; i < entries.size(); ++i)
        out[i] = entries[i].language;
    return out;
}();

// The key under which macOS keeps the preferred languages, as a list with the first choice in
// front.
constexpr std::string_view languagesKey = "AppleLanguages";

// std::tolower is undefined for negative values, which a plain char can have for bytes outside
// ASCII, hence the cast to unsigned char.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// `wanted` must already be in lower case: "pt-br" finds ptBR, "pt-BR" finds nothing.
std::optional<AppLanguage> matchingCase(std::string_view wanted) {
    for (const auto& entry : entries)
        if (lower(entry.raw) == wanted)
            return entry.language;
    return std::nullopt;
}

} // namespace

std::span<const AppLanguage> allCases() {
    return cases;
}

// Compares exactly, case included, unlike matchingCase.
std::optional<AppLanguage> fromRawValue(std::string_view raw) {
    for (const auto& entry : entries)
        if (entry.raw == raw)
            return entry.language;
    return std::nullopt;
}

std::string_view rawValue(AppLanguage language) {
    return entries[static_cast<std::size_t>(language)].raw;
}

// Only the title of system is translated; a language is named in itself, so that its readers
// recognise it whatever language is showing.
std::string title(AppLanguage language) {
    const auto& entry = entries[static_cast<std::size_t>(language)];
    return language == system ? L(entry.title) : std::string(entry.title);
}

// A language may stand in more than one group, as en and es do; system is in none, so a picker has
// to add it itself.
const std::vector<AppLanguageGroup>& pickerGroups() {
    static const std::vector<AppLanguageGroup> groups{
        {"Europe", {en, nl, de, fr, es, da, sv, no, it, pl, ro, el, uk, sr, fi, pt, ru, hu}},
        {"Americas", {en, es, ptBR}},
        {"Middle East", {ar, he, tr}},
        {"South Asia", {hi, bn, ur}},
        {"East and Southeast Asia", {zh, ja, id}},
    };
    return groups;
}

std::vector<AppLanguageGroup> offeredGroups(const std::vector<std::string>& tables) {
    // The lookup tries the whole tag, then drops its last subtag: a table serves the languages
    // whose tag it starts.
    const auto served = [&](AppLanguage language) {
        std::string tag = Localization::normalizedLanguage(rawValue(language));
        while (!tag.empty()) {
            for (const auto& table : tables)
                if (Localization::normalizedLanguage(table) == tag)
                    return true;
            // Drops the last subtag, so "pt-br" is followed by "pt"; without a dash the tag
            // becomes empty and the loop ends.
            const auto dash = tag.rfind('-');
            tag.resize(dash == std::string::npos ? 0 : dash);
        }
        return false;
    };
    std::vector<AppLanguageGroup> offered;
    for (const auto& group : pickerGroups()) {
        AppLanguageGroup kept{group.title, {}};
        std::copy_if(group.languages.begin(), group.languages.end(),
                     std::back_inserter(kept.languages), served);
        // A group with no language left is not offered at all.
        if (!kept.languages.empty())
            offered.push_back(std::move(kept));
    }
    return offered;
}

std::string_view preferenceDomain() {
    return applicationIdentifier;
}

// Only the first entry of the stored list counts. It is tried whole and then by its first subtag;
// a missing domain or key, an empty list or an unknown language gives system.
AppLanguage selection(const UserDefaults& defaults, std::string_view domain) {
    std::vector<std::string> languages;
    try {
        const auto stored = defaults.persistentDomain(domain);
        if (!stored)
            return system;
        const auto entry = stored->find(std::string(languagesKey));
        if (entry == stored->end())
            return system;
        languages = json::decode<std::vector<std::string>>(entry->second);
    } catch (const std::exception&) {
        return system; // anything unreadable means no choice
    }
    if (languages.empty())
        return system;
    std::string first = languages.front();
    // Brings underscores and case to one form: "pt_BR" becomes "pt-br" and matches ptBR whole,
    // before the shorter pt could be taken.
    std::replace(first.begin(), first.end(), '_', '-');
    first = lower(first);
    if (const auto exact = matchingCase(first))
        return *exact;
    const auto start = first.find_first_not_of('-');
    if (start == std::string::npos)
        return system;
    // The first subtag: "de-at" has no row of its own, so characters 0 to 1, "de", are looked up.
    // Without a further dash the length is huge and substr stops at the end of the text.
    const auto part = first.substr(start, first.find('-', start) - start);
    return matchingCase(part).value_or(system);
}

// Reads the whole domain, changes one key and writes it back, so the other preferences survive.
// For system the key is removed instead of stored, which selection reads as no choice.
void save(AppLanguage language, const UserDefaults& defaults, std::string_view domain) {
    DefaultsDomain stored = defaults.persistentDomain(domain).value_or(DefaultsDomain{});
    if (language == system)
        stored.erase(std::string(languagesKey));
    else
        stored.insert_or_assign(
            std::string(languagesKey),
            json::encode(std::vector<std::string>{std::string(rawValue(language))}, false));
    defaults.setPersistentDomain(stored, domain);
}

} // namespace ferrowin::AppLanguages
