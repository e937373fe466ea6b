#pragma once
// A variable of the worker's own environment, absent when unset.

#include <cstdlib>
#include <optional>
#include <string>

namespace ferrowin {

inline std::optional<std::string> environmentValue(const char* name) {
    if (const char* value = std::getenv(name))
        return std::string(value);
    return std::nullopt;
}

} // namespace ferrowin
