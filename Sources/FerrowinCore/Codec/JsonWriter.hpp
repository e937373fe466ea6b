#pragma once
// Compact JSON text in the exact form frames need: members in the order written, no spaces,
// slashes escaped unless the caller says otherwise, control characters as escapes, other
// characters as UTF-8. Strings that are not valid UTF-8 and non-finite numbers are refused.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowin::json {

class JsonWriter {
public:
    explicit JsonWriter(bool escapeSlashes = true) : escapeSlashes_(escapeSlashes) {}
    // Writes into the given buffer, emptied first; its capacity is reused.
    JsonWriter(bool escapeSlashes, std::string buffer)
        : out_(std::move(buffer)), escapeSlashes_(escapeSlashes) {
        out_.clear();
    }

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    void key(std::string_view name);

    void null();
    void boolean(bool value);
    void integer(std::int64_t value);
    void unsignedInteger(std::uint64_t value);
    void number(double value);
    void string(std::string_view value);

    std::string& text() noexcept { return out_; }
    std::string take() noexcept { return std::move(out_); }
    void reserve(std::size_t bytes) { out_.reserve(bytes); }

private:
    void separate();
    void quoted(std::string_view value);

    std::string out_;
    bool escapeSlashes_;
    bool needsComma_ = false;
    std::vector<bool> stack_; // saved needsComma_ of each open container
};

} // namespace ferrowin::json
