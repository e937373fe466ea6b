#pragma once

#include "Model/ServiceError.hpp"

#include <exception>
#include <functional>
#include <string>

namespace ferrowin {

// The user-facing sentence of the ServiceError the call throws; empty when it throws none.
inline std::string messageOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const ServiceError& error) {
        return error.message();
    }
    return "";
}

// The same, telling apart another exception ("other: " and its text) and none ("no error").
inline std::string outcomeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const ServiceError& error) {
        return error.message();
    } catch (const std::exception& error) {
        return std::string("other: ") + error.what();
    }
    return "no error";
}

} // namespace ferrowin
