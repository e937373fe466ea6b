#pragma once
// A point in wall-clock time; in JSON, seconds since 1970-01-01 UTC as a 64-bit float.

#include "Codec/JsonCodec.hpp"

#include <compare>

namespace ferrowin {

struct Timestamp {
    double secondsSince1970 = 0;
    auto operator<=>(const Timestamp&) const = default;
};

namespace json {
template <>
struct Codec<Timestamp> {
    static void write(JsonWriter& w, Timestamp v) { w.number(v.secondsSince1970); }
    static Timestamp read(Element e) { return Timestamp{readDouble(e)}; }
    static Timestamp readForward(Value& v) { return Timestamp{v.readDouble()}; }
};
} // namespace json

} // namespace ferrowin
