#pragma once
// Compact JSON text in the exact form frames need: members in the order written, no spaces,
// slashes escaped unless the caller says otherwise, control characters as escapes, other
// characters as UTF-8. Strings that are not valid UTF-8 and non-finite numbers are refused.

#include "QuotedKey.hpp"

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
        at_ = std::to_chars(at, at + 24, value).ptr;
        needsComma_ = true;
    }
    void unsignedInteger(std::uint64_t value) {
        char* at = separated(24);
        at_ = std::to_chars(at, at + 24, value).ptr;
        needsComma_ = true;
    }
    void number(double value);
    void string(std::string_view value) {
        char* at = separated(0);
        at_ = at;
        needsComma_ = true;
        quoted(value);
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
    // writing is storing through a pointer. It runs ahead a few pages at a time, each zeroed
    // just before it is written, and its capacity grows by doubling.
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
    void quoted(std::string_view value);
    // Appends the text escaped; returns the top bits of its bytes.
    unsigned escaped(std::string_view value);
    void grow(std::size_t bytes);

    std::string out_;
    char* at_ = nullptr;  // the text's end; the bytes after it are not text
    char* end_ = nullptr; // the end of the room
    bool escapeSlashes_;
    bool needsComma_ = false;
};

} // namespace ferrowin::json
