#pragma once
// The sentence a failure shows: a service error's message (its `what()`), another error's
// text, else the caller's text for a failure that is no exception.

#include <exception>
#include <string>

namespace ferrowin {

inline std::string failureText(const std::exception_ptr& error, std::string otherwise) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
        return otherwise;
    }
}

} // namespace ferrowin
