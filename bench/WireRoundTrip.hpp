#pragma once
// Encode and decode of one record through Wire, each timed against simdjson's own parse of the
// same bytes; the decode ratio is the benchmark's last line.

#include "BenchSupport.hpp"

#include "Protocol/Wire.hpp"

#include <simdjson.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace ferrowin::bench {

template <class T>
void wireRoundTrip(std::string_view name, const T& value) {
    const std::string frame = Wire::encode(value, Wire::maxFrame);
    const std::string_view body(frame.data(), frame.size() - 1);
    const simdjson::padded_string padded(body);

    simdjson::dom::parser parser;
    const Side reference{[&] {
        simdjson::dom::element root;
        if (parser.parse(padded).get(root) != simdjson::SUCCESS)
            std::abort();
        keep(root);
    }};
    const Side encode{[&] {
        auto out = Wire::encode(value, Wire::maxFrame);
        keep(out);
    }};
    // The reference's tree stays in its parser until the next parse; our records are freed
    // after the clock stops, when their user would be done with them. The detail line with the
    // freeing says what that leaves out.
    const Side decodeAndFree{[&] {
        auto decoded = Wire::decode<T>(body, Wire::maxFrame);
        keep(decoded);
    }};
    const Side decode{
        .run = {}, .selfTimed = [&] {
            const auto start = std::chrono::steady_clock::now();
            auto decoded = Wire::decode<T>(body, Wire::maxFrame);
            keep(decoded);
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }};

    std::printf("frame: %zu bytes\n", frame.size());
    printComparison("encode", compare(encode, reference));
    printComparison("decode and free", compare(decodeAndFree, reference));
    const Comparison decoding = compare(decode, reference);
    printComparison("decode", decoding);
    printResult(name, decoding);
}

} // namespace ferrowin::bench
