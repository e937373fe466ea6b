/*
 * Loads ICU on first use and builds text helpers on its C functions. icu fills one table of
 * function pointers and keeps it, and the helpers call through that table, with icuText managing
 * their output buffers. UTF-8 text to be normalised goes through utf16, unorm2_normalize and utf8
 * in turn. ICU's own errors come back as nullopt or, from utf16 and utf8, as an empty text.
 */
#include "Text/IcuLibrary.hpp"

#include "Codec/Utf8.hpp"
#include "Platform/SharedLibrary/SharedLibrary.hpp"

#include <unicode/uvernum.h>

// The versioned name a function's name expands to, as text.
#define FERROWIN_ICU_NAME_TEXT(name) #name
// The extra macro level lets the name expand before # turns it into text. Applied directly, #
// would give "ucol_open" where the library exports, say, "ucol_open_72".
#define FERROWIN_ICU_NAME(name) FERROWIN_ICU_NAME_TEXT(name)
#define FERROWIN_ICU_BIND(name) name = library.function<decltype(::name)>(FERROWIN_ICU_NAME(name))

namespace ferrowin::text {
namespace {

// The common functions are found through the internationalisation library, which needs them.
struct LoadedIcu : IcuLibrary {
    // Opened before the constructor body runs, because the bindings there look their functions up
    // in it. The version is a string literal, so the two parts join at compile time, for example
    // as libicui18n.so.72.
    platform::SharedLibrary library{"libicui18n.so." U_ICU_VERSION_SHORT};

    // IcuLibrary() sets the pointers to null first. A function added to IcuLibrary needs its own
    // line here too, or its pointer stays null.
    LoadedIcu() : IcuLibrary() {
        FERROWIN_ICU_BIND(uloc_getDefault);
        FERROWIN_ICU_BIND(uloc_isRightToLeft);
        FERROWIN_ICU_BIND(uloc_getLanguage);
        FERROWIN_ICU_BIND(uloc_getScript);
        FERROWIN_ICU_BIND(uloc_getCountry);
        FERROWIN_ICU_BIND(u_charType);
        FERROWIN_ICU_BIND(u_strFromUTF8WithSub);
        FERROWIN_ICU_BIND(u_strToUTF8);
        FERROWIN_ICU_BIND(u_strFoldCase);
        FERROWIN_ICU_BIND(utext_openUTF8);
        FERROWIN_ICU_BIND(utext_close);
        FERROWIN_ICU_BIND(ubrk_open);
        FERROWIN_ICU_BIND(ubrk_close);
        FERROWIN_ICU_BIND(ubrk_setUText);
        FERROWIN_ICU_BIND(ubrk_setText);
        FERROWIN_ICU_BIND(ubrk_first);
        FERROWIN_ICU_BIND(ubrk_next);
        FERROWIN_ICU_BIND(unorm2_getNFCInstance);
        FERROWIN_ICU_BIND(unorm2_getNFDInstance);
        FERROWIN_ICU_BIND(unorm2_normalize);
        FERROWIN_ICU_BIND(unorm2_isNormalized);
        FERROWIN_ICU_BIND(ucasemap_open);
        FERROWIN_ICU_BIND(ucasemap_close);
        FERROWIN_ICU_BIND(ucasemap_utf8ToLower);
        FERROWIN_ICU_BIND(ucasemap_utf8ToUpper);
        FERROWIN_ICU_BIND(ucasemap_utf8FoldCase);
        FERROWIN_ICU_BIND(ucasemap_utf8ToTitle);
        FERROWIN_ICU_BIND(ucol_open);
        FERROWIN_ICU_BIND(ucol_close);
        FERROWIN_ICU_BIND(ucol_setAttribute);
        FERROWIN_ICU_BIND(ucol_getSortKey);
        FERROWIN_ICU_BIND(ucol_strcollUTF8);
        FERROWIN_ICU_BIND(ucal_open);
        FERROWIN_ICU_BIND(ucal_close);
        FERROWIN_ICU_BIND(ucal_getTimeZoneID);
        FERROWIN_ICU_BIND(udat_open);
        FERROWIN_ICU_BIND(udat_close);
        FERROWIN_ICU_BIND(udat_format);
        FERROWIN_ICU_BIND(uplrules_open);
        FERROWIN_ICU_BIND(uplrules_close);
        FERROWIN_ICU_BIND(uplrules_select);
        FERROWIN_ICU_BIND(unumsys_open);
        FERROWIN_ICU_BIND(unumsys_close);
        FERROWIN_ICU_BIND(unumsys_getName);
        FERROWIN_ICU_BIND(unumf_openForSkeletonAndLocale);
        FERROWIN_ICU_BIND(unumf_close);
        FERROWIN_ICU_BIND(unumf_openResult);
        FERROWIN_ICU_BIND(unumf_closeResult);
        FERROWIN_ICU_BIND(unumf_formatInt);
        FERROWIN_ICU_BIND(unumf_resultToString);
    }
};

// The root locale's case maps only read their map, so every thread shares it.
const UCaseMap* rootCaseMap() {
    // Opened once, under the thread-safe initialisation of a local static. A failure is remembered
    // as null, so caseMapped then gives nullopt for the rest of the process.
    static const UCaseMap* const map = [] {
        UErrorCode status = U_ZERO_ERROR;
        UCaseMap* made = icu().ucasemap_open("", U_FOLD_CASE_DEFAULT, &status);
        return U_SUCCESS(status) ? made : nullptr;
    }();
    return map;
}

} // namespace

const IcuLibrary& icu() {
    // Not deleted, so static objects such as the shared collator can still call ICU while they are
    // destroyed at exit. If loading throws, the static stays uninitialised and the next call tries
    // again.
    static const IcuLibrary* const loaded = new LoadedIcu;
    return *loaded;
}

std::optional<std::string> caseMapped(std::string_view text, CaseMapping mapping) {
    const UCaseMap* map = rootCaseMap();
    if (!map)
        return std::nullopt;
    // Case mapping can lengthen a text. When the 8 spare bytes are not enough, icuText runs the
    // lambda a second time with the room ICU asked for, so the lambda must be repeatable.
    return icuText<char>(text.size() + 8, [&](char* out, int32_t room, UErrorCode* status) {
        return (icu().*mapping)(map, out, room, text.data(), static_cast<int32_t>(text.size()),
                                status);
    });
}

// A UTF-8 byte gives at most one UTF-16 unit (a 4-byte character gives 2), so the first buffer is
// large enough.
std::u16string utf16(std::string_view text) {
    return icuText<char16_t>(text.size(),
                             [&](char16_t* out, int32_t room, UErrorCode* status) {
                                 int32_t length = 0;
                                 icu().u_strFromUTF8WithSub(out, room, &length, text.data(),
                                                            static_cast<int32_t>(text.size()),
                                                            0xFFFD, nullptr, status);
                                 // ICU reports the length through a pointer here, so the lambda
                                 // passes it on as the return value icuText expects.
                                 return length;
                             })
        .value_or(std::u16string());
}

// A UTF-16 unit needs at most 3 UTF-8 bytes, and a surrogate pair 4 for its 2 units, so the first
// buffer is large enough. An unpaired surrogate makes ICU fail, which gives an empty text.
std::string utf8(std::u16string_view text) {
    return icuText<char>(text.size() * 3,
                         [&](char* out, int32_t room, UErrorCode* status) {
                             int32_t length = 0;
                             icu().u_strToUTF8(out, room, &length, text.data(),
                                               static_cast<int32_t>(text.size()), status);
                             return length;
                         })
        .value_or(std::string());
}

std::optional<std::u16string> normalized(const UNormalizer2* normalizer,
                                         std::u16string_view units) {
    if (!normalizer)
        return std::nullopt;
    return icuText<char16_t>(units.size() + 8, [&](char16_t* out, int32_t room, UErrorCode* s) {
        return icu().unorm2_normalize(normalizer, units.data(), static_cast<int32_t>(units.size()),
                                      out, room, s);
    });
}

std::optional<std::string> normalized(const UNormalizer2* normalizer, std::string_view text) {
    // Called with valid UTF-8 only, so utf16 has nothing to replace by U+FFFD.
    const auto run = [&](std::string_view valid) -> std::optional<std::string> {
        const auto result = normalized(normalizer, utf16(valid));
        return result ? std::optional(utf8(*result)) : std::nullopt;
    };
    if (isValidUtf8(text))
        return run(text);
    // An invalid sequence stays as it is, as ICU's own UTF-8 normalisation keeps it, so that it
    // never matches another invalid one; the valid runs between them are normalised.
    const auto invalidAt = [&](std::size_t at) {
        // The length tells a U+FFFD really written in the text, which takes 3 bytes, from one that
        // stands for a bad byte.
        const auto scalar = decodeUtf8(text, at);
        return scalar.length == 1 && scalar.scalar == replacementCharacter;
    };
    std::string out;
    // Each pass takes a valid run, possibly empty, and then one invalid byte. For "ab", a stray FF
    // byte and "c", the first pass normalises "ab" and copies the byte, and the second normalises
    // "c". A combining mark after a bad byte therefore does not join a letter before it.
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = at;
        while (end < text.size() && !invalidAt(end))
            end += decodeUtf8(text, end).length;
        if (end > at) {
            const auto part = run(text.substr(at, end - at));
            if (!part)
                return std::nullopt;
            out += *part;
        }
        if (end < text.size())
            out += text[end++];
        at = end;
    }
    return out;
}

} // namespace ferrowin::text

#undef FERROWIN_ICU_BIND
#undef FERROWIN_ICU_NAME
#undef FERROWIN_ICU_NAME_TEXT
