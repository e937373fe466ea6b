#pragma once
// The one error of the system: a complete user-facing sentence, shown as it stands.

#include <exception>
#include <optional>
#include <string>

namespace ferrowin {

class ServiceError : public std::exception {
public:
    explicit ServiceError(std::string message) : message_(std::move(message)) {}

    const std::string& message() const noexcept { return message_; }
    // Always present: the message itself.
    std::optional<std::string> errorDescription() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

} // namespace ferrowin
