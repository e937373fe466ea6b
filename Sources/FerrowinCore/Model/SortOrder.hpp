#pragma once
// The sort order of a listing, and its `ordered` predicate: the one comparison of file items
// used wherever items are sorted, in the application and in every helper. Ties are broken by
// path, so the same items always come out in the same sequence.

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
// The collated text a key orders by (name, type or location), if it is one.
std::optional<CollatedText> collatedText(SortKey key);

} // namespace SortKeys

struct FileSortOrder {
    SortKey key = SortKey::name;
    bool ascending = true;
    bool foldersFirst = true; // folders before everything else, in both directions

    // True when a must stand before b; a strict weak order, usable by any sort. Items compare
    // their texts by the collation keys they keep, in exactly the order of the collation.
    bool ordered(const FileItemFields& a, const FileItemFields& b) const;
    bool ordered(const FileItem& a, const FileItem& b) const;
    bool operator()(const FileItem& a, const FileItem& b) const { return ordered(a, b); }
    // The same for a collated key, given the heads of both items' keys of its text.
    bool ordered(const FileItem::SortingKey& keyA, const FileItem& a,
                 const FileItem::SortingKey& keyB, const FileItem& b) const;

    static constexpr auto jsonFields() {
        using O = FileSortOrder;
        return std::tuple{json::field("key", &O::key), json::field("ascending", &O::ascending),
                          json::field("foldersFirst", &O::foldersFirst)};
    }
    bool operator==(const FileSortOrder&) const = default;
};

// The order of paths that breaks every tie: the plain canonical order, then, for paths that
// differ only in normalisation (two files on Linux), their bytes. <0, 0 (same bytes) or >0.
int comparePaths(std::string_view a, std::string_view b) noexcept;

// The comparison of two items by one key alone: <0, 0 or >0, without direction or tie-break.
int compareByKey(SortKey key, const FileItemFields& a, const FileItemFields& b);

} // namespace ferrowin
