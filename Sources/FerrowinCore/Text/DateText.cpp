#include "Text/DateText.hpp"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <memory>

namespace ferrowin::text {

std::string formatDate(double milliseconds, DateStyle style, std::string_view timeZone,
                       std::string_view locale) {
    const icu::Locale where =
        locale.empty() ? icu::Locale::getDefault() : icu::Locale(std::string(locale).c_str());
    const auto dateStyle =
        style == DateStyle::time ? icu::DateFormat::kNone : icu::DateFormat::kMedium;
    const auto timeStyle =
        style == DateStyle::date ? icu::DateFormat::kNone : icu::DateFormat::kShort;
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(dateStyle, timeStyle, where));
    if (!format)
        return {};
    if (!timeZone.empty()) {
        std::unique_ptr<icu::TimeZone> zone(
            icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(
                icu::StringPiece(timeZone.data(), std::int32_t(timeZone.size())))));
        if (zone && *zone != icu::TimeZone::getUnknown())
            format->adoptTimeZone(zone.release());
    }
    icu::UnicodeString text;
    format->format(milliseconds, text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

} // namespace ferrowin::text
