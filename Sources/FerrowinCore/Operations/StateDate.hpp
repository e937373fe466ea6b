#pragma once
// Dates inside state-store values are JSON numbers of seconds since 2001-01-01 00:00:00 UTC;
// in memory they are seconds since 1970 like every other time of the system.

#include "Codec/JsonCodec.hpp"

namespace ferrowin {

inline constexpr double referenceDateOffset = 978307200;

// The codec of such a date, for json::field<StateDateCodec>(…) on a double member.
struct StateDateCodec {
    static void write(json::JsonWriter& w, double secondsSince1970) {
        w.number(secondsSince1970 - referenceDateOffset);
    }
    static double read(json::Element e) { return json::readDouble(e) + referenceDateOffset; }
};

} // namespace ferrowin
