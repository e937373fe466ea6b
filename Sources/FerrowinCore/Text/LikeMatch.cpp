/*
 * Matches a whole text against a pattern with "*" and "?" wildcards. Both sides first pass through
 * the same folding into scalars, so case and non-spacing marks are gone before the matching loop
 * compares them one by one.
 */
#include "Text/LikeMatch.hpp"

#include "Text/IcuLibrary.hpp"

#include <unicode/utf16.h>

#include <vector>

namespace ferrowin::text {
namespace {

// Case folded, decomposed, without non-spacing marks, as scalars.
std::vector<UChar32> folded(std::string_view text) {
    const std::u16string source = utf16(text);
    const auto caseFolded =
        icuText<char16_t>(source.size() + 8, [&](char16_t* out, int32_t room, UErrorCode* status) {
            return icu().u_strFoldCase(out, room, source.data(),
                                       static_cast<int32_t>(source.size()), U_FOLD_CASE_DEFAULT,
                                       status);
        }).value_or(source);
    UErrorCode status = U_ZERO_ERROR;
    // Decomposition splits "é" into "e" and a combining accent, which the loop below then drops; a
    // precomposed letter would keep its mark.
    const UNormalizer2* nfd = icu().unorm2_getNFDInstance(&status);
    const auto decomposed = U_FAILURE(status) ? std::nullopt : normalized(nfd, caseFolded);
    const std::u16string& units = decomposed ? *decomposed : caseFolded;
    std::vector<UChar32> scalars;
    const auto length = static_cast<int32_t>(units.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U16_NEXT(units.data(), i, length, c);
        if (icu().u_charType(c) != U_NON_SPACING_MARK)
            scalars.push_back(c);
    }
    return scalars;
}

} // namespace

bool likeMatches(std::string_view pattern, std::string_view text) {
    const auto p = folded(pattern);
    const auto t = folded(text);
    // Greedy matching with one backtrack point for the last star: linear in practice.
    std::size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
    while (ti < t.size()) {
        // A star in the pattern is kept out of the literal case, or a "*" in the text would use it
        // up as one character.
        if (pi < p.size() && (p[pi] == '?' || (p[pi] != '*' && p[pi] == t[ti]))) {
            ++pi;
            ++ti;
        } else if (pi < p.size() && p[pi] == '*') {
            star = pi++;
            mark = ti;
        } else if (star != std::string_view::npos) {
            // On a mismatch the last star takes one more scalar and matching resumes after it:
            // "*ab" on "aab" fails at the second "a", then matches from there.
            pi = star + 1;
            ti = ++mark;
        } else {
            return false;
        }
    }
    // Stars left over match nothing, so "a*" matches "a".
    while (pi < p.size() && p[pi] == '*')
        ++pi;
    return pi == p.size();
}

} // namespace ferrowin::text
