/*
 * Walks texts by grapheme cluster with ICU's break iterator and maps case and normal form through
 * ICU's tables, with shortcuts for ASCII. Counting and both ways of cutting share one walk that
 * reports where each character ends, and differ in when they stop it. The case and normal form
 * functions repair invalid UTF-8 first, then map, and compose last where texts are to be matched.
 * When ICU cannot deliver, they settle for a less processed text or for one character per scalar
 * instead of failing.
 */
#include "Text/Unicode.hpp"

#include "Codec/Utf8.hpp"

#include "Text/IcuLibrary.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace ferrowin::text {
namespace {

// ICU reads invalid UTF-8 as U+FFFD too, but not always with the same extent; repairing first
// keeps every function of this file in agreement.
std::string_view validOrRepaired(std::string_view text, std::string& storage) {
    // The result views either the caller's text or `storage`, so both must outlive it.
    if (isValidUtf8(text))
        return text;
    storage = repairedUtf8(text);
    return storage;
}

// Visits the end offset of every character of the text until `visit` returns false.
template <class Visit>
void forEachCharacterEnd(std::string_view text, Visit visit) {
    if (isAscii(text)) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            // CR LF is the one pair of ASCII characters that forms a single cluster, so "a\r\nb"
            // has ends 1, 3 and 4.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            if (!visit(i + 1))
                return;
        }
        return;
    }
    const auto& icu = text::icu();
    // Opened once per thread and reused, since opening is costly and an iterator holds a position.
    // For that reason `visit` must not start another walk on the same thread: it would move this
    // iterator to a different text.
    thread_local const IcuPointer<UBreakIterator, &IcuLibrary::ubrk_close> iterator = [&] {
        UErrorCode status = U_ZERO_ERROR;
        UBreakIterator* made = icu.ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
        if (U_FAILURE(status) && made) {
            icu.ubrk_close(made);
            made = nullptr;
        }
        return IcuPointer<UBreakIterator, &IcuLibrary::ubrk_close>(made);
    }();
    UErrorCode status = U_ZERO_ERROR;
    // A UText over UTF-8 makes the iterator report byte offsets into `text`, so the ends can be
    // used for cutting without conversion.
    const IcuPointer<UText, &IcuLibrary::utext_close> utext(
        icu.utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
    if (iterator && U_SUCCESS(status))
        icu.ubrk_setUText(iterator.get(), utext.get(), &status);
    if (!iterator || U_FAILURE(status)) {
        // Without ICU's data every scalar is a character of its own.
        for (std::size_t at = 0; at < text.size();) {
            at += decodeUtf8(text, at).length;
            if (!visit(at))
                return;
        }
        return;
    }
    // Moves to offset 0, which is no character's end and is not reported; the first ubrk_next
    // gives the first end.
    icu.ubrk_first(iterator.get());
    for (int32_t end = icu.ubrk_next(iterator.get()); end != UBRK_DONE;
         end = icu.ubrk_next(iterator.get()))
        if (!visit(static_cast<std::size_t>(end)))
            break;
    // The iterator keeps a view of the text; drop it before the text goes.
    static const char16_t nothing = 0;
    icu.ubrk_setText(iterator.get(), &nothing, 0, &status);
}

const UNormalizer2* nfcInstance() {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* normalizer = icu().unorm2_getNFCInstance(&status);
    return U_SUCCESS(status) ? normalizer : nullptr;
}

bool isNfc(std::string_view text) {
    if (isAscii(text))
        return true;
    const auto* normalizer = nfcInstance();
    if (!normalizer)
        return false;
    // This ICU check reads UTF-16 only. A failure counts as not normalized, which sends callers on
    // to the full normalization.
    const std::u16string units = utf16(text);
    UErrorCode status = U_ZERO_ERROR;
    const bool normalized = icu().unorm2_isNormalized(normalizer, units.data(),
                                                      static_cast<int32_t>(units.size()), &status);
    return U_SUCCESS(status) && normalized;
}

} // namespace

// ---- characters -----------------------------------------------------------------------------

// ICU's UTF-8 text reads invalid sequences as U+FFFD, keeping offsets into the original bytes.
std::size_t characterCount(std::string_view text) {
    std::size_t count = 0;
    forEachCharacterEnd(text, [&](std::size_t) { return ++count, true; });
    return count;
}

std::string_view prefixCharacters(std::string_view text, std::size_t count) {
    std::size_t seen = 0, end = 0;
    // The visitor takes a character before it compares the count, so a count of 0 must not start
    // the walk.
    if (count > 0)
        forEachCharacterEnd(text, [&](std::size_t at) {
            end = at;
            return ++seen < count;
        });
    return text.substr(0, end);
}

std::string_view prefixFitting(std::string_view text, long maxUtf16Units, long maxUtf8Bytes) {
    const std::size_t units = static_cast<std::size_t>(std::max(0L, maxUtf16Units));
    const std::size_t bytes = static_cast<std::size_t>(std::max(0L, maxUtf8Bytes));
    std::size_t end = 0, usedUnits = 0;
    forEachCharacterEnd(text, [&](std::size_t at) {
        // Units are summed character by character, while `at` is already the byte length so far.
        // For "é€" (é precomposed) with limits of 2 units and 4 bytes, é ends at byte 2 and € at
        // byte 5, so "é" is returned.
        const std::size_t next = usedUnits + utf16Length(text.substr(end, at - end));
        if (next > units || at > bytes)
            return false;
        usedUnits = next, end = at;
        return true;
    });
    return text.substr(0, end);
}

// ---- character sets -------------------------------------------------------------------------

bool isAlphanumeric(char32_t c) noexcept {
    // U_MASK turns the general category into one bit, so a single AND tests it against all three
    // groups.
    return (U_MASK(icu().u_charType(static_cast<UChar32>(c))) &
            (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

// ---- case and normalisation -----------------------------------------------------------------

std::string nfc(std::string_view text) {
    std::string storage;
    const auto valid = validOrRepaired(text, storage);
    if (isNfc(valid))
        return std::string(valid);
    return normalized(nfcInstance(), valid).value_or(std::string(valid));
}

std::string lowercased(std::string_view text) {
    std::string storage;
    const auto valid = validOrRepaired(text, storage);
    return caseMapped(valid, &IcuLibrary::ucasemap_utf8ToLower).value_or(std::string(valid));
}

std::string foldedForMatching(std::string_view text) {
    std::string storage;
    const auto valid = validOrRepaired(text, storage);
    // Composing comes last because folding can take a character apart: U+01F0 folds to "j" and
    // U+030C, which NFC joins again.
    return nfc(caseMapped(valid, &IcuLibrary::ucasemap_utf8FoldCase).value_or(std::string(valid)));
}

std::string foldedIgnoringDiacritics(std::string_view text) {
    const auto folded = foldedForMatching(text);
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfd = icu().unorm2_getNFDInstance(&status);
    const auto decomposed = U_SUCCESS(status) ? normalized(nfd, folded) : std::nullopt;
    if (!decomposed)
        return folded;
    std::string stripped;
    stripped.reserve(decomposed->size());
    int32_t offset = 0;
    const auto length = static_cast<int32_t>(decomposed->size());
    while (offset < length) {
        UChar32 scalar = 0;
        U8_NEXT(decomposed->data(), offset, length, scalar);
        // After decomposition "é" is "e" and U+0301, and only the mark is dropped. A letter
        // without a decomposition, such as "ø", stays as it is.
        if (scalar < 0 || icu().u_charType(scalar) != U_NON_SPACING_MARK)
            appendUtf8(stripped, scalar < 0 ? 0xFFFD : static_cast<char32_t>(scalar));
    }
    // The decomposition also split what is no diacritic, such as Hangul syllables, so the rest is
    // composed again.
    return nfc(stripped);
}

int compareCanonical(std::string_view a, std::string_view b) {
    const auto sign = [](int c) { return (c > 0) - (c < 0); };
    // ASCII is valid and normalised: the bytes decide. Paths and names mostly are.
    if (isAscii(a) && isAscii(b))
        return sign(a.compare(b));
    // Byte order of valid UTF-8 equals scalar order, so normalized texts need no copies. Validity
    // is tested apart because isNfc judges the converted UTF-16 and not the bytes themselves.
    if (isNfc(a) && isNfc(b) && isValidUtf8(a) && isValidUtf8(b))
        return sign(a.compare(b));
    return sign(nfc(a).compare(nfc(b)));
}

} // namespace ferrowin::text
