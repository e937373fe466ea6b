#include "JsonWriter.hpp"

#include "JsonError.hpp"
#include "JsonReader.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include <emmintrin.h>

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

// The bytes of a 16-byte block that need a look: control characters, quotes, backslashes and,
// when asked, slashes.
inline unsigned specialBytes(__m128i block, __m128i slash) {
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(block, _mm_set1_epi8(0x1f)), block);
    const __m128i quote = _mm_cmpeq_epi8(block, _mm_set1_epi8('"'));
    const __m128i backslash = _mm_cmpeq_epi8(block, _mm_set1_epi8('\\'));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
        _mm_or_si128(control, quote), _mm_or_si128(backslash, _mm_cmpeq_epi8(block, slash)))));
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
    // A record's keys are short plain ASCII: the separator, the quoted key and the colon go in
    // one append.
    if (name.size() <= 16 && std::all_of(name.begin(), name.end(), [](char c) {
            return c > 0 && escapeClasses[static_cast<unsigned char>(c)] == 0;
        })) {
        char text[20];
        std::size_t length = 0;
        if (needsComma_)
            text[length++] = ',';
        text[length++] = '"';
        for (const char c : name)
            text[length++] = c;
        text[length++] = '"';
        text[length++] = ':';
        out_.append(text, length);
        needsComma_ = false;
        return;
    }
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
    // A slash counts only when slashes are escaped; a quote stands in for it otherwise.
    const __m128i slash = _mm_set1_epi8(escapeSlashes_ ? '/' : '"');
    const char* p = value.data();
    const char* const end = p + value.size();
    const char* run = p; // the start of the bytes not yet copied
    unsigned high = 0;   // the top bits of every byte seen, for the UTF-8 check
    const auto escape = [&](const char* at) {
        out_.append(run, static_cast<std::size_t>(at - run));
        run = at + 1;
        const auto c = static_cast<unsigned char>(*at);
        if (escapeClasses[c] == 2) {
            static constexpr char hex[] = "0123456789abcdef";
            const char sequence[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            out_.append(sequence, 6);
        } else {
            const char sequence[2] = {'\\', shortEscape(static_cast<char>(c))};
            out_.append(sequence, 2);
        }
    };
    // Sixteen bytes at a time; plain runs are copied whole.
    while (end - p >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        high |= static_cast<unsigned>(_mm_movemask_epi8(block));
        const unsigned special = specialBytes(block, slash);
        if (special == 0) {
            p += 16;
            continue;
        }
        p += __builtin_ctz(special);
        escape(p++);
    }
    if (p < end && value.size() >= 16) {
        // The last bytes: the block that ends with the text, its bytes already scanned masked out.
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16));
        high |= static_cast<unsigned>(_mm_movemask_epi8(block));
        unsigned special = specialBytes(block, slash) >> (16 - (end - p));
        const char* const base = p;
        while (special != 0) {
            escape(base + __builtin_ctz(special));
            special &= special - 1;
        }
    } else {
        // Short texts byte by byte.
        for (; p < end; ++p) {
            const auto c = static_cast<unsigned char>(*p);
            high |= c;
            const auto cls = escapeClasses[c];
            if (cls == 1 || cls == 2 || (cls == 3 && escapeSlashes_))
                escape(p);
        }
    }
    out_.append(run, static_cast<std::size_t>(end - run));
    out_ += '"';
    // Only text with bytes above ASCII needs the full check.
    if (high != 0 && !validUtf8(value)) {
        out_.resize(start);
        throw JsonError("Unable to encode a string that is not valid UTF-8");
    }
}

} // namespace ferrowin::json
