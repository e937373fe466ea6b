#pragma once
// The user's choice of interface language, stored as the "AppleLanguages" user default of the
// application's own domain; it takes effect at the next launch, when the localization bundle
// is chosen.

#include "Model/UserDefaults.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowin {

enum class AppLanguage {
    system,
    en,
    nl,
    de,
    fr,
    es,
    da,
    sv,
    no,
    it,
    pl,
    ro,
    el,
    uk,
    sr,
    tr,
    fi,
    pt,
    ru,
    hu,
    ar,
    he,
    zh,
    hi,
    bn,
    id,
    ur,
    ja,
    ptBR,
};

struct AppLanguageGroup {
    std::string_view title; // shown untranslated
    std::vector<AppLanguage> languages;
};

namespace AppLanguages {

std::span<const AppLanguage> allCases();
std::optional<AppLanguage> fromRawValue(std::string_view raw);
std::string_view rawValue(AppLanguage language);
// The language's own name; for `system` the localized "Follow macOS".
std::string title(AppLanguage language);
const std::vector<AppLanguageGroup>& pickerGroups();
// The picker's groups with only the languages that one of `tables` serves (as the lookup
// matches them: "pt" serves "pt-BR"); groups left empty are dropped.
std::vector<AppLanguageGroup> offeredGroups(const std::vector<std::string>& tables);

// The defaults domain of the application.
std::string_view preferenceDomain();

// The language now chosen in the domain; `system` when nothing readable is chosen.
AppLanguage selection(const UserDefaults& defaults, std::string_view domain);
// Records the choice, keeping every other entry of the domain; `system` removes it.
void save(AppLanguage language, const UserDefaults& defaults, std::string_view domain);

} // namespace AppLanguages

} // namespace ferrowin
