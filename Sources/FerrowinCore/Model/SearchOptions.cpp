/*
 * Checks search bounds, tests single items against them, builds the narrowing predicates of an
 * indexed search and converts sizes between bytes and typed units. The three kinds of date share
 * the helpers in the unnamed namespace, where an absent bound excludes nothing. The created and
 * accessed tests check their bounds again and turn down unknown dates, whereas the modified and
 * size tests compare directly with the bounds they find. The predicates are coarser than the
 * per-item tests.
 */
#include "Model/SearchOptions.hpp"

#include "Codec/Utf8.hpp"

#include <charconv>
#include <cmath>

namespace ferrowin {
namespace {

bool validDate(const std::optional<double>& date) {
    // The limit holds in both directions, so dates before 1970 are accepted as negative seconds.
    return !date || (std::isfinite(*date) && std::fabs(*date) <= SearchOptions::maximumDate);
}

bool validDateBounds(const std::optional<double>& after, const std::optional<double>& before) {
    // Equal bounds are valid and select a single instant.
    return validDate(after) && validDate(before) && !(after && before && *before < *after);
}

bool withinBounds(double date, const std::optional<double>& after,
                  const std::optional<double>& before) {
    // Both ends are inclusive: with bounds 100 and 200, a date of 200 matches and 201 does not.
    return !(after && date < *after) && !(before && date > *before);
}

// A date of 0 counts as unknown; with a bound present, an unknown date never matches.
bool matchesOptionalDate(std::optional<double> date, const std::optional<double>& after,
                         const std::optional<double>& before) {
    if (!after && !before)
        return true;
    // Invalid bounds match nothing, rather than being ignored.
    if (!validDateBounds(after, before) || !date || !std::isfinite(*date) || *date == 0 ||
        std::fabs(*date) > SearchOptions::maximumDate)
        return false;
    return withinBounds(*date, after, before);
}

// The longest run of ASCII digits; the first among runs of equal length.
std::string longestDigitRun(std::string_view query) {
    std::string_view best, run;
    // The loop goes one step past the last character, so a run that reaches the end of the query
    // is still compared with the best.
    for (std::size_t i = 0; i <= query.size(); ++i) {
        if (i < query.size() && query[i] >= '0' && query[i] <= '9') {
            // Extends the run by the digit at i: with i = 5 and two digits so far, it becomes
            // characters 3 to 5.
            run = query.substr(i - run.size(), run.size() + 1);
            continue;
        }
        if (run.size() > best.size())
            best = run;
        run = {};
    }
    return std::string(best);
}

} // namespace

bool SearchOptions::validModifiedBounds() const {
    return validDateBounds(modifiedAfter, modifiedBefore);
}
bool SearchOptions::validCreatedBounds() const {
    return validDateBounds(createdAfter, createdBefore);
}
bool SearchOptions::validAccessedBounds() const {
    return validDateBounds(accessedAfter, accessedBefore);
}

bool SearchOptions::validSizeBounds() const {
    return !(minimumSizeBytes && *minimumSizeBytes < 0) &&
           !(maximumSizeBytes && *maximumSizeBytes < 0) &&
           !(minimumSizeBytes && maximumSizeBytes && *maximumSizeBytes < *minimumSizeBytes);
}

bool SearchOptions::matchesModified(double date) const {
    return withinBounds(date, modifiedAfter, modifiedBefore);
}

bool SearchOptions::matchesCreated(std::optional<double> date) const {
    return matchesOptionalDate(date, createdAfter, createdBefore);
}

bool SearchOptions::matchesAccessed(std::optional<double> date) const {
    return matchesOptionalDate(date, accessedAfter, accessedBefore);
}

bool SearchOptions::matchesSize(std::optional<std::int64_t> size, bool regularFile) const {
    if (!minimumSizeBytes && !maximumSizeBytes)
        return true;
    // Once either bound is set, folders and items of unknown size are left out.
    return regularFile && size && *size >= 0 && !(minimumSizeBytes && *size < *minimumSizeBytes) &&
           !(maximumSizeBytes && *size > *maximumSizeBytes);
}

IndexedPredicate SearchOptions::indexedQueryPredicate() const {
    using Key = IndexedPredicate::Key;
    if (contents)
        return {"%K CONTAINS[cd] %@", Key::textContent, query};
    // Only the longest digit run narrows by name: "report 2024 v3" asks for "2024". Without ASCII
    // digits "*" admits every name, and nameMatch plays no part here.
    const auto digits = longestDigitRun(query);
    if (!digits.empty())
        return {"%K CONTAINS %@", Key::fileName, digits};
    return {"%K LIKE %@", Key::fileName, std::string("*")};
}

std::vector<IndexedPredicate> SearchOptions::indexedCreatedPredicates() const {
    using Key = IndexedPredicate::Key;
    std::vector<IndexedPredicate> predicates;
    if (createdAfter)
        predicates.push_back({"%K >= %@", Key::creationDate, *createdAfter});
    // Rounded up to the end of the bound's second: 100.5 becomes < 101, which keeps all that
    // matchesCreated accepts and a little more.
    if (createdBefore)
        predicates.push_back({"%K < %@", Key::creationDate, std::floor(*createdBefore) + 1});
    return predicates;
}

std::int64_t multiplier(SearchSizeUnit unit) {
    // Each unit is 1024 times the one before, so this depends on the enumerator values: mebibytes
    // is 2, giving 1 << 20 = 1048576.
    return std::int64_t(1) << (10 * int(unit));
}

std::string_view symbol(SearchSizeUnit unit) {
    static constexpr std::array<std::string_view, 4> symbols{"B", "KiB", "MiB", "GiB"};
    return symbols[static_cast<std::size_t>(unit)];
}

std::pair<std::string, SearchSizeUnit> displaySize(std::int64_t byteCount) {
    // Every unit divides 0, so without this case it would be shown in GiB.
    if (byteCount == 0)
        return {"0", SearchSizeUnit::bytes};
    // Tries GiB, MiB, then KiB: 2048 gives "2" KiB, while 1536 divides by none of them and stays
    // in bytes.
    for (auto i = allSearchSizeUnits.size(); i-- > 1;) {
        const auto unit = allSearchSizeUnits[i];
        if (byteCount % multiplier(unit) == 0)
            return {std::to_string(byteCount / multiplier(unit)), unit};
    }
    return {std::to_string(byteCount), SearchSizeUnit::bytes};
}

std::optional<std::int64_t> bytesFor(SearchSizeUnit unit, std::string_view typed) {
    auto number = text::trimmed(typed);
    if (number.empty())
        return std::nullopt;
    // std::from_chars does not accept a plus sign. A lone "+" leaves an empty text, which it then
    // reports as an error.
    if (number.front() == '+')
        number.remove_prefix(1);
    std::int64_t value;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // The end must be reached, so "1.5" and "10x" are refused instead of being read as 1 and 10.
    if (error != std::errc() || end != number.data() + number.size() || value < 0)
        return std::nullopt;
    std::int64_t product;
    // 8589934592 GiB would be 2^63, one more than the result can hold.
    if (__builtin_mul_overflow(value, multiplier(unit), &product))
        return std::nullopt;
    return product;
}

} // namespace ferrowin
