#pragma once
// A record key as compact text writes it, `"name":`, padded so that writing it is two
// fixed-size moves and matching it in a text is two block compares.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ferrowin::json {

struct QuotedKey {
    std::array<char, 32> bytes{};
    std::size_t size = 0;   // 0: the name needs an escape (slashes included) or is too long
    std::uint32_t mask = 0; // a bit for each of its bytes, as a 32-byte compare reports them

    // `"name":` for a name of plain printable ASCII.
    static constexpr QuotedKey of(std::string_view name) {
        QuotedKey quoted;
        if (name.size() + 3 > quoted.bytes.size())
            return quoted;
        for (const char c : name)
            if (c < 0x20 || c > 0x7e || c == '"' || c == '\\' || c == '/')
                return quoted;
        quoted.bytes[0] = '"';
        for (std::size_t i = 0; i < name.size(); ++i)
            quoted.bytes[i + 1] = name[i];
        quoted.bytes[name.size() + 1] = '"';
        quoted.bytes[name.size() + 2] = ':';
        quoted.size = name.size() + 3;
        quoted.mask = static_cast<std::uint32_t>((std::uint64_t(1) << quoted.size) - 1);
        return quoted;
    }
};

} // namespace ferrowin::json
