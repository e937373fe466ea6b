#pragma once
// Helpers for the tests of records: their JSON text with bare slashes, round trips through the
// frame codec, and the error a call ends with.

#include "Codec/JsonCodec.hpp"
#include "Model/Checksum.hpp"
#include "Model/ServiceError.hpp"
#include "Protocol/Wire.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ferrowin::testing {

template <class T>
std::string jsonOf(const T& value) {
    return json::encode(value, false);
}

template <class T>
T fromJson(std::string_view text) {
    return json::decode<T>(text);
}

// Encodes through a frame and back, and checks the second encoding equals the first.
template <class T>
T roundTrip(const T& value) {
    const auto frame = Wire::encode(value, Wire::maxFrame);
    auto decoded =
        Wire::decode<T>(std::string_view(frame).substr(0, frame.size() - 1), Wire::maxFrame);
    EXPECT_EQ(Wire::encode(decoded, Wire::maxFrame), frame);
    return decoded;
}

// "accepted", the ServiceError's message, "checksum: " and the failure's message, or
// "JsonError".
template <class F>
std::string outcome(F&& call) {
    try {
        call();
    } catch (const ServiceError& e) {
        return e.message();
    } catch (const ChecksumError& e) {
        return std::string("checksum: ") + e.what();
    } catch (const json::JsonError&) {
        return "JsonError";
    }
    return "accepted";
}

template <class T>
std::string decodeOutcome(std::string_view text) {
    return outcome([&] { fromJson<T>(text); });
}

} // namespace ferrowin::testing
