#pragma once
// Binary data; in JSON it travels as Base64 text (standard alphabet, padded).

#include "Codec/JsonCodec.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowin {

struct Data {
    std::vector<std::uint8_t> bytes;

    Data() = default;
    explicit Data(std::vector<std::uint8_t> b) : bytes(std::move(b)) {}
    static Data fromString(std::string_view text) { return Data({text.begin(), text.end()}); }

    std::size_t size() const noexcept { return bytes.size(); }
    bool empty() const noexcept { return bytes.empty(); }
    bool operator==(const Data&) const = default;
};

std::string base64Encode(const std::vector<std::uint8_t>& bytes);
// Strict: the standard alphabet with padding; nullopt for anything else.
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);

namespace json {
template <>
struct Codec<Data> {
    static void write(JsonWriter& w, const Data& v) { w.string(base64Encode(v.bytes)); }
    static Data read(Element e);
    static Data readForward(Value& v);
};
} // namespace json

} // namespace ferrowin
