#pragma once
// The system log in place of os_log: syslog, with the subsystem and category in the message.
// Callers pass private values through redacted(), so paths and messages never reach the log.

#include <string>
#include <string_view>

namespace ferrowin::platform {

enum class LogLevel { debug, info, error };

class Logger {
public:
    Logger(std::string subsystem, std::string category)
        : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

    void log(LogLevel level, std::string_view message) const;
    void debug(std::string_view message) const { log(LogLevel::debug, message); }
    void info(std::string_view message) const { log(LogLevel::info, message); }
    void error(std::string_view message) const { log(LogLevel::error, message); }

    // What stands in the log for a private value.
    static constexpr std::string_view redacted = "<private>";

private:
    std::string subsystem_;
    std::string category_;
};

} // namespace ferrowin::platform
