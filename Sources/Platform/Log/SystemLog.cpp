/*
 * Sends a message to syslog, tagged with its subsystem and category, at a priority chosen from its
 * level.
 */
#include "Platform/Log/SystemLog.hpp"

#include <syslog.h>

namespace ferrowin::platform {

void Logger::log(LogLevel level, std::string_view message) const {
    const int priority = level == LogLevel::error  ? LOG_ERR
                         : level == LogLevel::info ? LOG_INFO
                                                   : LOG_DEBUG;
    // The precision is needed because a string_view may lack a terminating null.
    syslog(LOG_USER | priority, "[%s:%s] %.*s", subsystem_.c_str(), category_.c_str(),
           static_cast<int>(message.size()), message.data());
}

} // namespace ferrowin::platform
