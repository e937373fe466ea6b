#include "JsonWriter.hpp"

#include "JsonError.hpp"
#include "JsonReader.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace ferrowin::json {
namespace {

// 0: copy; 1: short escape; 2: \u00XX; 3: slash (escaped only when asked).
constexpr auto escapeClasses = [] {
    std::array<std::uint8_t, 256> table{};
    for (int c = 0; c < 0x20; ++c)
        table[c] = 2;
    for (unsigned char c : {'\b', '\f', '\n', '\r', '\t', '"', '\\'})
        table[c] = 1;
    table['/'] = 3;
    return table;
}();

constexpr std::uint64_t ones = 0x0101010101010101ull;
constexpr std::uint64_t highs = 0x8080808080808080ull;

constexpr std::uint64_t zeroBytes(std::uint64_t w) { return (w - ones) & ~w & highs; }

// Whether any of the eight bytes needs a look: a control character, a quote, a backslash,
// a slash, or a byte above ASCII (for the UTF-8 check).
constexpr bool needsLook(std::uint64_t w) {
    const std::uint64_t control = (w - ones * 0x20) & ~w & highs;
    return ((control | zeroBytes(w ^ (ones * '"')) | zeroBytes(w ^ (ones * '\\')) |
             zeroBytes(w ^ (ones * '/')) | (w & highs)) != 0);
}

char shortEscape(char c) {
    switch (c) {
    case '\b': return 'b';
    case '\f': return 'f';
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    default: return c; // '"' and '\\'
    }
}

} // namespace

void JsonWriter::separate() {
    if (needsComma_)
        out_ += ',';
    needsComma_ = true;
}

void JsonWriter::beginObject() {
    separate();
    out_ += '{';
    stack_.push_back(true);
    needsComma_ = false;
}

void JsonWriter::endObject() {
    out_ += '}';
    stack_.pop_back();
    needsComma_ = true;
}

void JsonWriter::beginArray() {
    separate();
    out_ += '[';
    stack_.push_back(true);
    needsComma_ = false;
}

void JsonWriter::endArray() {
    out_ += ']';
    stack_.pop_back();
    needsComma_ = true;
}

void JsonWriter::key(std::string_view name) {
    separate();
    quoted(name);
    out_ += ':';
    needsComma_ = false;
}

void JsonWriter::null() {
    separate();
    out_ += "null";
}

void JsonWriter::boolean(bool value) {
    separate();
    out_ += value ? "true" : "false";
}

void JsonWriter::integer(std::int64_t value) {
    separate();
    char buffer[24];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out_.append(buffer, end);
}

void JsonWriter::unsignedInteger(std::uint64_t value) {
    separate();
    char buffer[24];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out_.append(buffer, end);
}

void JsonWriter::number(double value) {
    if (!std::isfinite(value))
        throw JsonError("Unable to encode a NaN or infinite number in JSON");
    separate();
    char buffer[32];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out_.append(buffer, end);
}

void JsonWriter::string(std::string_view value) {
    separate();
    quoted(value);
}

void JsonWriter::quoted(std::string_view value) {
    const std::size_t start = out_.size();
    out_ += '"';
    std::size_t run = 0;
    unsigned char high = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // Skip plain ASCII eight bytes at a time.
        while (i + 8 <= value.size()) {
            std::uint64_t w;
            std::memcpy(&w, value.data() + i, 8);
            if (needsLook(w))
                break;
            i += 8;
        }
        if (i >= value.size())
            break;
        const auto c = static_cast<unsigned char>(value[i]);
        high |= c;
        const auto cls = escapeClasses[c];
        if (cls == 0 || (cls == 3 && !escapeSlashes_))
            continue;
        out_.append(value.data() + run, i - run);
        run = i + 1;
        if (cls == 2) {
            static constexpr char hex[] = "0123456789abcdef";
            const char escape[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            out_.append(escape, 6);
        } else {
            out_ += '\\';
            out_ += shortEscape(static_cast<char>(c));
        }
    }
    out_.append(value.data() + run, value.size() - run);
    out_ += '"';
    // Only text with bytes above ASCII needs the full check.
    if ((high & 0x80) && !validUtf8(value)) {
        out_.resize(start);
        throw JsonError("Unable to encode a string that is not valid UTF-8");
    }
}

} // namespace ferrowin::json
