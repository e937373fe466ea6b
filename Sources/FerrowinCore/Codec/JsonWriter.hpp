#pragma once
// Compact JSON text in the exact form frames need: members in the order written, no spaces,
// slashes escaped unless the caller says otherwise, control characters as escapes, other
// characters as UTF-8. Strings that are not valid UTF-8 and non-finite numbers are refused.

#include "QuotedKey.hpp"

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

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    void key(std::string_view name);
    // A key as QuotedKey::of(name) made it; the plain key() when that was empty.
    void quotedKey(const QuotedKey& quoted, std::string_view name) {
        if (quoted.size == 0)
            return key(name);
        char* at = room(quoted.bytes.size() + 1);
        *at = ',';
        at += needsComma_ ? 1 : 0;
        std::memcpy(at, quoted.bytes.data(), quoted.bytes.size());
        used_ = std::size_t(at - out_.data()) + quoted.size;
        needsComma_ = false;
    }

    void null();
    void boolean(bool value);
    void integer(std::int64_t value);
    void unsignedInteger(std::uint64_t value);
    void number(double value);
    void string(std::string_view value);

    std::string& text() {
        out_.resize(used_);
        return out_;
    }
    std::string take() {
        out_.resize(used_);
        used_ = 0;
        return std::move(out_);
    }
    // The text and a newline after it, as one frame.
    std::string takeLine() {
        append('\n');
        return take();
    }

private:
    void separate();
    void quoted(std::string_view value);
    // Appends the text escaped; returns the top bits of its bytes.
    unsigned escaped(std::string_view value);
    // Room for `bytes` more after the text: the buffer's size runs ahead of the text, so that
    // writing is storing through a pointer. It runs ahead a few pages at a time, each zeroed
    // just before it is written, and its capacity grows by doubling.
    char* room(std::size_t bytes) {
        if (out_.size() - used_ < bytes)
            grow(bytes);
        return out_.data() + used_;
    }
    void grow(std::size_t bytes);
    void append(const char* bytes, std::size_t count);
    void append(char c) { *room(1) = c, ++used_; }

    std::string out_;
    std::size_t used_ = 0; // the text's length; the bytes after it are not text
    bool escapeSlashes_;
    bool needsComma_ = false;
};

} // namespace ferrowin::json
