#pragma once
// Search criteria, and the rules every search applies the same way: the validity of bounds, the
// per-item tests, the narrowing predicates of an indexed search and size units. Name matching
// and the file extension, which need ICU, are in Text/SearchMatching.hpp.

#include "Codec/JsonCodec.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ferrowin {

enum class SearchNameMatch { contains, startsWith, endsWith, exactName };

constexpr auto jsonNames(SearchNameMatch) {
    using M = SearchNameMatch;
    using P = std::pair<M, std::string_view>;
    return std::array{P{M::contains, "contains"}, P{M::startsWith, "startsWith"},
                      P{M::endsWith, "endsWith"}, P{M::exactName, "exactName"}};
}

// One narrowing predicate of an indexed search, as a plain record that the worker's indexed
// search turns into its own query. `format` is the predicate text with %K for the key and %@ for
// the value.
struct IndexedPredicate {
    enum class Key { textContent, fileName, creationDate };

    std::string format;
    Key key;
    std::variant<std::string, double> value; // text, or a date as seconds since 1970

    bool operator==(const IndexedPredicate&) const = default;
};

struct SearchOptions {
    std::string query;
    SearchNameMatch nameMatch = SearchNameMatch::contains;
    bool everywhere = false;
    bool contents = false;
    std::string category = "Any";
    std::optional<double> modifiedAfter;
    std::optional<double> modifiedBefore;
    std::optional<double> createdAfter;
    std::optional<double> createdBefore;
    std::optional<double> accessedAfter;
    std::optional<double> accessedBefore;
    std::optional<std::int64_t> minimumSizeBytes;
    std::optional<std::int64_t> maximumSizeBytes;
    std::optional<std::string> fileExtension;

    // The largest date magnitude accepted: 9999-12-31T23:59:59Z.
    static constexpr double maximumDate = 253402300799.0;

    static constexpr auto jsonFields() {
        using S = SearchOptions;
        using json::field;
        return std::tuple{field("query", &S::query),
                          json::defaulted("nameMatch", &S::nameMatch),
                          field("everywhere", &S::everywhere),
                          field("contents", &S::contents),
                          field("category", &S::category),
                          field("modifiedAfter", &S::modifiedAfter),
                          field("modifiedBefore", &S::modifiedBefore),
                          field("createdAfter", &S::createdAfter),
                          field("createdBefore", &S::createdBefore),
                          field("accessedAfter", &S::accessedAfter),
                          field("accessedBefore", &S::accessedBefore),
                          field("minimumSizeBytes", &S::minimumSizeBytes),
                          field("maximumSizeBytes", &S::maximumSizeBytes),
                          field("fileExtension", &S::fileExtension)};
    }
    bool operator==(const SearchOptions&) const = default;

    bool validModifiedBounds() const;
    bool validCreatedBounds() const;
    bool validAccessedBounds() const;
    bool validSizeBounds() const;

    bool matchesModified(double date) const;
    bool matchesCreated(std::optional<double> date) const;
    bool matchesAccessed(std::optional<double> date) const;
    bool matchesSize(std::optional<std::int64_t> size, bool regularFile) const;

    IndexedPredicate indexedQueryPredicate() const;
    std::vector<IndexedPredicate> indexedCreatedPredicates() const;
};

// Units in which the search form shows and reads size bounds; never encoded.
enum class SearchSizeUnit { bytes = 0, kibibytes = 1, mebibytes = 2, gibibytes = 3 };

inline constexpr std::array allSearchSizeUnits{SearchSizeUnit::bytes, SearchSizeUnit::kibibytes,
                                               SearchSizeUnit::mebibytes,
                                               SearchSizeUnit::gibibytes};

std::int64_t multiplier(SearchSizeUnit unit);
std::string_view symbol(SearchSizeUnit unit);
// The number text and the largest unit that divides the byte count exactly.
std::pair<std::string, SearchSizeUnit> displaySize(std::int64_t byteCount);
// The byte count of a number typed for this unit; nullopt for empty, malformed, negative or
// overflowing input.
std::optional<std::int64_t> bytesFor(SearchSizeUnit unit, std::string_view typed);

} // namespace ferrowin
