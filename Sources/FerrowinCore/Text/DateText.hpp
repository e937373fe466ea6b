#pragma once
// Dates as the file views show them, in a locale's own patterns (ICU): the abbreviated date
// style ("Jan 5, 2024", "5 janv. 2024", "05.01.2024") and the shortened time style ("3:05 PM",
// "15:05"), alone or joined as the locale joins them.

#include <string>
#include <string_view>

namespace ferrowin::text {

enum class DateStyle { date, time, dateAndTime };

// The moment, in milliseconds since 1970, in `timeZone` (an IANA id; the process's zone when
// empty or unknown), written in the patterns of `locale` (an ICU locale id; the process's
// locale when empty).
std::string formatDate(double milliseconds, DateStyle style, std::string_view timeZone = {},
                       std::string_view locale = {});

} // namespace ferrowin::text
