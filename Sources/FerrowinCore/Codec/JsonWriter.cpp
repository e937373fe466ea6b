#include "Codec/JsonWriter.hpp"

#include "Codec/ByteBlock.hpp"

#include "Codec/JsonError.hpp"
#include "Codec/JsonReader.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#if FERROWIN_CODEC_SSE2
#include <tmmintrin.h>
#endif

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
// when asked, slashes. Control characters take the long way; the other special bytes take a
// backslash before them.
inline unsigned specialBytes(ByteBlock block, char slash) {
    return controlBytes(block) | bytesEqual(block, '"') | bytesEqual(block, '\\') |
           bytesEqual(block, slash);
}

#if FERROWIN_CODEC_SSE2

// For each choice of the bytes among eight that take a backslash, the shuffle that spreads the
// eight out with one before each of those (index 8 picks a backslash), and their number.
struct Spread {
    alignas(16) std::array<std::uint8_t, 16> shuffle;
    std::uint8_t backslashes;
};
constexpr auto spreads = [] {
    std::array<Spread, 256> table{};
    for (unsigned bits = 0; bits < 256; ++bits) {
        unsigned to = 0;
        for (unsigned i = 0; i < 8; ++i) {
            if (bits >> i & 1)
                table[bits].shuffle[to++] = 8;
            table[bits].shuffle[to++] = static_cast<std::uint8_t>(i);
        }
        table[bits].backslashes = static_cast<std::uint8_t>(to - 8);
        for (; to < 16; ++to)
            table[bits].shuffle[to] = 0x80;
    }
    return table;
}();

// The processor's byte shuffle, asked once; without it every escape takes the long way.
const bool canSpread = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3");
}();

// The first `count` bytes of the block at `out`, a backslash before each byte of `marked`, eight
// bytes at a time; stores run up to 16 bytes past the end returned.
[[gnu::target("ssse3")]] char* spread(char* out, __m128i block, unsigned marked, unsigned count) {
    const __m128i backslashes = _mm_set1_epi8('\\');
    const Spread& low = spreads[marked & 0xff];
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(out),
        _mm_shuffle_epi8(_mm_unpacklo_epi64(block, backslashes),
                         _mm_load_si128(reinterpret_cast<const __m128i*>(low.shuffle.data()))));
    out += std::min(count, 8u) + low.backslashes;
    if (count > 8) {
        const Spread& high = spreads[marked >> 8];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                         _mm_shuffle_epi8(_mm_unpackhi_epi64(block, backslashes),
                                          _mm_load_si128(reinterpret_cast<const __m128i*>(
                                              high.shuffle.data()))));
        out += count - 8 + high.backslashes;
    }
    return out;
}

inline char* spread(char* out, ByteBlock block, unsigned marked, unsigned count) {
    return spread(out, block.bits, marked, count);
}

#else

// Without the byte shuffle every escape takes the long way.
constexpr bool canSpread = false;

inline char* spread(char* out, ByteBlock, unsigned, unsigned) {
    return out;
}

#endif

char shortEscape(char c) {
    switch (c) {
    case '\b':
        return 'b';
    case '\f':
        return 'f';
    case '\n':
        return 'n';
    case '\r':
        return 'r';
    case '\t':
        return 't';
    default:
        return c; // '"' and '\\'
    }
}

// The decimal digits of k/16 after the point, for k from 1 to 15, at most four.
struct FractionDigits {
    char digits[4];
    std::size_t size;
};
constexpr FractionDigits sixteenthDigits[16] = {
    {{}, 0},         {{'0', '6', '2', '5'}, 4}, {{'1', '2', '5'}, 3}, {{'1', '8', '7', '5'}, 4},
    {{'2', '5'}, 2}, {{'3', '1', '2', '5'}, 4}, {{'3', '7', '5'}, 3}, {{'4', '3', '7', '5'}, 4},
    {{'5'}, 1},      {{'5', '6', '2', '5'}, 4}, {{'6', '2', '5'}, 3}, {{'6', '8', '7', '5'}, 4},
    {{'7', '5'}, 2}, {{'8', '1', '2', '5'}, 4}, {{'8', '7', '5'}, 3}, {{'9', '3', '7', '5'}, 4}};

// A double whose exact value is a decimal of at most 15 significant digits with few fraction
// digits (whole seconds, quarters, cents). No shorter decimal reads back as the same double (a
// decimal of 15 digits or fewer survives the round trip through a double), so these digits are
// the shortest, and the form is to_chars's: fixed or scientific, whichever is shorter, fixed on a
// tie. Null for any other double, which to_chars writes.
char* shortDecimal(char* at, double value) {
    constexpr int maxFraction = 4;
    constexpr std::uint64_t maxDigits = 999999999999999; // 15 digits
    if (value == 0 || !(std::fabs(value) < 9007199254740992.0))
        return nullptr;
    // value = whole / 2^f exactly, with the least such f.
    double scaled = std::fabs(value);
    int fraction = 0;
    while (scaled != std::trunc(scaled)) {
        if (++fraction > maxFraction)
            return nullptr;
        scaled *= 2; // exact: a double well below 2^53 times two
        if (!(scaled < 9007199254740992.0))
            return nullptr;
    }
    // whole / 2^f = whole * 5^f / 10^f: the significant digits and their decimal exponent.
    std::uint64_t digits = static_cast<std::uint64_t>(scaled);
    for (int i = 0; i < fraction; ++i)
        digits *= 5;
    int exponent = -fraction;
    while (digits % 10 == 0) {
        digits /= 10;
        ++exponent;
    }
    if (digits > maxDigits)
        return nullptr;
    char text[32]{};
    const int count = static_cast<int>(JsonWriter::decimal(text, digits) - text);
    const auto decimalDigits = [&text, count](char* into) {
        std::memcpy(into, text, 16);
        return into + count;
    };
    const int scientificExponent = exponent + count - 1;
    const int absExponent = scientificExponent < 0 ? -scientificExponent : scientificExponent;
    const int scientificLength = count + (count > 1 ? 1 : 0) + 2 + (absExponent >= 100 ? 3 : 2);
    const int fixedLength = exponent >= 0       ? count + exponent
                            : count > -exponent ? count + 1
                                                : 2 - exponent;
    if (value < 0)
        *at++ = '-';
    if (fixedLength <= scientificLength) {
        if (exponent >= 0) {
            at = decimalDigits(at);
            std::memset(at, '0', std::size_t(exponent));
            return at + exponent;
        }
        if (count > -exponent) {
            const int whole = count + exponent;
            // The digits, then the fraction's digits again one place further, after the point.
            std::memcpy(at, text, 16);
            at[whole] = '.';
            std::memcpy(at + whole + 1, text + whole, 16);
            return at + count + 1;
        }
        *at++ = '0';
        *at++ = '.';
        std::memset(at, '0', std::size_t(-exponent - count));
        return decimalDigits(at + (-exponent - count));
    }
    char* end = decimalDigits(at + 1);
    at[0] = at[1];
    if (count > 1)
        at[1] = '.';
    else
        end = at + 1;
    *end++ = 'e';
    *end++ = scientificExponent < 0 ? '-' : '+';
    if (absExponent >= 100)
        *end++ = static_cast<char>('0' + absExponent / 100);
    *end++ = static_cast<char>('0' + absExponent / 10 % 10);
    *end++ = static_cast<char>('0' + absExponent % 10);
    return end;
}

// The `size` bytes at `from`, fewer than 16, as one block padded with zeros, read by a few
// overlapping word loads and joined in registers: a block read back from a padded copy in
// memory would wait for the copy's smaller stores to land.
inline ByteBlock shortBlock(const char* from, unsigned size) {
    std::uint64_t low = 0, high = 0;
    if (size >= 8) {
        std::memcpy(&low, from, 8);
        if (size > 8) {
            std::memcpy(&high, from + size - 8, 8);
            high >>= 8 * (16 - size);
        }
    } else if (size >= 4) {
        std::uint32_t head, tail;
        std::memcpy(&head, from, 4);
        std::memcpy(&tail, from + size - 4, 4);
        low = head | std::uint64_t(tail) << 8 * (size - 4);
    } else if (size > 0) {
        low = std::uint64_t(std::uint8_t(from[0])) |
              std::uint64_t(std::uint8_t(from[size / 2])) << 8 * (size / 2) |
              std::uint64_t(std::uint8_t(from[size - 1])) << 8 * (size - 1);
    }
    return blockOfWords(low, high);
}

// The room a block store may run past the text.
constexpr std::size_t blockRoom = 16;

} // namespace

void JsonWriter::grow(std::size_t bytes) {
    // Ahead by about the text's own length, from 256 bytes up to 16 KiB: small texts stay small.
    constexpr std::size_t writerStep = 16384;
    const std::size_t used = this->used();
    const std::size_t ahead = std::min(writerStep, std::max(used, std::size_t(256)));
    const std::size_t wanted = used + std::max(bytes, ahead);
    if (wanted > out_.capacity())
        out_.reserve(std::max(out_.capacity() * 2, wanted));
#if __cpp_lib_string_resize_and_overwrite
    // The room is not zeroed: every byte of it up to the text's end is written before take()
    // or text() trims the string to the text.
    out_.resize_and_overwrite(wanted, [](char*, std::size_t size) { return size; });
#else
    out_.resize(wanted);
#endif
    at_ = out_.data() + used;
    end_ = out_.data() + out_.size();
}

void JsonWriter::key(std::string_view name) {
    at_ = separated(0);
    quoted(name);
    *room(1) = ':';
    ++at_;
    needsComma_ = false;
}

void JsonWriter::number(double value) {
    if (!std::isfinite(value))
        throw JsonError("Unable to encode a NaN or infinite number in JSON");
    char* at = separated(48); // shortDecimal's block copies run past its text
    // An integral double below 2^53: its integer's digits, less their trailing zeros, are the
    // shortest that read back (no other integer is that close), and with at most four of those
    // zeros the fixed form is no longer than any scientific one.
    // Zero too ("0", or "-0" for a negative zero), which no other short form takes.
    if (std::fabs(value) < 9007199254740992.0) {
        const auto whole = static_cast<std::int64_t>(value);
        *at = '-';
        char* const digits = at + (std::signbit(value) ? 1 : 0);
        if (value == 0) {
            *digits = '0';
            at_ = digits + 1;
            needsComma_ = true;
            return;
        }
        const std::uint64_t magnitude = whole < 0 ? 0 - std::uint64_t(whole) : std::uint64_t(whole);
        if (static_cast<double>(whole) == value) {
            if (magnitude % 100000 != 0) {
                at_ = decimal(digits, magnitude);
                needsComma_ = true;
                return;
            }
        } else if (magnitude < 100000000000) {
            // Whole units and sixteenths, such as times to a quarter second: at most eleven
            // digits and four of the fraction, so these are the shortest digits, and the fixed
            // form is the shorter. The difference and the scaling are exact.
            const double sixteenths = std::fabs(value - static_cast<double>(whole)) * 16;
            if (sixteenths == std::trunc(sixteenths)) {
                const auto& fraction = sixteenthDigits[static_cast<std::size_t>(sixteenths)];
                char* end = decimal(digits, magnitude);
                *end = '.';
                std::memcpy(end + 1, fraction.digits, 4);
                at_ = end + 1 + fraction.size;
                needsComma_ = true;
                return;
            }
        }
    }
    char* end = shortDecimal(at, value);
    at_ = end ? end : std::to_chars(at, at + 32, value).ptr;
    needsComma_ = true;
}

void JsonWriter::quoted(std::string_view value) {
    const std::size_t start = used();
    // In pieces, so that a long text never asks for six times its size at once; a short one
    // takes its room, quotes included, at once.
    constexpr std::size_t piece = 4096;
    *room(std::min(value.size(), piece) * 6 + blockRoom + 2) = '"';
    ++at_;
    unsigned high = 0; // the top bits of every byte seen, for the UTF-8 check
    std::size_t at = 0;
    do {
        high |= escaped(value.substr(at, piece));
        at += piece;
    } while (at < value.size());
    *room(1) = '"';
    ++at_;
    // Only text with bytes above ASCII needs the full check.
    if (high != 0 && !validUtf8(value)) {
        at_ = out_.data() + start;
        throw JsonError("Unable to encode a string that is not valid UTF-8");
    }
}

[[gnu::always_inline]] unsigned JsonWriter::escaped(std::string_view value) {
    // Every byte escaped at its longest, and a block more: the text is then stored through one
    // pointer without further checks, whole blocks at a time.
    char* out = room(value.size() * 6 + blockRoom);
    // A slash counts only when slashes are escaped; a quote stands in for it otherwise.
    const char slash = escapeSlashes_ ? '/' : '"';
    const char* const begin = value.data();
    const char* p = begin;
    const char* const end = p + value.size();
    // The output from here on is the input's bytes unchanged, at the same distance from p.
    char* copiedFrom = out;
    unsigned high = 0;
    const auto escape = [&out](unsigned char c) {
        *out++ = '\\';
        if (escapeClasses[c] == 2) {
            static constexpr char hex[] = "0123456789abcdef";
            const char sequence[5] = {'u', '0', '0', hex[c >> 4], hex[c & 15]};
            std::memcpy(out, sequence, 5);
            out += 5;
        } else
            *out++ = shortEscape(static_cast<char>(c));
    };
    // Sixteen bytes at a time, each block stored whole. A block whose special bytes all take a
    // backslash before them (quotes, backslashes, the slashes of paths) is spread out at once;
    // in any other the text after its first special byte is taken up again from there.
    while (end - p >= 16) {
        const ByteBlock block = loadBlock(p);
        high |= highBytes(block);
        const unsigned special = specialBytes(block, slash);
        storeBlock(out, block);
        if (special == 0) {
            p += 16;
            out += 16;
            continue;
        }
        if (canSpread && (special & controlBytes(block)) == 0) {
            out = spread(out, block, special, 16);
            p += 16;
            copiedFrom = out;
            continue;
        }
        const unsigned plain = static_cast<unsigned>(__builtin_ctz(special));
        p += plain;
        out += plain;
        escape(static_cast<unsigned char>(*p++));
        copiedFrom = out;
    }
    if (p == end) {
        at_ = out;
        return high;
    }
    const auto rest = static_cast<unsigned>(end - p);
    if (end - begin >= 16 && out - copiedFrom >= std::ptrdiff_t(16 - rest)) {
        // The last sixteen bytes of the text as one block, whose first bytes were stored
        // unchanged just before: storing them again changes nothing.
        const ByteBlock block = loadBlock(end - 16);
        if (((specialBytes(block, slash) >> (16 - rest)) & ((1u << rest) - 1)) == 0) {
            high |= highBytes(block) >> (16 - rest);
            storeBlock(out - (16 - rest), block);
            at_ = out + rest;
            return high;
        }
    }
    // Else the rest as padded blocks, as above.
    for (unsigned at = 0; at < rest;) {
        const unsigned left = rest - at;
        const ByteBlock block = shortBlock(p + at, left);
        const unsigned special = specialBytes(block, slash) & ((1u << left) - 1);
        high |= highBytes(block);
        storeBlock(out, block);
        if (special == 0) {
            out += left;
            break;
        }
        if (canSpread && (special & controlBytes(block)) == 0) {
            out = spread(out, block, special, left);
            break;
        }
        const unsigned plain = static_cast<unsigned>(__builtin_ctz(special));
        out += plain;
        at += plain;
        escape(static_cast<unsigned char>(p[at++]));
    }
    at_ = out;
    return high;
}

} // namespace ferrowin::json
