#pragma once
// Encode and decode of one record through Wire, each timed against simdjson's own parse of the
// same bytes; the decode ratio is the benchmark's last line.

#include "BenchSupport.hpp"

#include "Protocol/Wire.hpp"

#include <simdjson.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace ferrowin::bench {

template <class T>
void wireRoundTrip(std::string_view name, const T& value, int repetitions) {
    const std::string frame = Wire::encode(value, Wire::maxFrame);
    const std::string_view body(frame.data(), frame.size() - 1);
    const simdjson::padded_string padded(body);

    simdjson::dom::parser parser;
    const double reference = timeBest(
        [&] {
            simdjson::dom::element root;
            if (parser.parse(padded).get(root) != simdjson::SUCCESS)
                std::abort();
            keep(root);
        },
        repetitions);
    const double encode = timeBest(
        [&] {
            auto out = Wire::encode(value, Wire::maxFrame);
            keep(out);
        },
        repetitions);
    const double decode = timeBest(
        [&] {
            auto decoded = Wire::decode<T>(body, Wire::maxFrame);
            keep(decoded);
        },
        repetitions);

    std::printf("frame: %zu bytes\n", frame.size());
    printDetail("encode", encode, reference);
    printDetail("decode", decode, reference);
    printRatio(name, decode, reference);
}

} // namespace ferrowin::bench
