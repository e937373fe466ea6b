#pragma once
// Whether a word is one of a short, fixed list of choices.

#include <initializer_list>
#include <string_view>

namespace ferrowin {

constexpr bool oneOf(std::string_view text, std::initializer_list<std::string_view> choices) {
    for (const auto choice : choices)
        if (text == choice)
            return true;
    return false;
}

} // namespace ferrowin
