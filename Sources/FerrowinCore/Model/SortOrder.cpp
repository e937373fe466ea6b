/*
 * Lists the sort keys and converts between a key, its raw name and its title; order and raw names
 * come from jsonNames.
 */
#include "Model/SortOrder.hpp"

#include "Model/Localization.hpp"

namespace ferrowin {
namespace {

// Filled at compile time from jsonNames; a key added there also needs a larger array here.
constexpr auto keys = [] {
    std::array<SortKey, 10> out{};
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = jsonNames(SortKey{})[i].first;
    return out;
}();

} // namespace

namespace SortKeys {

std::span<const SortKey> allCases() {
    return keys;
}

std::optional<SortKey> fromRawValue(std::string_view raw) {
    for (const auto& [key, name] : jsonNames(SortKey{}))
        if (name == raw)
            return key;
    return std::nullopt;
}

std::string_view rawValue(SortKey key) {
    return json::nameOf(key);
}

std::string title(SortKey key) {
    // Indexed by enumerator value, so the titles must keep the order of SortKey.
    static constexpr std::array<std::string_view, 10> titles{
        "Name",     "Size",  "Type",  "Modified",    "Created",
        "Accessed", "Owner", "Group", "Permissions", "Location"};
    return L(titles[static_cast<std::size_t>(key)]);
}

} // namespace SortKeys

} // namespace ferrowin
