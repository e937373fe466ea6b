/*
 * Answers questions about a language from ICU's locale data: which plural form a number takes, how
 * an integer is written and which way text runs. count() normalises the bundle's language, feeds
 * that one id to both the plural rules and the number writing, and passes the two results to
 * counted() for the phrase. When ICU fails, the category becomes "other" and the number plain
 * std::to_string digits, so callers still get text.
 */
#include "Text/LanguageRules.hpp"

#include "Text/IcuLibrary.hpp"

namespace ferrowin::Localization {
namespace {

using text::icu;
using text::IcuLibrary;
using text::IcuPointer;
using text::icuText;

// Asks ICU's cardinal rules for the keyword of n: in English 1 gives "one" and 5 gives "other".
// Every language has the category "other", so it serves when no rules can be loaded.
std::string pluralCategory(const std::string& language, std::int64_t n) {
    UErrorCode status = U_ZERO_ERROR;
    const IcuPointer<UPluralRules, &IcuLibrary::uplrules_close> rules(
        icu().uplrules_open(language.c_str(), &status));
    if (U_FAILURE(status) || !rules)
        return "other";
    const auto keyword = icuText<char16_t>(8, [&](char16_t* out, int32_t room, UErrorCode* s) {
        return icu().uplrules_select(rules.get(), static_cast<double>(n), out, room, s);
    });
    return keyword ? text::utf8(*keyword) : "other";
}

// One part of a locale id (its language, script or country), read as ICU reads it.
template <class Read>
std::string localePart(const std::string& id, Read read) {
    return icuText<char>(8, [&](char* out, int32_t room,
                                UErrorCode* status) { return read(id.c_str(), out, room, status); })
        .value_or(std::string());
}

// The plural form follows the interface language, the digits the user's numbering system.
std::string writtenNumber(const std::string& language, std::int64_t n,
                          std::string_view numberLocale) {
    UErrorCode status = U_ZERO_ERROR;
    const IcuPointer<UNumberingSystem, &IcuLibrary::unumsys_close> numbering(
        icu().unumsys_open(std::string(numberLocale).c_str(), &status));
    // The id is rebuilt from its parts, script before country, so that the numbering keyword can
    // follow them. Language "en" with number locale "ar_EG" gives "en@numbers=arab": English
    // grouping with Arabic-Indic digits.
    std::string id = localePart(language, icu().uloc_getLanguage);
    if (const auto script = localePart(language, icu().uloc_getScript); !script.empty())
        id += "_" + script;
    if (const auto country = localePart(language, icu().uloc_getCountry); !country.empty())
        id += "_" + country;
    // Without a numbering system the id gets no keyword, and the language's own default digits
    // apply.
    if (U_SUCCESS(status) && numbering)
        id += std::string("@numbers=") + icu().unumsys_getName(numbering.get());
    return formattedInteger(n, id);
}

} // namespace

bool isRightToLeft(std::string_view language) {
    const std::string id = normalizedLanguage(language);
    return icu().uloc_isRightToLeft(id.c_str());
}

bool isRightToLeft() {
    static const bool rightToLeft = isRightToLeft(bundle().language());
    return rightToLeft;
}

std::string currentLocale() {
    return icu().uloc_getDefault();
}

std::string formattedInteger(std::int64_t n, std::string_view locale) {
    UErrorCode status = U_ZERO_ERROR;
    const IcuPointer<UNumberFormatter, &IcuLibrary::unumf_close> formatter(
        icu().unumf_openForSkeletonAndLocale(u"", 0, std::string(locale).c_str(), &status));
    const IcuPointer<UFormattedNumber, &IcuLibrary::unumf_closeResult> result(
        U_SUCCESS(status) ? icu().unumf_openResult(&status) : nullptr);
    if (U_SUCCESS(status) && formatter && result)
        icu().unumf_formatInt(formatter.get(), n, result.get(), &status);
    // The calls above share one status, so this test catches a failure at any step, formatting
    // included.
    if (U_FAILURE(status) || !formatter || !result)
        return std::to_string(n);
    const auto written = icuText<char16_t>(32, [&](char16_t* out, int32_t room, UErrorCode* s) {
        return icu().unumf_resultToString(result.get(), out, room, s);
    });
    return written ? text::utf8(*written) : std::to_string(n);
}

std::string count(std::string_view key, std::int64_t n, const LocalizationBundle& bundle,
                  std::string_view numberLocale) {
    const std::string language = normalizedLanguage(bundle.language());
    return counted(key, pluralCategory(language, n), writtenNumber(language, n, numberLocale),
                   bundle);
}

} // namespace ferrowin::Localization
