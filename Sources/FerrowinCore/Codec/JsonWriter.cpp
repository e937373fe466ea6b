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

void JsonWriter::grow(std::size_t bytes) {
    out_.resize(std::max({out_.size() * 2, used_ + bytes, std::size_t(256)}));
}

void JsonWriter::append(const char* bytes, std::size_t count) {
    std::memcpy(room(count), bytes, count);
    used_ += count;
}

void JsonWriter::separate() {
    if (needsComma_)
        append(',');
    needsComma_ = true;
}

void JsonWriter::beginObject() {
    separate();
    append('{');
    stack_.push_back(true);
    needsComma_ = false;
}

void JsonWriter::endObject() {
    append('}');
    stack_.pop_back();
    needsComma_ = true;
}

void JsonWriter::beginArray() {
    separate();
    append('[');
    stack_.push_back(true);
    needsComma_ = false;
}

void JsonWriter::endArray() {
    append(']');
    stack_.pop_back();
    needsComma_ = true;
}

void JsonWriter::key(std::string_view name) {
    separate();
    quoted(name);
    append(':');
    needsComma_ = false;
}

void JsonWriter::quotedKey(const std::string& quoted, std::string_view name) {
    if (quoted.empty())
        return key(name);
    char* at = room(quoted.size() + 1);
    if (needsComma_)
        *at++ = ',';
    std::memcpy(at, quoted.data(), quoted.size());
    used_ = std::size_t(at - out_.data()) + quoted.size();
    needsComma_ = false;
}

std::string JsonWriter::quotedKey(std::string_view name) {
    if (!std::all_of(name.begin(), name.end(), [](char c) {
            return c > 0 && escapeClasses[static_cast<unsigned char>(c)] == 0;
        }))
        return {};
    return '"' + std::string(name) + "\":";
}

void JsonWriter::null() {
    separate();
    append("null", 4);
}

void JsonWriter::boolean(bool value) {
    separate();
    if (value)
        append("true", 4);
    else
        append("false", 5);
}

void JsonWriter::integer(std::int64_t value) {
    separate();
    char* at = room(24);
    used_ = std::size_t(std::to_chars(at, at + 24, value).ptr - out_.data());
}

void JsonWriter::unsignedInteger(std::uint64_t value) {
    separate();
    char* at = room(24);
    used_ = std::size_t(std::to_chars(at, at + 24, value).ptr - out_.data());
}

void JsonWriter::number(double value) {
    if (!std::isfinite(value))
        throw JsonError("Unable to encode a NaN or infinite number in JSON");
    separate();
    char* at = room(32);
    used_ = std::size_t(std::to_chars(at, at + 32, value).ptr - out_.data());
}

void JsonWriter::string(std::string_view value) {
    separate();
    quoted(value);
}

void JsonWriter::quoted(std::string_view value) {
    const std::size_t start = used_;
    append('"');
    // In pieces, so that a long text never asks for six times its size at once.
    constexpr std::size_t piece = 4096;
    unsigned high = 0; // the top bits of every byte seen, for the UTF-8 check
    for (std::size_t at = 0; at < value.size(); at += piece)
        high |= escaped(value.substr(at, piece));
    append('"');
    // Only text with bytes above ASCII needs the full check.
    if (high != 0 && !validUtf8(value)) {
        used_ = start;
        throw JsonError("Unable to encode a string that is not valid UTF-8");
    }
}

unsigned JsonWriter::escaped(std::string_view value) {
    // Every byte escaped at its longest: the text is then stored through one pointer without
    // further checks.
    char* out = room(value.size() * 6);
    // A slash counts only when slashes are escaped; a quote stands in for it otherwise.
    const __m128i slash = _mm_set1_epi8(escapeSlashes_ ? '/' : '"');
    const char* p = value.data();
    const char* const end = p + value.size();
    const char* run = p; // the start of the bytes not yet copied
    unsigned high = 0;
    const auto escape = [&](const char* at) {
        std::memcpy(out, run, static_cast<std::size_t>(at - run));
        out += at - run;
        run = at + 1;
        const auto c = static_cast<unsigned char>(*at);
        *out++ = '\\';
        if (escapeClasses[c] == 2) {
            static constexpr char hex[] = "0123456789abcdef";
            const char sequence[5] = {'u', '0', '0', hex[c >> 4], hex[c & 15]};
            std::memcpy(out, sequence, 5);
            out += 5;
        } else
            *out++ = shortEscape(static_cast<char>(c));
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
            high |= c & 0x80u;
            const auto cls = escapeClasses[c];
            if (cls == 1 || cls == 2 || (cls == 3 && escapeSlashes_))
                escape(p);
        }
    }
    std::memcpy(out, run, static_cast<std::size_t>(end - run));
    out += end - run;
    used_ = std::size_t(out - out_.data());
    return high;
}

} // namespace ferrowin::json
