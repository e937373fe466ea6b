/*
 * Converts bytes to Base64 text and back, and reads Data values from JSON. The tree and forward
 * readers differ only in how they fetch the string; both then share one conversion, which turns a
 * failed decode into a JsonError. The decoding table is derived from the encoder's alphabet, so
 * the two directions cannot drift apart.
 */
#include "Codec/Data.hpp"

#include <array>

namespace ferrowin {
namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Covers all 256 byte values, so any unsigned char is a valid index; -1 marks those outside the
// alphabet, '=' included.
constexpr auto decodeTable = [] {
    std::array<int, 256> table{};
    table.fill(-1);
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(alphabet[i])] = i;
    return table;
}();

} // namespace

std::string base64Encode(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
        out += alphabet[v >> 18];
        out += alphabet[v >> 12 & 63];
        out += alphabet[v >> 6 & 63];
        out += alphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest) {
        // The missing low bytes count as zero: a lone 0x4D gives v = 0x4D0000, indexes 19 and 16,
        // hence "TQ==".
        std::uint32_t v = bytes[i] << 16;
        if (rest == 2)
            v |= bytes[i + 1] << 8;
        out += alphabet[v >> 18];
        out += alphabet[v >> 12 & 63];
        out += rest == 2 ? alphabet[v >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int padding = 0;
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            // Padding counts only in the last two places of the final group; any other '=' meets
            // the table's -1 below and is refused.
            if (c == '=' && last && k >= 2) {
                ++padding;
                v <<= 6;
                continue;
            }
            if (padding || decodeTable[c] < 0)
                return std::nullopt;
            v = v << 6 | static_cast<std::uint32_t>(decodeTable[c]);
        }
        out.push_back(static_cast<std::uint8_t>(v >> 16));
        // Each '=' still shifted v by 6, so the bytes keep their places: "TQ==" yields just 0x4D.
        if (padding < 2)
            out.push_back(static_cast<std::uint8_t>(v >> 8));
        if (padding < 1)
            out.push_back(static_cast<std::uint8_t>(v));
    }
    return out;
}

namespace json {
namespace {
Data dataFrom(std::string_view text) {
    if (auto bytes = base64Decode(text))
        return Data(std::move(*bytes));
    throw JsonError("The data is not valid Base64");
}
} // namespace

Data Codec<Data>::read(Element e) {
    return dataFrom(readString(e));
}

Data Codec<Data>::readForward(Value& v) {
    return dataFrom(v.readString());
}
} // namespace json

} // namespace ferrowin
