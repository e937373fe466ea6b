#pragma once
// ICU, loaded by the first text that needs its tables rather than at every process start: its
// three libraries (with 30 MB of data) are mapped and relocated before a helper's first frame
// otherwise, and most requests need none of them. Only ICU's C functions are used, typed by their
// declarations in ICU's headers and found under their versioned names, so a prototype from the
// library's own header checks every call. The library is named by its soname, which is part of
// the executable's bytes, and found on the system's search path as a linked one would be.

#include <unicode/ubrk.h>
#include <unicode/ucal.h>
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/udat.h>
#include <unicode/uloc.h>
#include <unicode/unorm2.h>
#include <unicode/unumberformatter.h>
#include <unicode/unumsys.h>
#include <unicode/upluralrules.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ferrowin::text {

// ICU's headers name each function with the library's version appended (ucol_open is
// ucol_open_72), so each member holds the function its name expands to.
struct IcuLibrary {
    decltype(::uloc_getDefault)* uloc_getDefault;
    decltype(::uloc_isRightToLeft)* uloc_isRightToLeft;
    decltype(::uloc_getLanguage)* uloc_getLanguage;
    decltype(::uloc_getScript)* uloc_getScript;
    decltype(::uloc_getCountry)* uloc_getCountry;
    decltype(::u_charType)* u_charType;
    decltype(::u_strFromUTF8WithSub)* u_strFromUTF8WithSub;
    decltype(::u_strToUTF8)* u_strToUTF8;
    decltype(::u_strFoldCase)* u_strFoldCase;
    decltype(::utext_openUTF8)* utext_openUTF8;
    decltype(::utext_close)* utext_close;
    decltype(::ubrk_open)* ubrk_open;
    decltype(::ubrk_close)* ubrk_close;
    decltype(::ubrk_setUText)* ubrk_setUText;
    decltype(::ubrk_setText)* ubrk_setText;
    decltype(::ubrk_first)* ubrk_first;
    decltype(::ubrk_next)* ubrk_next;
    decltype(::unorm2_getNFCInstance)* unorm2_getNFCInstance;
    decltype(::unorm2_getNFDInstance)* unorm2_getNFDInstance;
    decltype(::unorm2_normalize)* unorm2_normalize;
    decltype(::unorm2_isNormalized)* unorm2_isNormalized;
    decltype(::ucasemap_open)* ucasemap_open;
    decltype(::ucasemap_close)* ucasemap_close;
    decltype(::ucasemap_utf8ToLower)* ucasemap_utf8ToLower;
    decltype(::ucasemap_utf8ToUpper)* ucasemap_utf8ToUpper;
    decltype(::ucasemap_utf8FoldCase)* ucasemap_utf8FoldCase;
    decltype(::ucasemap_utf8ToTitle)* ucasemap_utf8ToTitle;
    decltype(::ucol_open)* ucol_open;
    decltype(::ucol_close)* ucol_close;
    decltype(::ucol_setAttribute)* ucol_setAttribute;
    decltype(::ucol_getSortKey)* ucol_getSortKey;
    decltype(::ucol_strcollUTF8)* ucol_strcollUTF8;
    decltype(::ucal_open)* ucal_open;
    decltype(::ucal_close)* ucal_close;
    decltype(::ucal_getTimeZoneID)* ucal_getTimeZoneID;
    decltype(::udat_open)* udat_open;
    decltype(::udat_close)* udat_close;
    decltype(::udat_format)* udat_format;
    decltype(::uplrules_open)* uplrules_open;
    decltype(::uplrules_close)* uplrules_close;
    decltype(::uplrules_select)* uplrules_select;
    decltype(::unumsys_open)* unumsys_open;
    decltype(::unumsys_close)* unumsys_close;
    decltype(::unumsys_getName)* unumsys_getName;
    decltype(::unumf_openForSkeletonAndLocale)* unumf_openForSkeletonAndLocale;
    decltype(::unumf_close)* unumf_close;
    decltype(::unumf_openResult)* unumf_openResult;
    decltype(::unumf_closeResult)* unumf_closeResult;
    decltype(::unumf_formatInt)* unumf_formatInt;
    decltype(::unumf_resultToString)* unumf_resultToString;
};

// Loaded at the first call and kept for the process's life (ICU keeps its caches until the
// end); fails with platform::SharedLibraryError when it cannot be.
const IcuLibrary& icu();

// An ICU object closed by the library's own function when it goes.
template <class Object, auto close>
struct IcuCloser {
    void operator()(Object* object) const { (icu().*close)(object); }
};
template <class Object, auto close>
using IcuPointer = std::unique_ptr<Object, IcuCloser<Object, close>>;

// The text an ICU function writes into a buffer of `Char`, asked again with the room it names
// when the first guess was short; nothing when ICU fails.
template <class Char, class Write>
std::optional<std::basic_string<Char>> icuText(std::size_t guess, Write write) {
    std::basic_string<Char> out(std::max<std::size_t>(guess, 16), Char());
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = write(out.data(), static_cast<int32_t>(out.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && length >= 0) {
        out.resize(static_cast<std::size_t>(length));
        status = U_ZERO_ERROR;
        length = write(out.data(), static_cast<int32_t>(out.size()), &status);
    }
    if (U_FAILURE(status) || length < 0)
        return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
}

// The UTF-8 text through one of the root locale's case mappings (lower, upper, fold); nothing
// when ICU fails.
using CaseMapping = decltype(&IcuLibrary::ucasemap_utf8ToLower);
std::optional<std::string> caseMapped(std::string_view text, CaseMapping mapping);

// UTF-8 as UTF-16, each invalid sequence read as U+FFFD; and back.
std::u16string utf16(std::string_view text);
std::string utf8(std::u16string_view text);
// The UTF-8 text in the normalizer's form, each invalid sequence kept as it is; nothing when ICU
// fails.
std::optional<std::string> normalized(const UNormalizer2* normalizer, std::string_view text);
std::optional<std::u16string> normalized(const UNormalizer2* normalizer, std::u16string_view units);

} // namespace ferrowin::text
