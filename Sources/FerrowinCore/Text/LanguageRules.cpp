#include "Text/LanguageRules.hpp"

#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/numsys.h>
#include <unicode/plurrule.h>
#include <unicode/uloc.h>

#include <memory>

namespace ferrowin::Localization {
namespace {

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string pluralCategory(const icu::Locale& language, std::int64_t n) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::PluralRules> rules(icu::PluralRules::forLocale(language, status));
    if (U_SUCCESS(status) && rules)
        return toUtf8(rules->select(static_cast<double>(n)));
    return "other";
}

// The plural form follows the interface language, the digits the user's numbering system.
std::string writtenNumber(const icu::Locale& language, std::int64_t n,
                          std::string_view numberLocale) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberingSystem> numbering(icu::NumberingSystem::createInstance(
        icu::Locale(std::string(numberLocale).c_str()), status));
    std::string id = language.getLanguage();
    if (*language.getScript())
        id += std::string("_") + language.getScript();
    if (*language.getCountry())
        id += std::string("_") + language.getCountry();
    if (U_SUCCESS(status) && numbering)
        id += std::string("@numbers=") + numbering->getName();
    status = U_ZERO_ERROR;
    const auto formatted = icu::number::NumberFormatter::withLocale(icu::Locale(id.c_str()))
                               .formatInt(n, status)
                               .toString(status);
    return U_SUCCESS(status) ? toUtf8(formatted) : std::to_string(n);
}

} // namespace

bool isRightToLeft(std::string_view language) {
    const std::string id = normalizedLanguage(language);
    return uloc_isRightToLeft(id.c_str());
}

bool isRightToLeft() {
    static const bool rightToLeft = isRightToLeft(bundle().language());
    return rightToLeft;
}

std::string currentLocale() {
    return uloc_getDefault();
}

std::string count(std::string_view key, std::int64_t n, const LocalizationBundle& bundle,
                  std::string_view numberLocale) {
    const icu::Locale language(normalizedLanguage(bundle.language()).c_str());
    return counted(key, pluralCategory(language, n), writtenNumber(language, n, numberLocale),
                   bundle);
}

} // namespace ferrowin::Localization
