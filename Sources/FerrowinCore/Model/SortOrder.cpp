#include "Model/SortOrder.hpp"

#include "Model/Localization.hpp"
#include "Text/Collation.hpp"
#include "Text/Unicode.hpp"

#include <cmath>

namespace ferrowin {
namespace {

constexpr auto keys = [] {
    std::array<SortKey, 10> out{};
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = jsonNames(SortKey{})[i].first;
    return out;
}();

template <class T>
int compareNumbers(T a, T b) {
    return (a > b) - (a < b);
}

// Times are finite in practice; a NaN orders before every number so the order stays strict.
int compareTimes(double a, double b) {
    const bool nanA = std::isnan(a), nanB = std::isnan(b);
    if (nanA || nanB)
        return static_cast<int>(nanB) - static_cast<int>(nanA);
    return compareNumbers(a, b);
}

int compareNamedIds(const std::optional<std::string>& nameA, std::uint32_t idA,
                    const std::optional<std::string>& nameB, std::uint32_t idB) {
    if (!nameA && !nameB)
        return compareNumbers(idA, idB);
    const std::string textA = nameA ? *nameA : std::to_string(idA);
    const std::string textB = nameB ? *nameB : std::to_string(idB);
    return text::localizedStandardCompare(textA, textB);
}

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
    static constexpr std::array<std::string_view, 10> titles{
        "Name",     "Size",  "Type",  "Modified",    "Created",
        "Accessed", "Owner", "Group", "Permissions", "Location"};
    return L(titles[static_cast<std::size_t>(key)]);
}

std::optional<CollatedText> collatedText(SortKey key) {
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

int compareByKey(SortKey key, const FileItemFields& a, const FileItemFields& b) {
    switch (key) {
    case SortKey::name:
        return text::localizedStandardCompare(a.name, b.name);
    case SortKey::size:
        return compareNumbers(a.size, b.size);
    case SortKey::type:
        return text::localizedStandardCompare(a.type, b.type);
    case SortKey::modified:
        return compareTimes(a.modified, b.modified);
    case SortKey::created:
        return compareTimes(a.created, b.created);
    case SortKey::accessed:
        return compareTimes(a.accessed, b.accessed);
    case SortKey::owner:
        return compareNamedIds(a.ownerName, a.owner, b.ownerName, b.owner);
    case SortKey::group:
        return compareNamedIds(a.groupName, a.group, b.groupName, b.group);
    case SortKey::permissions:
        return compareNumbers(a.permissions, b.permissions);
    case SortKey::location:
        return text::localizedStandardCompare(a.path, b.path);
    }
    return 0;
}

namespace {

// The one order of items, given how the sort key compares two of them.
template <class Compare>
bool orderedBy(const FileSortOrder& order, const FileItemFields& a, const FileItemFields& b,
               Compare compare) {
    if (order.foldersFirst && a.isDirectory != b.isDirectory)
        return a.isDirectory;
    if (const int c = compare(); c != 0)
        return order.ascending ? c < 0 : c > 0;
    // Ties go by path, always increasing.
    return comparePaths(a.path, b.path) < 0;
}

} // namespace

bool FileSortOrder::ordered(const FileItemFields& a, const FileItemFields& b) const {
    return orderedBy(*this, a, b, [&] { return compareByKey(key, a, b); });
}

bool FileSortOrder::ordered(const FileItem& a, const FileItem& b) const {
    const auto text = SortKeys::collatedText(key);
    if (!text)
        return orderedBy(*this, a.fields(), b.fields(),
                         [&] { return compareByKey(key, a.fields(), b.fields()); });
    return ordered(a.sortingKey(*text), a, b.sortingKey(*text), b);
}

// The keys' heads decide most comparisons without the fields or the key bytes.
bool FileSortOrder::ordered(const FileItem::SortingKey& keyA, const FileItem& a,
                            const FileItem::SortingKey& keyB, const FileItem& b) const {
    if (foldersFirst && keyA.folder != keyB.folder)
        return keyA.folder;
    int c = (keyA.prefix > keyB.prefix) - (keyA.prefix < keyB.prefix);
    if (c == 0)
        c = text::compareKeys(keyA.bytes(), keyB.bytes());
    if (c != 0)
        return ascending ? c < 0 : c > 0;
    return comparePaths(a->path, b->path) < 0;
}

int comparePaths(std::string_view a, std::string_view b) noexcept {
    // The same path twice (one item compared with itself, or listed twice) needs no
    // normalisation.
    if (a == b)
        return 0;
    try {
        if (const int c = text::compareCanonical(a, b); c != 0)
            return c;
    } catch (...) {
        // Normalisation that fails for want of memory leaves the bytes to decide.
    }
    return a.compare(b);
}

} // namespace ferrowin
