#include "Text/Collation.hpp"

#include <unicode/ucol.h>
#include <unicode/uloc.h>

#include <cstring>
#include <string>

namespace ferrowin::text {
namespace {

// ICU takes its default locale from LC_ALL / LC_MESSAGES / LANG. Under "C" or "POSIX" it
// names en_US_POSIX, whose collation is the ASCII order; the root collation is the sensible
// order there.
std::string chooseLocale() {
    const char* id = uloc_getDefault();
    if (!id || !*id || std::strncmp(id, "en_US_POSIX", 11) == 0 || std::strcmp(id, "c") == 0)
        return "";
    return id;
}

struct Collator {
    std::string locale = chooseLocale();
    UCollator* collator = nullptr;

    Collator() {
        UErrorCode status = U_ZERO_ERROR;
        collator = ucol_open(locale.c_str(), &status);
        if (U_FAILURE(status)) {
            status = U_ZERO_ERROR;
            collator = ucol_open("", &status);
        }
        if (collator)
            ucol_setAttribute(collator, UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
    }
    ~Collator() { ucol_close(collator); }
};

// Comparisons through one collator are read-only, so every thread shares it.
const Collator& shared() {
    static const Collator instance;
    return instance;
}

} // namespace

int localizedStandardCompare(std::string_view a, std::string_view b) noexcept {
    const auto& c = shared();
    if (!c.collator)
        return (a > b) - (a < b);
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult result =
        ucol_strcollUTF8(c.collator, a.data(), static_cast<int32_t>(a.size()), b.data(),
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
