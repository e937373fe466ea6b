/*
 * Moves a current position through a list of visited entries, and mends such a list after it was
 * read from storage. current() indexes without a check, so a history needs make() or
 * repairForRestore() before navigate() is called; a default one has no entries. Opening a location
 * cuts off what lay ahead, while back(), forward() and go() move the index only.
 */
#include "Session/NavigationHistory.hpp"

#include "Platform/UserFolders/HomeFolder.hpp"
#include "Session/SessionRestore.hpp"

#include <algorithm>
#include <cmath>

namespace ferrowin {

NavigationHistory NavigationHistory::make(Location location) {
    return NavigationHistory{{NavigationEntry::make(std::move(location))}, 0};
}

void NavigationHistory::back() {
    if (canBack())
        --index;
}

void NavigationHistory::forward() {
    if (canForward())
        ++index;
}

bool NavigationHistory::go(std::int64_t position) {
    if (position < 0 || position >= static_cast<std::int64_t>(entries.size()))
        return false;
    index = position;
    return true;
}

std::vector<std::int64_t> NavigationHistory::destinations(bool back) const {
    const auto count = static_cast<std::int64_t>(entries.size());
    std::vector<std::int64_t> positions;
    if (index < 0 || index >= count)
        return positions;
    // With five entries and index 2, back gives 1, 0 and forward gives 3, 4.
    if (back)
        for (std::int64_t p = index - 1; p >= 0; --p)
            positions.push_back(p);
    else
        for (std::int64_t p = index + 1; p < count; ++p)
            positions.push_back(p);
    return positions;
}

void NavigationHistory::navigate(const Location& location) {
    // While a search is shown, the same location still gets a new entry, one without the search.
    if (current().location == location && !current().search)
        return;
    // With entries A, B, C and index 0, opening D leaves A, D and index 1.
    entries.erase(entries.begin() + index + 1, entries.end());
    entries.push_back(NavigationEntry::make(location));
    // Each call adds one entry, so dropping one is enough to return to the limit.
    if (entries.size() > maximumEntries)
        entries.erase(entries.begin());
    index = static_cast<std::int64_t>(entries.size()) - 1;
}

void NavigationHistory::repairForRestore() {
    if (entries.empty())
        entries.push_back(NavigationEntry::make(Location::folder(platform::homeFolder())));
    const auto count = static_cast<std::int64_t>(entries.size());
    index = std::clamp<std::int64_t>(index, 0, count - 1);
    constexpr auto kept = static_cast<std::int64_t>(maximumEntries);
    if (count > kept) {
        // Keep up to 50 entries before the current one.
        const std::int64_t start = std::max<std::int64_t>(0, std::min(count - kept, index - 50));
        // With 300 entries and index 200, start is min(200, 150) = 150, so entries 150 to 249 stay
        // and the index becomes 50. With index 280, start is 200 and the index becomes 80.
        entries =
            std::vector<NavigationEntry>(entries.begin() + start, entries.begin() + start + kept);
        index -= start;
    }
    for (auto& entry : entries) {
        // The selection and expanded folders belonged to the unusable location, so they go with
        // it.
        if (entry.location.isFolder() && !SessionRestore::restorable(entry.location.folderPath())) {
            entry.location = Location::folder(platform::homeFolder());
            entry.selection.clear();
            entry.expandedFolders.reset();
        }
        SessionRestore::keepRestorable(entry.selection);
        if (entry.expandedFolders)
            SessionRestore::keepRestorable(*entry.expandedFolders);
        if (!std::isfinite(entry.scroll) || entry.scroll < 0 || entry.scroll > 1'000'000'000)
            entry.scroll = 0;
        entry.search = SessionRestore::search(entry.search);
    }
}

namespace json {

NavigationHistory Codec<NavigationHistory>::read(Element e) {
    const auto object = readObject(e);
    NavigationHistory history;
    if (const auto value = object.find("entries"); value && !isNull(*value)) {
        try {
            history.entries = json::read<std::vector<NavigationEntry>>(*value);
        } catch (const JsonError& error) {
            // A damaged entry list fails the read, whereas a damaged index merely falls back to 0.
            throw error.within("entries");
        }
    }
    history.index = SessionRestore::lenientInteger(object, "index", 0);
    history.repairForRestore();
    return history;
}

} // namespace json
} // namespace ferrowin
