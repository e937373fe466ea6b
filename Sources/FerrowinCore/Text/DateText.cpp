/*
 * Formats a moment through ICU: formatDate checks the zone with knownZone, opens a formatter for
 * this one call and turns its UTF-16 output into UTF-8, giving an empty text when ICU fails.
 */
#include "Text/DateText.hpp"

#include "Text/IcuLibrary.hpp"

namespace ferrowin::text {
namespace {

// The zone of that id, as ICU names it; empty for an id ICU does not know (it would read that as
// its unknown zone, at GMT), so that the default zone stays.
std::u16string knownZone(std::string_view timeZone) {
    if (timeZone.empty())
        return {};
    const std::u16string id = utf16(timeZone);
    UErrorCode status = U_ZERO_ERROR;
    // The calendar serves only to ask which zone ICU settled on, since an unknown id opens without
    // an error.
    const IcuPointer<UCalendar, &IcuLibrary::ucal_close> calendar(icu().ucal_open(
        id.data(), static_cast<int32_t>(id.size()), nullptr, UCAL_DEFAULT, &status));
    if (U_FAILURE(status) || !calendar)
        return {};
    const auto named =
        icuText<char16_t>(id.size() + 8, [&](char16_t* out, int32_t room, UErrorCode* s) {
            return icu().ucal_getTimeZoneID(calendar.get(), out, room, s);
        });
    if (!named || named->empty() || *named == u"Etc/Unknown")
        return {};
    return id;
}

} // namespace

std::string formatDate(double milliseconds, DateStyle style, std::string_view timeZone,
                       std::string_view locale) {
    const std::string where(locale);
    // Each half is switched off by the opposite style, so dateAndTime keeps both: UDAT_MEDIUM for
    // the date and UDAT_SHORT for the time.
    const UDateFormatStyle dateStyle = style == DateStyle::time ? UDAT_NONE : UDAT_MEDIUM;
    const UDateFormatStyle timeStyle = style == DateStyle::date ? UDAT_NONE : UDAT_SHORT;
    const std::u16string zone = knownZone(timeZone);
    UErrorCode status = U_ZERO_ERROR;
    // udat_open takes the time style before the date style. A null locale or zone selects the
    // default, and the locale must be zero-terminated, hence the copy in where.
    const IcuPointer<UDateFormat, &IcuLibrary::udat_close> format(
        icu().udat_open(timeStyle, dateStyle, where.empty() ? nullptr : where.c_str(),
                        zone.empty() ? nullptr : zone.data(), static_cast<int32_t>(zone.size()),
                        nullptr, 0, &status));
    if (U_FAILURE(status) || !format)
        return {};
    const auto text = icuText<char16_t>(32, [&](char16_t* out, int32_t room, UErrorCode* s) {
        return icu().udat_format(format.get(), milliseconds, out, room, nullptr, s);
    });
    return text ? utf8(*text) : std::string();
}

} // namespace ferrowin::text
