#include "Codec/JsonReader.hpp"

#include "Codec/ByteBlock.hpp"
#include "Codec/Uuid.hpp"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <type_traits>

namespace ferrowin::json {

// Our Element carries simdjson's element bit for bit: a document and a position on its tape.
struct ElementAccess {
    static_assert(std::is_trivially_copyable_v<simdjson::dom::element> &&
                  sizeof(simdjson::dom::element) == sizeof(Element));

    static simdjson::dom::element native(Element element) noexcept {
        simdjson::dom::element result;
        std::memcpy(static_cast<void*>(&result), &element, sizeof result);
        return result;
    }
    static Element ours(simdjson::dom::element element) noexcept {
        Element result;
        std::memcpy(static_cast<void*>(&result), &element, sizeof result);
        return result;
    }
};

namespace {

simdjson::dom::element native(Element element) noexcept {
    return ElementAccess::native(element);
}

Element ours(simdjson::dom::element element) noexcept {
    return ElementAccess::ours(element);
}

[[noreturn]] void wrongType(const char* expected) {
    throw JsonError(std::string("expected ") + expected);
}

simdjson::dom::object nativeObject(Element element) {
    simdjson::dom::object object;
    if (native(element).get_object().get(object) != simdjson::SUCCESS)
        wrongType("an object");
    return object;
}

simdjson::dom::array nativeArray(Element element) {
    simdjson::dom::array array;
    if (native(element).get_array().get(array) != simdjson::SUCCESS)
        wrongType("an array");
    return array;
}

simdjson::dom::parser& threadParser() {
    thread_local simdjson::dom::parser parser = [] {
        simdjson::dom::parser p;
        if (p.allocate(simdjson::dom::MINIMAL_DOCUMENT_CAPACITY, maxDepth) != simdjson::SUCCESS)
            throw JsonError("Unable to allocate the JSON parser");
        return p;
    }();
    return parser;
}

// One growable buffer of this thread: a frame of any size then costs a copy, never an
// allocation (and the page faults of a fresh one); a rare huge one is not kept.
class JsonReaderBuffer {
public:
    char* room(std::size_t bytes) {
        if (bytes > capacity_) {
            capacity_ = std::max(bytes, capacity_ * 2);
            bytes_ = std::make_unique<char[]>(capacity_);
        }
        return bytes_.get();
    }
    void trim() {
        if (capacity_ > keptCapacity) {
            bytes_.reset();
            capacity_ = 0;
        }
    }

private:
    static constexpr std::size_t keptCapacity = std::size_t(16) << 20;
    std::unique_ptr<char[]> bytes_;
    std::size_t capacity_ = 0;
};

// The text with the padding the parser reads past its end.
const char* paddedJsonCopy(JsonReaderBuffer& buffer, std::string_view text) {
    char* bytes = buffer.room(text.size() + simdjson::SIMDJSON_PADDING);
    if (!text.empty())
        std::memcpy(bytes, text.data(), text.size());
    std::memset(bytes + text.size(), 0, simdjson::SIMDJSON_PADDING);
    return bytes;
}

} // namespace

Element parse(std::string_view text) {
    thread_local JsonReaderBuffer padded;
    simdjson::dom::element root;
    const char* bytes = paddedJsonCopy(padded, text);
    const auto error = threadParser().parse(bytes, text.size(), false).get(root);
    padded.trim();
    if (error != simdjson::SUCCESS)
        throw JsonError(std::string("The data is not valid JSON: ") +
                        simdjson::error_message(error));
    return ours(root);
}

bool isNull(Element element) noexcept {
    return native(element).is_null();
}
bool isObject(Element element) noexcept {
    return native(element).is_object();
}
bool isArray(Element element) noexcept {
    return native(element).is_array();
}

bool readBool(Element element) {
    bool value;
    if (native(element).get_bool().get(value) != simdjson::SUCCESS)
        wrongType("a boolean");
    return value;
}

std::int64_t readInt64(Element element) {
    std::int64_t value;
    if (native(element).get_int64().get(value) == simdjson::SUCCESS)
        return value;
    double d;
    // An integral number written with a fraction or exponent ("3.0", "1e3") still reads.
    if (native(element).get_double().get(d) == simdjson::SUCCESS && std::trunc(d) == d &&
        d >= -9223372036854775808.0 && d < 9223372036854775808.0)
        return static_cast<std::int64_t>(d);
    wrongType("an integer");
}

std::uint64_t readUInt64(Element element) {
    std::uint64_t value;
    if (native(element).get_uint64().get(value) == simdjson::SUCCESS)
        return value;
    double d;
    if (native(element).get_double().get(d) == simdjson::SUCCESS && std::trunc(d) == d && d >= 0 &&
        d < 18446744073709551616.0)
        return static_cast<std::uint64_t>(d);
    wrongType("an unsigned integer");
}

double readDouble(Element element) {
    double value;
    if (native(element).get_double().get(value) != simdjson::SUCCESS)
        wrongType("a number");
    return value;
}

std::string_view readString(Element element) {
    std::string_view value;
    if (native(element).get_string().get(value) != simdjson::SUCCESS)
        wrongType("a string");
    return value;
}

Object readObject(Element element) {
    if (!isObject(element))
        wrongType("an object");
    return Object(element);
}

Array readArray(Element element) {
    if (!isArray(element))
        wrongType("an array");
    return Array(element);
}

std::string minified(Element element) {
    return simdjson::minify(native(element));
}

bool validUtf8(std::string_view text) noexcept {
    return simdjson::validate_utf8(text.data(), text.size());
}

// ---- one forward pass ---------------------------------------------------------------------

struct ValueAccess {
    static Value make(ForwardCursor& cursor) { return Value(cursor); }
};

namespace {

// Any failure of the pass: its text is never shown, the tree's reading says what is wrong.
struct NotForward {};

[[noreturn]] void notForward() {
    throw NotForward{};
}

// Far below the tree's 64 levels, so that nothing the pass takes is too deep for the tree.
constexpr int forwardDepth = 48;

bool isSpace(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

[[gnu::noinline]] void skipSpaceRun(ForwardCursor& c) {
    while (c.at != c.end && isSpace(*c.at))
        ++c.at;
}

// Runs `read` out of line on a copy of the cursor, then takes the copy's place back. A reader
// that keeps its cursor in registers passes it on only so: a cursor whose address has left the
// function is read back from memory after every call, the allocator's too.
template <class F>
[[gnu::always_inline]] inline auto outOfLine(ForwardCursor& c, F&& read) {
    ForwardCursor copy = c;
    if constexpr (std::is_void_v<decltype(read(copy))>) {
        read(copy);
        c = copy;
    } else {
        auto result = read(copy);
        c = copy;
        return result;
    }
}

// Compact text has none: one compare inline, since white space is at most ' ' and nothing else
// that low may stand between tokens.
[[gnu::always_inline]] inline void skipSpace(ForwardCursor& c) {
    if (c.at != c.end && static_cast<unsigned char>(*c.at) <= ' ')
        outOfLine(c, [](ForwardCursor& k) { skipSpaceRun(k); });
}

// The byte at the cursor; the pass fails at the end of the text.
[[gnu::always_inline]] inline char current(const ForwardCursor& c) {
    if (c.at == c.end)
        notForward();
    return *c.at;
}

[[gnu::always_inline]] inline void expect(ForwardCursor& c, char wanted) {
    if (current(c) != wanted)
        notForward();
    ++c.at;
}

// After a literal or a number only white space or a structural character may follow.
constexpr auto tokenEnds = [] {
    std::array<bool, 256> ends{};
    for (const unsigned char c : {' ', '\n', '\r', '\t', ',', ']', '}', ':'})
        ends[c] = true;
    return ends;
}();

bool endsToken(const ForwardCursor& c, const char* at) {
    return at == c.end || tokenEnds[static_cast<unsigned char>(*at)];
}

// The literal's four bytes as one word, for "true", "null" and the "fals" of "false".
constexpr std::uint32_t literalWord(const char (&text)[5]) {
    return std::uint32_t(std::uint8_t(text[0])) | std::uint32_t(std::uint8_t(text[1])) << 8 |
           std::uint32_t(std::uint8_t(text[2])) << 16 | std::uint32_t(std::uint8_t(text[3])) << 24;
}

// Takes the literal (its first four bytes as a word, then `rest`, empty or "e") when it stands
// at the cursor as a whole token.
[[gnu::always_inline]] inline bool takeLiteral(ForwardCursor& c, std::uint32_t word,
                                               std::string_view rest) {
    const std::size_t length = 4 + rest.size();
    if (std::size_t(c.end - c.at) < length)
        return false;
    std::uint32_t first;
    std::memcpy(&first, c.at, 4);
    if (first != word || (!rest.empty() && c.at[4] != rest[0]) || !endsToken(c, c.at + length))
        return false;
    c.at += length;
    return true;
}

[[gnu::always_inline]] inline bool takeTrue(ForwardCursor& c) {
    return takeLiteral(c, literalWord("true"), {});
}
[[gnu::always_inline]] inline bool takeFalse(ForwardCursor& c) {
    return takeLiteral(c, literalWord("fals"), "e");
}
[[gnu::always_inline]] inline bool takeNullLiteral(ForwardCursor& c) {
    return takeLiteral(c, literalWord("null"), {});
}

// The bytes of a 16-byte block that end a plain run of string text: quotes, backslashes and
// control characters.
unsigned stringSpecials(ByteBlock block) {
    return controlBytes(block) | bytesEqual(block, '"') | bytesEqual(block, '\\');
}

// The first quote, backslash or control character from `at`, and whether a byte above ASCII
// came before it; the end of the text when there is none.
inline const char* stringStop(const char* at, const char* end, bool& high) {
    while (end - at >= 16) {
        const ByteBlock block = loadBlock(at);
        const unsigned special = stringSpecials(block);
        const unsigned above = highBytes(block);
        if (special != 0) {
            const unsigned offset = static_cast<unsigned>(__builtin_ctz(special));
            high |= (above & ((1u << offset) - 1)) != 0;
            return at + offset;
        }
        high |= above != 0;
        at += 16;
    }
    for (; at != end; ++at) {
        const auto byte = static_cast<unsigned char>(*at);
        if (byte == '"' || byte == '\\' || byte < 0x20)
            return at;
        high |= byte >= 0x80;
    }
    return end;
}

unsigned hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return unsigned(c - '0');
    if (c >= 'a' && c <= 'f')
        return unsigned(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return unsigned(c - 'A' + 10);
    notForward();
}

unsigned hexQuad(ForwardCursor& c) {
    if (c.end - c.at < 4)
        notForward();
    unsigned value = 0;
    for (int i = 0; i < 4; ++i)
        value = value << 4 | hexDigit(*c.at++);
    return value;
}

// A \u escape (its "\u" taken) as UTF-8 at `out`: surrogates only in pairs.
char* unicodeEscape(ForwardCursor& c, char* out) {
    unsigned code = hexQuad(c);
    if (code >= 0xdc00 && code <= 0xdfff)
        notForward();
    if (code >= 0xd800 && code <= 0xdbff) {
        if (c.end - c.at < 2 || c.at[0] != '\\' || c.at[1] != 'u')
            notForward();
        c.at += 2;
        const unsigned low = hexQuad(c);
        if (low < 0xdc00 || low > 0xdfff)
            notForward();
        code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
    }
    if (code < 0x80) {
        *out++ = static_cast<char>(code);
    } else if (code < 0x800) {
        *out++ = static_cast<char>(0xc0 | code >> 6);
        *out++ = static_cast<char>(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
        *out++ = static_cast<char>(0xe0 | code >> 12);
        *out++ = static_cast<char>(0x80 | (code >> 6 & 0x3f));
        *out++ = static_cast<char>(0x80 | (code & 0x3f));
    } else {
        *out++ = static_cast<char>(0xf0 | code >> 18);
        *out++ = static_cast<char>(0x80 | (code >> 12 & 0x3f));
        *out++ = static_cast<char>(0x80 | (code >> 6 & 0x3f));
        *out++ = static_cast<char>(0x80 | (code & 0x3f));
    }
    return out;
}

// Unescapes a string's text from `run` into `out` a block at a time while the only escapes in
// a block are escaped slashes, whose backslashes are left out: one copy a slash rather than a
// pass of the general loop. Returns where the general loop goes on, `out` then where its text
// goes; a block's quote or control character ends the blocks, the text before it left to the
// general loop.
const char* slashEscapes(const char* run, const char* end, char*& out, bool& high) {
    // Each block and the block one byte on, whose slashes are those after the block's bytes,
    // are read whole, and so is the block at every slash's place.
    while (end - run >= 48) {
        const ByteBlock block = loadBlock(run);
        const unsigned backslashes = bytesEqual(block, '\\');
        const unsigned ends = bytesEqual(block, '"') | controlBytes(block);
        const unsigned before = ends ? (ends & -ends) - 1 : 0xffffu;
        const unsigned escapes = backslashes & before;
        if ((escapes & ~bytesEqual(loadBlock(run + 1), '/')) != 0)
            break;
        high |= (highBytes(block) & before) != 0;
        const char* from = run;
        for (unsigned left = escapes; left != 0; left &= left - 1) {
            const char* const escape = run + __builtin_ctz(left);
            storeBlock(out, loadBlock(from));
            out += escape - from;
            from = escape + 1; // the slash, copied with the text after it
        }
        if (ends != 0)
            return from;
        // The text from the last slash to the block's end, the slash maybe past it.
        const char* const next = std::max(from, run + 16);
        storeBlock(out, loadBlock(from));
        out += next - from;
        run = next;
    }
    return run;
}

// The string at the cursor, its quotes taken. Plain text is the text's own bytes; text with
// escapes is unescaped into the pass's buffer. Raw control characters, bad escapes and bytes
// that are not UTF-8 fail the pass, as they fail the tree.
std::string_view takeString(ForwardCursor& c) {
    expect(c, '"');
    const char* const start = c.at;
    bool high = false;
    const char* stop = stringStop(c.at, c.end, high);
    if (stop == c.end || static_cast<unsigned char>(*stop) < 0x20)
        notForward();
    if (*stop == '"') {
        c.at = stop + 1;
        if (high && !validUtf8(std::string_view(start, std::size_t(stop - start))))
            notForward();
        return std::string_view(start, std::size_t(stop - start));
    }
    char* const unescaped = c.strings;
    char* out = unescaped;
    const char* run = start;
    // A path's escaped slashes a block at a time, while each block's escapes are all of them.
    run = slashEscapes(run, c.end, out, high);
    stop = stringStop(run, c.end, high);
    for (;;) {
        // A short run, such as a path's part between escaped slashes, as one block: the text
        // has the block, and the output, never ahead of the text, has its room.
        const auto length = std::size_t(stop - run);
        if (length <= 16 && c.end - run >= 16)
            storeBlock(out, loadBlock(run));
        else
            std::memcpy(out, run, length);
        out += length;
        if (stop == c.end || static_cast<unsigned char>(*stop) < 0x20)
            notForward();
        if (*stop == '"')
            break;
        c.at = stop + 1; // past the backslash
        const char escape = current(c);
        ++c.at;
        switch (escape) {
        case '"':
            *out++ = '"';
            break;
        case '\\':
            *out++ = '\\';
            break;
        case '/':
            *out++ = '/';
            break;
        case 'b':
            *out++ = '\b';
            break;
        case 'f':
            *out++ = '\f';
            break;
        case 'n':
            *out++ = '\n';
            break;
        case 'r':
            *out++ = '\r';
            break;
        case 't':
            *out++ = '\t';
            break;
        case 'u':
            out = unicodeEscape(c, out);
            break;
        default:
            notForward();
        }
        run = c.at;
        stop = stringStop(run, c.end, high);
    }
    c.at = stop + 1;
    // The escapes are ASCII: the text is UTF-8 when its raw bytes are.
    if (high && !validUtf8(std::string_view(start, std::size_t(stop - start))))
        notForward();
    c.strings = out;
    return std::string_view(unescaped, std::size_t(out - unescaped));
}

// A number's text checked against JSON's grammar, whether it is an integer literal, and an
// integer literal's magnitude unless it exceeds 64 bits. A number with a fraction or exponent
// and at most nineteen digits also has them as one integer and a power of ten.
struct NumberText {
    const char* begin;
    const char* end;
    bool integer;
    bool negative;
    bool fits = true;
    std::uint64_t magnitude = 0;
    int exponent = 0;
};

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

constexpr std::array<double, 23> exactPowersOfTen{1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                  1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

constexpr std::array<std::uint64_t, 9> powersOfTen{1,      10,      100,      1000,     10000,
                                                   100000, 1000000, 10000000, 100000000};

// The digits that begin the eight bytes at `at`, and their value, read as one word.
struct EightDigits {
    unsigned count;
    std::uint64_t value;
};

[[gnu::always_inline]] inline EightDigits eightDigits(const char* at) {
    constexpr std::uint64_t ones = 0x0101010101010101;
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    // A byte is a digit when it is at least '0' and, less '0', below ten; a byte that is not
    // disturbs only the bytes after it, which are not read.
    const std::uint64_t less = word - ones * '0';
    const std::uint64_t others = (less | (less + ones * (0x80 - 10))) & ones * 0x80;
    const unsigned count = others ? unsigned(__builtin_ctzll(others)) / 8 : 8;
    if (count == 0)
        return {0, 0};
    // The digits moved to the end of the word behind zeros, then summed in pairs, fours and
    // eights.
    std::uint64_t digits = (less & ones * 0x0F) << (8 * (8 - count));
    digits = (digits * 10 + (digits >> 8)) & 0x00FF00FF00FF00FF;
    digits = (digits * 100 + (digits >> 16)) & 0x0000FFFF0000FFFF;
    digits = (digits * 10000 + (digits >> 32)) & 0xFFFFFFFF;
    return {count, digits};
}

// Most numbers are integers of at most fifteen digits, unsigned, then a byte that ends the
// token: read as one or two words, with the text's end out of reach. False, the cursor left
// where it was, for any other number.
[[gnu::always_inline]] inline bool takeShortInteger(ForwardCursor& c, std::uint64_t& value) {
    if (c.end - c.at < 17)
        return false;
    const EightDigits first = eightDigits(c.at);
    const EightDigits rest = first.count == 8 ? eightDigits(c.at + 8) : EightDigits{0, 0};
    const unsigned count = first.count + rest.count;
    if (first.count == 0 || rest.count == 8 || (*c.at == '0' && count != 1) ||
        !tokenEnds[static_cast<unsigned char>(c.at[count])])
        return false;
    value = first.value * powersOfTen[rest.count] + rest.value;
    c.at += count;
    return true;
}

// Any number but a short integer.
NumberText takeOtherNumber(ForwardCursor& c) {
    if (c.end - c.at >= 17) {
        const EightDigits first = eightDigits(c.at);
        const EightDigits rest = first.count == 8 ? eightDigits(c.at + 8) : EightDigits{0, 0};
        const unsigned count = first.count + rest.count;
        // A short fraction after them, such as a time's, as one more word.
        if (first.count != 0 && rest.count < 8 && (*c.at != '0' || count == 1) &&
            c.at[count] == '.' && c.end - c.at >= 26) {
            const char* const fraction = c.at + count + 1;
            const EightDigits digits = eightDigits(fraction);
            if (digits.count != 0 && digits.count < 8 && count + digits.count <= 19 &&
                tokenEnds[static_cast<unsigned char>(fraction[digits.count])]) {
                NumberText number{c.at, fraction + digits.count, false, false};
                number.magnitude = (first.value * powersOfTen[rest.count] + rest.value) *
                                       powersOfTen[digits.count] +
                                   digits.value;
                number.exponent = -int(digits.count);
                c.at = number.end;
                return number;
            }
        }
    }
    NumberText number{c.at, c.at, true, false};
    const char* p = c.at;
    const char* const end = c.end;
    if (p != end && *p == '-') {
        number.negative = true;
        ++p;
    }
    if (p == end || !isDigit(*p))
        notForward();
    if (*p == '0')
        ++p;
    else {
        // Nineteen digits never overflow 64 bits; only the digits after them are checked.
        std::uint64_t value = 0;
        const char* const unchecked = p + std::min<std::ptrdiff_t>(end - p, 19);
        for (int block = 0; block < 2 && unchecked - p >= 8; ++block) {
            const EightDigits digits = eightDigits(p);
            value = value * powersOfTen[digits.count] + digits.value;
            p += digits.count;
            if (digits.count < 8)
                break;
        }
        for (; p != unchecked && isDigit(*p); ++p)
            value = value * 10 + std::uint64_t(*p - '0');
        bool overflow = false;
        for (; p != end && isDigit(*p); ++p) {
            overflow |= __builtin_mul_overflow(value, std::uint64_t(10), &value);
            overflow |= __builtin_add_overflow(value, std::uint64_t(*p - '0'), &value);
        }
        number.fits = !overflow;
        number.magnitude = value;
    }
    // The digits of a fraction go on into the magnitude while nineteen digits in all fit.
    const char* const digitsBegin = number.begin + (number.negative ? 1 : 0);
    std::ptrdiff_t digits = *digitsBegin == '0' ? 0 : p - digitsBegin;
    if (p != end && *p == '.') {
        number.integer = false;
        ++p;
        if (p == end || !isDigit(*p))
            notForward();
        for (; p != end && isDigit(*p); ++p)
            if (digits < 19 && number.fits) {
                number.magnitude = number.magnitude * 10 + std::uint64_t(*p - '0');
                --number.exponent;
                digits += number.magnitude != 0;
            } else {
                number.fits = false;
            }
    }
    if (p != end && (*p == 'e' || *p == 'E')) {
        number.integer = false;
        ++p;
        bool negativeExponent = false;
        if (p != end && (*p == '+' || *p == '-'))
            negativeExponent = *p++ == '-';
        if (p == end || !isDigit(*p))
            notForward();
        int exponent = 0;
        for (; p != end && isDigit(*p); ++p)
            exponent = std::min(exponent * 10 + (*p - '0'), 100000);
        number.exponent += negativeExponent ? -exponent : exponent;
    }
    if (!endsToken(c, p))
        notForward();
    number.end = p;
    c.at = p;
    return number;
}

NumberText takeNumber(ForwardCursor& c) {
    const char* const begin = c.at;
    std::uint64_t value;
    if (!takeShortInteger(c, value))
        return takeOtherNumber(c);
    NumberText number{begin, c.at, true, false};
    number.magnitude = value;
    return number;
}

// The magnitude of an integer literal; the pass fails beyond 64 bits, as the tree does.
std::uint64_t magnitude(const NumberText& number) {
    if (!number.fits)
        notForward();
    return number.magnitude;
}

constexpr std::uint64_t int64Limit = std::uint64_t(1) << 63;

std::int64_t signedValue(const NumberText& number) {
    const std::uint64_t m = magnitude(number);
    // "-0" is left to the tree, which keeps its sign where a double is asked for.
    if (number.negative) {
        if (m == 0 || m > int64Limit)
            notForward();
        return m == int64Limit ? std::numeric_limits<std::int64_t>::min()
                               : -static_cast<std::int64_t>(m);
    }
    if (m >= int64Limit)
        notForward();
    return static_cast<std::int64_t>(m);
}

double doubleValue(const NumberText& number) {
    if (number.integer) {
        const std::uint64_t m = magnitude(number);
        if (number.negative) {
            if (m == 0 || m > int64Limit)
                notForward();
            return m == int64Limit ? -9223372036854775808.0 : double(-static_cast<std::int64_t>(m));
        }
        return m < int64Limit ? double(static_cast<std::int64_t>(m)) : double(m);
    }
    // Both the digits and the power of ten exact as doubles: one division or product rounds
    // as the whole text would.
    constexpr std::uint64_t exactDigits = std::uint64_t(1) << 53;
    if (number.fits && number.magnitude <= exactDigits && number.exponent >= -22 &&
        number.exponent <= 22) {
        const double digits = double(number.magnitude);
        const double value = number.exponent < 0 ? digits / exactPowersOfTen[-number.exponent]
                                                 : digits * exactPowersOfTen[number.exponent];
        return number.negative ? -value : value;
    }
    double value;
    const auto [end, error] = std::from_chars(number.begin, number.end, value);
    if (error != std::errc() || end != number.end || !std::isfinite(value))
        notForward();
    return value;
}

void skipValue(ForwardCursor& c);

// Passes the opening bracket of an object or array; false when it is empty, its closing bracket
// then passed too.
bool enterContainer(ForwardCursor& c, char open, char close) {
    expect(c, open);
    if (++c.depth > forwardDepth)
        notForward();
    skipSpace(c);
    if (current(c) != close)
        return true;
    ++c.at;
    --c.depth;
    return false;
}

// After a member or element: true past the comma before another, false past the closing bracket.
[[gnu::always_inline]] inline bool nextInContainer(ForwardCursor& c, char close) {
    // Compact text has its comma right here.
    if (c.at != c.end && *c.at == ',') {
        ++c.at;
        skipSpace(c);
        return true;
    }
    skipSpace(c);
    const char next = current(c);
    ++c.at;
    if (next == close) {
        --c.depth;
        return false;
    }
    if (next != ',')
        notForward();
    skipSpace(c);
    return true;
}

// Calls visit(takeKey()) for every member, with the cursor on the member's value after the
// call to takeKey, which takes the key string.
template <class TakeKey, class Visit>
void eachMember(ForwardCursor& c, TakeKey&& takeKey, Visit&& visit) {
    if (!enterContainer(c, '{', '}'))
        return;
    do {
        if (current(c) != '"')
            notForward();
        const auto key = takeKey();
        skipSpace(c);
        expect(c, ':');
        skipSpace(c);
        const char* const start = c.at;
        visit(key);
        if (c.at == start) // left unread: checked and passed over
            skipValue(c);
    } while (nextInContainer(c, '}'));
}

template <class Visit>
void eachItem(ForwardCursor& c, Visit&& visit) {
    if (!enterContainer(c, '[', ']'))
        return;
    do {
        const char* const start = c.at;
        visit();
        if (c.at == start)
            skipValue(c);
    } while (nextInContainer(c, ']'));
}

void skipValue(ForwardCursor& c) {
    switch (current(c)) {
    case '{':
        eachMember(
            c, [&c] { return takeString(c); }, [&c](std::string_view) { skipValue(c); });
        return;
    case '[':
        eachItem(c, [&c] { skipValue(c); });
        return;
    case '"':
        takeString(c);
        return;
    case 't':
        if (!takeTrue(c))
            notForward();
        return;
    case 'f':
        if (!takeFalse(c))
            notForward();
        return;
    case 'n':
        if (!takeNullLiteral(c))
            notForward();
        return;
    default: {
        const NumberText number = takeNumber(c);
        if (number.integer)
            magnitude(number);
        else
            doubleValue(number);
        return;
    }
    }
}

// A codec reading from a tree inside a forward pass parses the tree again: no pass may start
// while one runs on the thread.
thread_local bool forwardActive = false;

} // namespace

bool Value::takeNull() {
    return takeNullLiteral(*cursor_);
}

bool Value::readBool() {
    if (takeTrue(*cursor_))
        return true;
    if (takeFalse(*cursor_))
        return false;
    notForward();
}

std::int64_t Value::readInt64() {
    const NumberText number = takeNumber(*cursor_);
    if (!number.integer)
        notForward();
    return signedValue(number);
}

std::uint64_t Value::readUInt64() {
    const NumberText number = takeNumber(*cursor_);
    if (!number.integer || number.negative)
        notForward();
    return magnitude(number);
}

double Value::readDouble() {
    return doubleValue(takeNumber(*cursor_));
}

std::string_view Value::readString() {
    return takeString(*cursor_);
}

void Value::visitMembers(void* context, MemberVisit visit) {
    ForwardCursor& c = *cursor_;
    eachMember(
        c, [&c] { return takeString(c); },
        [&](std::string_view key) {
            Value value(c);
            visit(context, key, value);
        });
}

namespace {

// Whether the text at the cursor starts with the quoted key and its colon, as compact text
// writes it.
[[gnu::always_inline]] inline bool startsWithKey(const ForwardCursor& c, const QuotedKey& quoted) {
    const std::size_t length = quoted.size;
    if (c.end - c.at >= 32) {
        const char* text = c.at;
        const char* key = quoted.bytes.data();
        const unsigned low = bytesMatching(loadBlock(text), loadBlock(key));
        if (length <= 16) // most keys
            return (low & quoted.mask) == quoted.mask;
        const unsigned high = bytesMatching(loadBlock(text + 16), loadBlock(key + 16));
        return ((low | high << 16) & quoted.mask) == quoted.mask;
    }
    return std::size_t(c.end - c.at) >= length &&
           std::memcmp(c.at, quoted.bytes.data(), length) == 0;
}

} // namespace

namespace {

[[gnu::always_inline]] inline bool takeBool(ForwardCursor& c) {
    // Short of the text's end, the literal's first word and the bytes after it say it all.
    if (c.end - c.at > 5) {
        std::uint32_t word;
        std::memcpy(&word, c.at, 4);
        if (word == literalWord("true") && tokenEnds[static_cast<unsigned char>(c.at[4])]) {
            c.at += 4;
            return true;
        }
        if (word == literalWord("fals") && c.at[4] == 'e' &&
            tokenEnds[static_cast<unsigned char>(c.at[5])]) {
            c.at += 5;
            return false;
        }
        notForward();
    }
    if (takeTrue(c))
        return true;
    if (takeFalse(c))
        return false;
    notForward();
}

// The string at the cursor. Most of a record's strings close within 64 bytes with nothing to
// unescape or check: those are taken here, inline, a block at a time.
[[gnu::always_inline]] inline std::string_view takeFieldString(ForwardCursor& c) {
    constexpr unsigned window = 64;
    if (c.end - c.at > window && *c.at == '"') {
        const char* const start = c.at + 1;
        for (unsigned offset = 0; offset < window; offset += 16) {
            const ByteBlock block = loadBlock(start + offset);
            const unsigned special = stringSpecials(block);
            const unsigned before = special ? (special & -special) - 1 : 0xffffu;
            if (highBytes(block) & before)
                break;
            if (special == 0)
                continue;
            const unsigned length = offset + static_cast<unsigned>(__builtin_ctz(special));
            if (start[length] != '"')
                break;
            c.at = start + length + 1;
            return std::string_view(start, length);
        }
    }
    return outOfLine(c, [](ForwardCursor& k) { return takeString(k); });
}

// A string's text, and whether 16 bytes may be read from its start: so in the text short of its
// end and in the pass's buffer, which has that room past its last string.
struct FieldText {
    std::string_view text;
    bool blockReadable;
};

[[gnu::always_inline]] inline FieldText takeFieldText(ForwardCursor& c) {
    char* const unescaped = c.strings;
    const std::string_view text = takeFieldString(c);
    return {text, c.strings != unescaped || c.end - text.data() >= 16};
}

// A string of at most 15 bytes, the most common, is made in its field's own room from a fixed 15
// bytes and cut: made apart and moved in, the library would copy its unknown length twice
// through memcpy. Nothing is allocated, so nothing can throw between the field's end and its
// new start.
[[gnu::always_inline]] inline void setString(std::string& field, FieldText text) {
    constexpr std::size_t local = 15;
    if (text.text.size() <= local && text.blockReadable) {
        std::destroy_at(&field);
        std::construct_at(&field, text.text.data(), local);
        field.resize(text.text.size());
        return;
    }
    field = std::string(text.text);
}

// An integer literal that the type holds; the tree says what is wrong with any other. A short
// one is read inline.
template <class T>
[[gnu::always_inline]] inline T takeFitted(ForwardCursor& c) {
    if (std::uint64_t value; takeShortInteger(c, value)) {
        if (value > std::uint64_t(std::numeric_limits<T>::max()))
            notForward();
        return static_cast<T>(value);
    }
    const NumberText number = outOfLine(c, [](ForwardCursor& k) { return takeOtherNumber(k); });
    if (!number.integer)
        notForward();
    if constexpr (std::is_signed_v<T>) {
        const std::int64_t value = signedValue(number);
        if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max())
            notForward();
        return static_cast<T>(value);
    } else {
        if (number.negative || magnitude(number) > std::numeric_limits<T>::max())
            notForward();
        return static_cast<T>(number.magnitude);
    }
}

// Any number but a short integer as a double, in one call: its text is read and converted
// without handing its record back through memory.
[[gnu::flatten]] double otherDouble(ForwardCursor& c) {
    return doubleValue(takeOtherNumber(c));
}

[[gnu::always_inline]] inline double takeDouble(ForwardCursor& c) {
    if (std::uint64_t value; takeShortInteger(c, value))
        return double(value);
    return outOfLine(c, [](ForwardCursor& k) { return otherDouble(k); });
}

// An identifier as its codec writes it, its 36 characters between quotes, is parsed where it
// stands; any other text is read as a string first, as the tree reads it.
[[gnu::always_inline]] inline Uuid takeUuid(ForwardCursor& c) {
    if (c.end - c.at >= 38 && c.at[0] == '"' && c.at[37] == '"')
        if (const auto id = Uuid::parse(std::string_view(c.at + 1, 36))) {
            c.at += 38;
            return *id;
        }
    const auto id = Uuid::parse(outOfLine(c, [](ForwardCursor& k) { return takeFieldString(k); }));
    if (!id)
        notForward();
    return *id;
}

// A list of strings into its field, each string made once, in its final place, and the list's
// room made once for all of them when they are few.
void takeStrings(ForwardCursor& c, std::vector<std::string>& out) {
    out.clear();
    if (!enterContainer(c, '[', ']'))
        return;
    // The strings' texts, left unset until read: a list of a few costs no clearing of room for
    // many.
    struct Text {
        const char* data;
        std::size_t size;
    };
    constexpr std::size_t room = 8;
    Text texts[room];
    std::size_t count = 0;
    const auto append = [&] {
        out.reserve(out.size() + count);
        for (std::size_t i = 0; i < count; ++i)
            out.emplace_back(texts[i].data, texts[i].size);
        count = 0;
    };
    do {
        if (count == room)
            append();
        // Unescaped text stays in the pass's buffer until the pass ends.
        const std::string_view text = takeFieldString(c);
        texts[count++] = Text{text.data(), text.size()};
    } while (nextInContainer(c, ']'));
    append();
}

[[gnu::always_inline]] inline std::uint64_t readFieldsFrom(ForwardCursor& c,
                                                           const Value::RecordFields& fields,
                                                           void* const* places, void* record) {
    using FieldKind = Value::FieldKind;
    const QuotedKey* const quoted = fields.quoted;
    const std::size_t count = fields.count;
    // The field of the key at the cursor, the cursor then on its value; count for no field.
    std::size_t next = 0;
    const auto takeKey = [&]() -> std::size_t {
        // A key of plain ASCII as the encoder wrote it, its colon included, needs neither a scan
        // nor a check; the encoder leaves out absent fields, so the keys after the expected one
        // come next.
        for (std::size_t i = next; i < count; ++i)
            if (quoted[i].size != 0 && startsWithKey(c, quoted[i])) {
                c.at += quoted[i].size;
                skipSpace(c);
                next = i + 1;
                return i;
            }
        const std::string_view key = outOfLine(c, [](ForwardCursor& k) { return takeString(k); });
        skipSpace(c);
        expect(c, ':');
        skipSpace(c);
        for (std::size_t i = 0; i < count; ++i)
            if (fields.names[i] == key) {
                next = i + 1;
                return i;
            }
        return count;
    };
    std::uint64_t seen = 0;
    if (!outOfLine(c, [](ForwardCursor& k) { return enterContainer(k, '{', '}'); }))
        return seen;
    do {
        if (current(c) != '"')
            notForward();
        const std::size_t index = takeKey();
        if (index == count) {
            outOfLine(c, [](ForwardCursor& k) { skipValue(k); });
            continue;
        }
        const std::uint64_t bit = std::uint64_t(1) << index;
        if (seen & bit)
            notForward();
        seen |= bit;
        void* const place = places[index];
        const FieldKind kind = fields.kinds[index];
        // A null leaves an optional field absent and a defaulted one as it is; the tree
        // refuses it in a required field.
        if (kind != FieldKind::reader && current(c) == 'n' && takeNullLiteral(c)) {
            if (fields.required & bit)
                notForward();
            continue;
        }
        switch (kind) {
        case FieldKind::boolean:
            *static_cast<bool*>(place) = takeBool(c);
            break;
        case FieldKind::optionalBoolean:
            static_cast<std::optional<bool>*>(place)->emplace(takeBool(c));
            break;
        case FieldKind::string:
            // A longer string is made whole and moved in, which costs less than assign's
            // general replace.
            setString(*static_cast<std::string*>(place), takeFieldText(c));
            break;
        case FieldKind::optionalString:
            static_cast<std::optional<std::string>*>(place)->emplace(takeFieldString(c));
            break;
        case FieldKind::int64:
            *static_cast<std::int64_t*>(place) = takeFitted<std::int64_t>(c);
            break;
        case FieldKind::optionalInt64:
            static_cast<std::optional<std::int64_t>*>(place)->emplace(takeFitted<std::int64_t>(c));
            break;
        case FieldKind::int32:
            *static_cast<std::int32_t*>(place) = takeFitted<std::int32_t>(c);
            break;
        case FieldKind::uint32:
            *static_cast<std::uint32_t*>(place) = takeFitted<std::uint32_t>(c);
            break;
        case FieldKind::uint16:
            *static_cast<std::uint16_t*>(place) = takeFitted<std::uint16_t>(c);
            break;
        case FieldKind::number:
            *static_cast<double*>(place) = takeDouble(c);
            break;
        case FieldKind::optionalNumber:
            static_cast<std::optional<double>*>(place)->emplace(takeDouble(c));
            break;
        case FieldKind::uuid:
            *static_cast<Uuid*>(place) = takeUuid(c);
            break;
        case FieldKind::optionalUuid:
            static_cast<std::optional<Uuid>*>(place)->emplace(takeUuid(c));
            break;
        case FieldKind::strings:
            outOfLine(c, [place](ForwardCursor& k) {
                takeStrings(k, *static_cast<std::vector<std::string>*>(place));
            });
            break;
        case FieldKind::optionalStrings:
            outOfLine(c, [place](ForwardCursor& k) {
                takeStrings(
                    k, static_cast<std::optional<std::vector<std::string>>*>(place)->emplace());
            });
            break;
        case FieldKind::reader:
            outOfLine(c, [&](ForwardCursor& k) {
                const char* const start = k.at;
                Value value = ValueAccess::make(k);
                fields.readers[index](value, record);
                if (k.at == start) // left unread: checked and passed over
                    skipValue(k);
            });
            break;
        }
    } while (nextInContainer(c, '}'));
    return seen;
}

} // namespace

// Aligned to a cache line: where the record loop fell against the processor's fetch blocks
// moved its speed by a few percent whenever unrelated code before it grew or shrank.
[[gnu::aligned(64)]] std::uint64_t Value::readFields(const RecordFields& fields,
                                                     void* const* places, void* record) {
    // The place in the text is kept here, in registers, and given back when the record is read.
    ForwardCursor c = *cursor_;
    const std::uint64_t seen = readFieldsFrom(c, fields, places, record);
    *cursor_ = c;
    return seen;
}

void Value::visitItems(void* context, ItemVisit visit) {
    ForwardCursor& c = *cursor_;
    eachItem(c, [&] {
        Value value(c);
        visit(context, value);
    });
}

void Value::skip() {
    skipValue(*cursor_);
}

Element Value::tree() {
    const char* const start = cursor_->at;
    skipValue(*cursor_);
    return parse(std::string_view(start, std::size_t(cursor_->at - start)));
}

bool readDocument(std::string_view text, void* context, void (*read)(void*, Value&)) {
    if (forwardActive)
        return false;
    // Room for the text's strings unescaped, which are never longer than the text, and for a
    // block read from the last one's start.
    thread_local JsonReaderBuffer strings;
    // Runs when the pass is over.
    struct Done {
        ~Done() {
            strings.trim();
            forwardActive = false;
        }
    } done;
    forwardActive = true;
    try {
        ForwardCursor cursor{text.data(), text.data() + text.size(), 0,
                             strings.room(text.size() + 16)};
        skipSpace(cursor);
        const char* const start = cursor.at;
        Value root = ValueAccess::make(cursor);
        read(context, root);
        if (cursor.at == start)
            skipValue(cursor);
        // Anything after the root is no JSON text.
        skipSpace(cursor);
        return cursor.at == cursor.end;
    } catch (...) {
        // The tree reads the text again and decides, with the codec's errors.
        return false;
    }
}

std::size_t Object::size() const {
    return nativeObject(element_).size();
}

std::optional<Element> Object::find(std::string_view key) const {
    simdjson::dom::element value;
    if (nativeObject(element_).at_key(key).get(value) != simdjson::SUCCESS)
        return std::nullopt;
    return ours(value);
}

void Object::visitMembers(Element object, void* context, MemberVisit visit) {
    for (auto [key, value] : nativeObject(object))
        visit(context, key, ours(value));
}

std::size_t Array::size() const {
    return nativeArray(element_).size();
}

void Array::visitItems(Element array, void* context, ItemVisit visit) {
    for (simdjson::dom::element item : nativeArray(array))
        visit(context, ours(item));
}

} // namespace ferrowin::json
