#pragma once
// The JSON codec's own error: malformed text, a missing required member, a member of the wrong
// type, an unknown enumeration value, or a value that JSON cannot carry. It names the member path.

#include <stdexcept>
#include <string>
#include <string_view>

namespace ferrowin::json {

class JsonError : public std::runtime_error {
public:
    explicit JsonError(std::string reason) : JsonError(std::string(), std::move(reason)) {}
    JsonError(std::string path, std::string reason)
        : std::runtime_error(path.empty() ? reason : path + ": " + reason), path_(std::move(path)),
          reason_(std::move(reason)) {}

    const std::string& path() const noexcept { return path_; }
    const std::string& reason() const noexcept { return reason_; }

    // The same error one level further out: "items[2].path" from "path" inside "items[2]".
    JsonError within(std::string_view outer) const {
        std::string joined(outer);
        if (!path_.empty()) {
            if (path_.front() != '[')
                joined += '.';
            joined += path_;
        }
        return JsonError(std::move(joined), reason_);
    }

private:
    std::string path_;
    std::string reason_;
};

} // namespace ferrowin::json
