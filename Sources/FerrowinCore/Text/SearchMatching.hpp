#pragma once
// The rules of a search that read names by Unicode's tables: matching a name against the query,
// and the file extension a search asks for.

#include "Model/SearchOptions.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace ferrowin {

// Matches names against a query; both are case-folded and composed (NFC) the same way, so
// accents stay significant and letter case does not.
class SearchNameMatcher {
public:
    SearchNameMatcher(std::string_view query, SearchNameMatch mode);
    bool matches(std::string_view name) const;

    const std::string& wanted() const noexcept { return wanted_; }
    SearchNameMatch mode() const noexcept { return mode_; }

private:
    std::string wanted_;
    SearchNameMatch mode_;
};

namespace SearchMatching {

SearchNameMatcher nameMatcher(const SearchOptions& search);
bool matchesName(const SearchOptions& search, std::string_view name);

// The extension is blank or normalizes (normalizedFileExtension).
bool validFileExtension(const SearchOptions& search);
bool matchesFileExtension(const SearchOptions& search, std::string_view nameOrPath,
                          bool regularFile);

// The typed extension trimmed, without one leading ".", lower-cased; nullopt unless it is 1 to
// 64 UTF-8 bytes of letters, marks, numbers, "+", "-" and "_".
std::optional<std::string> normalizedFileExtension(std::string_view typed);

} // namespace SearchMatching
} // namespace ferrowin
