#pragma once
// Compact JSON text in the exact form frames need: members in the order written, no spaces,
// slashes escaped unless the caller says otherwise, control characters as escapes, other
// characters as UTF-8. Strings that are not valid UTF-8 and non-finite numbers are refused.

#include "Codec/QuotedKey.hpp"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace ferrowin::json {

class JsonWriter {
public:
    explicit JsonWriter(bool escapeSlashes = true) : escapeSlashes_(escapeSlashes) {}
    // Writes into the given buffer, its old text overwritten; its capacity is reused.
    JsonWriter(bool escapeSlashes, std::string buffer)
        : out_(std::move(buffer)), escapeSlashes_(escapeSlashes) {
        out_.clear();
    }
    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;

    // Every write below stores its comma unconditionally and steps over it only when one is
    // due, so that the small writes are a few stores through the cursor, inline.
    void beginObject() { open('{'); }
    void endObject() { close('}'); }
    void beginArray() { open('['); }
    void endArray() { close(']'); }
    void key(std::string_view name);
    // A key as QuotedKey::of(name) made it; the plain key() when that was empty.
    void quotedKey(const QuotedKey& quoted, std::string_view name) {
        if (quoted.size == 0)
            return key(name);
        char* at = separated(quoted.bytes.size());
        std::memcpy(at, quoted.bytes.data(), quoted.bytes.size());
        at_ = at + quoted.size;
        needsComma_ = false;
    }

    void null() { literal(nullText, 4); }
    void boolean(bool value) { value ? literal(trueText, 4) : literal(falseText, 5); }
    void integer(std::int64_t value) {
        char* at = separated(24);
        *at = '-';
        const auto magnitude = value < 0 ? 0 - std::uint64_t(value) : std::uint64_t(value);
        at_ = decimal(at + (value < 0 ? 1 : 0), magnitude);
        needsComma_ = true;
    }
    void unsignedInteger(std::uint64_t value) {
        at_ = decimal(separated(24), value);
        needsComma_ = true;
    }
    void number(double value);
    void string(std::string_view value) {
        char* at = separated(0);
        at_ = at;
        needsComma_ = true;
        quoted(value);
    }

    // The decimal digits of value at `at`, as to_chars writes them, eight at a time; stores
    // run up to 24 bytes past `at`. Returns the end of the digits.
    static char* decimal(char* at, std::uint64_t value) {
        constexpr std::uint64_t eightDigits = 100000000;
        if (value < eightDigits)
            return leadingDigits(at, static_cast<std::uint32_t>(value));
        const std::uint64_t high = value / eightDigits;
        const auto low = static_cast<std::uint32_t>(value % eightDigits);
        if (high < eightDigits)
            at = leadingDigits(at, static_cast<std::uint32_t>(high));
        else {
            at = leadingDigits(at, static_cast<std::uint32_t>(high / eightDigits));
            at = fixedDigits(at, static_cast<std::uint32_t>(high % eightDigits));
        }
        return fixedDigits(at, low);
    }

    std::string& text() {
        out_.resize(used());
        at_ = end_ = out_.data() + out_.size();
        return out_;
    }
    std::string take() {
        out_.resize(used());
        at_ = end_ = nullptr;
        return std::move(out_);
    }
    // The text and a newline after it, as one frame.
    std::string takeLine() {
        *room(1) = '\n';
        ++at_;
        return take();
    }

private:
    std::size_t used() const { return at_ ? std::size_t(at_ - out_.data()) : 0; }
    // Room for `bytes` more after the text: the buffer's size runs ahead of the text, so that
    // writing is storing through a pointer. It runs ahead a few pages at a time, and its
    // capacity grows by doubling.
    char* room(std::size_t bytes) {
        if (std::size_t(end_ - at_) < bytes)
            grow(bytes);
        return at_;
    }
    // Room for a comma and `bytes` more; the text goes on after the comma when one is due.
    char* separated(std::size_t bytes) {
        char* at = room(bytes + 1);
        *at = ',';
        return at + (needsComma_ ? 1 : 0);
    }
    void open(char bracket) {
        char* at = separated(1);
        *at = bracket;
        at_ = at + 1;
        needsComma_ = false;
    }
    void close(char bracket) {
        *room(1) = bracket;
        ++at_;
        needsComma_ = true;
    }
    // A literal padded to one word, stored whole.
    struct Literal {
        char bytes[8];
    };
    static constexpr Literal nullText{"null"}, trueText{"true"}, falseText{"false"};
    void literal(const Literal& text, std::size_t size) {
        char* at = separated(sizeof text.bytes);
        std::memcpy(at, text.bytes, sizeof text.bytes);
        at_ = at + size;
        needsComma_ = true;
    }
    // The eight digits of value < 10^8, leading zeros included, one per byte in the order
    // written, as numbers 0-9: the halves, quarters and digits are split in lanes of one word.
    static std::uint64_t digitBytes(std::uint32_t value) {
        const std::uint64_t halves = value / 10000 | std::uint64_t(value % 10000) << 32;
        // x / 100 as x * 5243 >> 19, exact below 10,000, in each 32-bit lane.
        const std::uint64_t hundreds = (halves * 5243 >> 19) & 0x0000007f0000007f;
        const std::uint64_t quarters = hundreds | (halves - hundreds * 100) << 16;
        // x / 10 as x * 103 >> 10, exact below 100, in each 16-bit lane.
        const std::uint64_t tens = (quarters * 103 >> 10) & 0x000f000f000f000f;
        return tens | (quarters - tens * 10) << 8;
    }
    static char* fixedDigits(char* at, std::uint32_t value) {
        const std::uint64_t text = digitBytes(value) + 0x3030303030303030;
        std::memcpy(at, &text, 8);
        return at + 8;
    }
    // Without leading zeros; "0" for zero.
    static char* leadingDigits(char* at, std::uint32_t value) {
        const std::uint64_t digits = digitBytes(value);
        const int zeros = digits == 0 ? 7 : __builtin_ctzll(digits) / 8;
        const std::uint64_t text = (digits + 0x3030303030303030) >> (8 * zeros);
        std::memcpy(at, &text, 8);
        return at + (8 - zeros);
    }
    void quoted(std::string_view value);
    // Appends the text escaped; returns the top bits of its bytes. Defined with quoted(), its
    // only caller, into which it is inlined.
    inline unsigned escaped(std::string_view value);
    void grow(std::size_t bytes);

    std::string out_;
    char* at_ = nullptr;  // the text's end; the bytes after it are not text
    char* end_ = nullptr; // the end of the room
    bool escapeSlashes_;
    bool needsComma_ = false;
};

} // namespace ferrowin::json
