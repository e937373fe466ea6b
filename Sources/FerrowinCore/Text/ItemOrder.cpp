#include "Text/ItemOrder.hpp"

#include "Text/Collation.hpp"
#include "Text/Unicode.hpp"

#include <cmath>

namespace ferrowin {
namespace {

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

bool ordered(const FileSortOrder& order, const FileItemFields& a, const FileItemFields& b) {
    return orderedBy(order, a, b, [&] { return compareByKey(order.key, a, b); });
}

bool ordered(const FileSortOrder& order, const FileItem& a, const FileItem& b) {
    const auto text = SortKeys::collatedText(order.key);
    if (!text)
        return orderedBy(order, a.fields(), b.fields(),
                         [&] { return compareByKey(order.key, a.fields(), b.fields()); });
    return ordered(order, sortingKey(a, *text), a, sortingKey(b, *text), b);
}

// The keys' heads decide most comparisons without the fields or the key bytes.
bool ordered(const FileSortOrder& order, const FileItem::SortingKey& keyA, const FileItem& a,
             const FileItem::SortingKey& keyB, const FileItem& b) {
    if (order.foldersFirst && keyA.folder != keyB.folder)
        return keyA.folder;
    int c = (keyA.prefix > keyB.prefix) - (keyA.prefix < keyB.prefix);
    if (c == 0)
        c = text::compareKeys(keyA.bytes(), keyB.bytes());
    if (c != 0)
        return order.ascending ? c < 0 : c > 0;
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
