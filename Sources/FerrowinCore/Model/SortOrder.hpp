#pragma once
// The sort order of a listing: its key, direction and whether folders come first. The one
// comparison of file items by an order collates their texts, which needs ICU:
// Text/ItemOrder.hpp.

#include "Codec/JsonCodec.hpp"
#include "Model/FileItem.hpp"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ferrowin {

enum class SortKey {
    name,
    size,
    type,
    modified,
    created,
    accessed,
    owner,
    group,
    permissions,
    location
};

constexpr auto jsonNames(SortKey) {
    using K = SortKey;
    using P = std::pair<K, std::string_view>;
    return std::array{
        P{K::name, "name"},         P{K::size, "size"},       P{K::type, "type"},
        P{K::modified, "modified"}, P{K::created, "created"}, P{K::accessed, "accessed"},
        P{K::owner, "owner"},       P{K::group, "group"},     P{K::permissions, "permissions"},
        P{K::location, "location"}};
}

namespace SortKeys {

std::span<const SortKey> allCases();
std::optional<SortKey> fromRawValue(std::string_view raw); // exact, case-sensitive
std::string_view rawValue(SortKey key);
// The localized title ("Name", "Size", …).
std::string title(SortKey key);
// The collated text a key orders by (name, type or location), if it is one. Inline: every
// comparison of a sort asks.
constexpr std::optional<CollatedText> collatedText(SortKey key) {
    switch (key) {
    case SortKey::name:
        return CollatedText::name;
    case SortKey::type:
        return CollatedText::type;
    case SortKey::location:
        return CollatedText::path;
    default:
        return std::nullopt;
    }
}

} // namespace SortKeys

struct FileSortOrder {
    SortKey key = SortKey::name;
    bool ascending = true;
    bool foldersFirst = true; // folders before everything else, in both directions

    static constexpr auto jsonFields() {
        using O = FileSortOrder;
        return std::tuple{json::field("key", &O::key), json::field("ascending", &O::ascending),
                          json::field("foldersFirst", &O::foldersFirst)};
    }
    bool operator==(const FileSortOrder&) const = default;
};

} // namespace ferrowin
