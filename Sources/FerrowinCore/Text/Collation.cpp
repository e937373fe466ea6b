#include "Text/Collation.hpp"

#include "Text/IcuLibrary.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace ferrowin::text {
namespace {

// ICU takes its default locale from LC_ALL / LC_MESSAGES / LANG. Under "C" or "POSIX" it
// names en_US_POSIX, whose collation is the ASCII order; the root collation is the sensible
// order there.
std::string chooseLocale() {
    const char* id = icu().uloc_getDefault();
    if (!id || !*id || std::strncmp(id, "en_US_POSIX", 11) == 0 || std::strcmp(id, "c") == 0)
        return "";
    return id;
}

struct Collator {
    std::string locale = chooseLocale();
    UCollator* collator = nullptr;

    Collator() {
        UErrorCode status = U_ZERO_ERROR;
        collator = icu().ucol_open(locale.c_str(), &status);
        if (U_FAILURE(status)) {
            status = U_ZERO_ERROR;
            collator = icu().ucol_open("", &status);
        }
        if (collator)
            icu().ucol_setAttribute(collator, UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
    }
    ~Collator() { icu().ucol_close(collator); }
};

// Comparisons through one collator are read-only, so every thread shares it.
const Collator& shared() {
    static const Collator instance;
    return instance;
}

// The text as UTF-16, each invalid sequence read as U+FFFD as the UTF-8 comparison reads it.
// `small` holds short texts; longer ones go to `large`.
const UChar* collationUnits(std::string_view text, std::array<UChar, 256>& small,
                            std::vector<UChar>& large, int32_t& length) {
    // Most names are ASCII, whose bytes are their UTF-16 units: widened here at a fraction of
    // the cost of the general conversion.
    if (text.size() <= small.size() &&
        std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; })) {
        std::copy(text.begin(), text.end(), small.begin());
        length = static_cast<int32_t>(text.size());
        return small.data();
    }
    UErrorCode status = U_ZERO_ERROR;
    icu().u_strFromUTF8WithSub(small.data(), small.size(), &length, text.data(),
                               static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
    if (U_SUCCESS(status) && static_cast<std::size_t>(length) <= small.size())
        return small.data();
    large.resize(static_cast<std::size_t>(length) + 1);
    status = U_ZERO_ERROR;
    icu().u_strFromUTF8WithSub(large.data(), static_cast<int32_t>(large.size()), &length,
                               text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr,
                               &status);
    return U_SUCCESS(status) ? large.data() : nullptr;
}

} // namespace

std::string collationKey(std::string_view text) {
    // A UTF-8 byte is at most one UTF-16 unit, each of which gives a few key bytes.
    std::string key(text.size() * 3 + 16, '\0');
    for (;;) {
        const std::size_t size = collationKey(text, std::span(key.data(), key.size()));
        if (size < key.size()) {
            key.resize(size);
            return key;
        }
        key.resize(size + 1);
    }
}

std::size_t collationKey(std::string_view text, std::span<char> out) {
    const auto& c = shared();
    if (!c.collator) {
        if (text.size() < out.size())
            std::memcpy(out.data(), text.data(), text.size());
        return text.size();
    }
    std::array<UChar, 256> small;
    std::vector<UChar> large;
    int32_t length = 0;
    const UChar* units = collationUnits(text, small, large, length);
    if (!units) // only for want of memory
        throw std::bad_alloc();
    const int32_t needed =
        icu().ucol_getSortKey(c.collator, units, length, reinterpret_cast<uint8_t*>(out.data()),
                              static_cast<int32_t>(std::min<std::size_t>(out.size(), INT32_MAX)));
    if (needed <= 0)
        throw std::bad_alloc();
    return static_cast<std::size_t>(needed) - 1; // without the closing zero
}

int compareKeys(std::string_view a, std::string_view b) noexcept {
    const int c = a.compare(b);
    return (c > 0) - (c < 0);
}

int localizedStandardCompare(std::string_view a, std::string_view b) noexcept {
    const auto& c = shared();
    if (!c.collator)
        return (a > b) - (a < b);
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult result =
        icu().ucol_strcollUTF8(c.collator, a.data(), static_cast<int32_t>(a.size()), b.data(),
                               static_cast<int32_t>(b.size()), &status);
    if (U_FAILURE(status))
        return (a > b) - (a < b);
    return result == UCOL_LESS ? -1 : result == UCOL_GREATER ? 1 : 0;
}

} // namespace ferrowin::text

namespace ferrowin::text {

int listingCollation(void*, int lengthA, const void* a, int lengthB, const void* b) noexcept {
    return localizedStandardCompare(
        std::string_view(static_cast<const char*>(a), static_cast<std::size_t>(lengthA)),
        std::string_view(static_cast<const char*>(b), static_cast<std::size_t>(lengthB)));
}

} // namespace ferrowin::text
