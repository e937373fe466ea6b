/*
 * Decides whether a name fits a search, by its text and by its extension. The query is folded once
 * when a matcher is built, and each name is folded the same way before the two are compared as
 * bytes. The extension test and the validity test share one normalization, so an extension that
 * fails validation also matches no file. A blank extension means no restriction.
 */
#include "Text/SearchMatching.hpp"

#include "Codec/Utf8.hpp"
#include "Model/PathText.hpp"
#include "Text/Unicode.hpp"

#include <unicode/utf8.h>

namespace ferrowin {
namespace {

bool extensionScalar(UChar32 c) {
    // U8_NEXT yields a negative value for malformed UTF-8, which must be refused before the cast
    // to an unsigned scalar.
    return c == '+' || c == '-' || c == '_' || (c >= 0 && text::isAlphanumeric(char32_t(c)));
}

bool blank(const std::optional<std::string>& text) {
    return !text || text::trimmed(*text).empty();
}

} // namespace

SearchNameMatcher::SearchNameMatcher(std::string_view query, SearchNameMatch mode)
    : wanted_(text::foldedForMatching(query)), mode_(mode) {}

bool SearchNameMatcher::matches(std::string_view name) const {
    const auto folded = text::foldedForMatching(name);
    switch (mode_) {
    case SearchNameMatch::exactName:
        return folded == wanted_;
    case SearchNameMatch::contains:
        // An empty query is found in every name here, and likewise as a start or an end; only the
        // exact mode then demands an empty name.
        return folded.find(wanted_) != std::string::npos;
    case SearchNameMatch::startsWith:
        return folded.starts_with(wanted_);
    case SearchNameMatch::endsWith:
        return folded.ends_with(wanted_);
    }
    return false;
}

namespace SearchMatching {

SearchNameMatcher nameMatcher(const SearchOptions& search) {
    return {search.query, search.nameMatch};
}

bool matchesName(const SearchOptions& search, std::string_view name) {
    return nameMatcher(search).matches(name);
}

bool validFileExtension(const SearchOptions& search) {
    return blank(search.fileExtension) ||
           normalizedFileExtension(*search.fileExtension).has_value();
}

bool matchesFileExtension(const SearchOptions& search, std::string_view nameOrPath,
                          bool regularFile) {
    if (blank(search.fileExtension))
        return true;
    const auto wanted = normalizedFileExtension(*search.fileExtension);
    // Once an extension is asked for, folders and other items that are not regular files drop out
    // whatever their names.
    if (!wanted || !regularFile)
        return false;
    return text::lowercased(PathText::extension(nameOrPath)) == *wanted;
}

std::optional<std::string> normalizedFileExtension(std::string_view typed) {
    auto extension = text::trimmed(typed);
    // One dot goes: " .TXT " ends as "txt", while "..txt" keeps a dot and is refused below, as is
    // "tar.gz".
    if (extension.starts_with('.'))
        extension.remove_prefix(1);
    // The size counts bytes, so letters outside ASCII reach the bound sooner.
    if (extension.empty() || extension.size() > 64)
        return std::nullopt;
    for (std::int32_t i = 0, length = static_cast<std::int32_t>(extension.size()); i < length;) {
        UChar32 c;
        U8_NEXT(extension.data(), i, length, c);
        if (!extensionScalar(c))
            return std::nullopt;
    }
    return text::lowercased(extension);
}

} // namespace SearchMatching
} // namespace ferrowin
