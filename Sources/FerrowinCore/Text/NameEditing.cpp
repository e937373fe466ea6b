#include "Text/NameEditing.hpp"

#include "Codec/Utf8.hpp"
#include "Text/Unicode.hpp"

#include "Text/IcuLibrary.hpp"

#include <unicode/utf8.h>

#include <memory>
#include <vector>

namespace ferrowin::text {
namespace {

using BreakIterator = IcuPointer<UBreakIterator, &IcuLibrary::ubrk_close>;

// Byte offsets of every character boundary, 0 and the end included. The iterator is made once
// per thread: a preview asks for thousands of names.
std::vector<std::size_t> boundaries(std::string_view text) {
    std::vector<std::size_t> ends{0};
    const auto& icu = text::icu();
    UErrorCode status = U_ZERO_ERROR;
    thread_local const BreakIterator iterator(
        icu.ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
    const IcuPointer<UText, &IcuLibrary::utext_close> utext(
        icu.utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
    if (iterator && U_SUCCESS(status)) {
        icu.ubrk_setUText(iterator.get(), utext.get(), &status);
        for (int32_t at = U_SUCCESS(status) ? icu.ubrk_next(iterator.get()) : UBRK_DONE;
             at != UBRK_DONE; at = icu.ubrk_next(iterator.get()))
            ends.push_back(static_cast<std::size_t>(at));
        static const char16_t nothing = 0;
        icu.ubrk_setText(iterator.get(), &nothing, 0, &status);
    }
    if (ends.back() != text.size())
        ends.push_back(text.size());
    return ends;
}

// The word with its first letter in title case and the rest in lower case, as English does.
std::optional<std::string> titled(std::string_view word) {
    // A title case map keeps its break iterator, so each thread has its own.
    thread_local const IcuPointer<UCaseMap, &IcuLibrary::ucasemap_close> map = [] {
        UErrorCode status = U_ZERO_ERROR;
        UCaseMap* made = icu().ucasemap_open(
            "en", U_TITLECASE_WHOLE_STRING | U_TITLECASE_NO_BREAK_ADJUSTMENT, &status);
        return IcuPointer<UCaseMap, &IcuLibrary::ucasemap_close>(U_SUCCESS(status) ? made
                                                                                   : nullptr);
    }();
    if (!map)
        return std::nullopt;
    return icuText<char>(word.size() + 8, [&](char* out, int32_t room, UErrorCode* status) {
        return icu().ucasemap_utf8ToTitle(map.get(), out, room, word.data(),
                                          static_cast<int32_t>(word.size()), status);
    });
}

bool plainAscii(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80 || c == '\r')
            return false;
    return true;
}

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// ASCII without CR (the one character of two ASCII bytes, CR LF): bytes are characters and
// their own canonical forms.
std::string replacingAscii(std::string_view text, std::string_view find,
                           std::string_view replacement, bool ignoreCase) {
    const auto matchesAt = [&](std::size_t at) {
        for (std::size_t i = 0; i < find.size(); ++i)
            if (ignoreCase ? asciiLower(text[at + i]) != asciiLower(find[i])
                           : text[at + i] != find[i])
                return false;
        return true;
    };
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        if (at + find.size() <= text.size() && matchesAt(at)) {
            out.append(replacement);
            at += find.size();
        } else {
            out.push_back(text[at++]);
        }
    }
    return out;
}

std::string decomposed(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfd = icu().unorm2_getNFDInstance(&status);
    return (U_SUCCESS(status) ? normalized(nfd, text) : std::nullopt).value_or(std::string(text));
}

// The form two texts share when they match: canonical decomposition, and for a caseless match
// the default case folding between two decompositions.
std::string matchKey(std::string_view text, bool ignoreCase) {
    std::string key = decomposed(text);
    if (!ignoreCase)
        return key;
    return decomposed(caseMapped(key, &IcuLibrary::ucasemap_utf8FoldCase).value_or(key));
}

} // namespace

std::string uppercased(std::string_view text) {
    const std::string valid = repairedUtf8(text);
    return caseMapped(valid, &IcuLibrary::ucasemap_utf8ToUpper).value_or(valid);
}

std::string titleCased(std::string_view text) {
    const std::string valid = repairedUtf8(text);
    const auto ends = boundaries(valid);
    // A character separates words when its first scalar is white space or a line break.
    const auto separator = [&](std::size_t i) {
        int32_t at = static_cast<int32_t>(ends[i]);
        UChar32 scalar = 0;
        U8_NEXT(valid.data(), at, static_cast<int32_t>(valid.size()), scalar);
        return isWhitespaceOrNewline(static_cast<char32_t>(scalar));
    };
    std::string out;
    std::size_t i = 0;
    while (i + 1 < ends.size()) {
        if (separator(i)) {
            out.append(valid, ends[i], ends[i + 1] - ends[i]);
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        while (j + 1 < ends.size() && !separator(j))
            ++j;
        const std::string_view word = std::string_view(valid).substr(ends[i], ends[j] - ends[i]);
        out += titled(word).value_or(std::string(word));
        i = j;
    }
    return out;
}

std::string droppingCharacters(std::string_view text, std::size_t fromStart, std::size_t fromEnd) {
    const auto ends = boundaries(text);
    const std::size_t count = ends.size() - 1;
    if (fromStart >= count || fromEnd >= count - fromStart)
        return {};
    const std::size_t begin = ends[fromStart], end = ends[count - fromEnd];
    return std::string(text.substr(begin, end - begin));
}

std::string replacingAll(std::string_view text, std::string_view find, std::string_view replacement,
                         bool ignoreCase) {
    if (find.empty())
        return std::string(text);
    if (plainAscii(text) && plainAscii(find))
        return replacingAscii(text, find, replacement, ignoreCase);
    const std::string target = matchKey(find, ignoreCase);
    if (target.empty())
        return std::string(text);
    const auto ends = boundaries(text);
    std::vector<std::string> keys;
    keys.reserve(ends.size());
    for (std::size_t i = 0; i + 1 < ends.size(); ++i)
        keys.push_back(matchKey(text.substr(ends[i], ends[i + 1] - ends[i]), ignoreCase));

    std::string out;
    std::size_t copied = 0, i = 0;
    while (i < keys.size()) {
        // The shortest run of whole characters from i whose key is the target's.
        std::string run;
        std::size_t j = i;
        while (j < keys.size() && run.size() < target.size()) {
            run += keys[j++];
            if (target.compare(0, run.size(), run) != 0)
                break;
        }
        if (run == target) {
            out.append(text.substr(copied, ends[i] - copied));
            out.append(replacement);
            copied = ends[j];
            i = j;
        } else {
            ++i;
        }
    }
    out.append(text.substr(copied));
    return out;
}

} // namespace ferrowin::text
