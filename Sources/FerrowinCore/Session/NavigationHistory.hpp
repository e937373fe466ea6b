#pragma once
// The back-and-forward history of a browser tab. Each entry keeps, besides its location, the
// view state to bring back: selected paths, scroll offset, the search shown and the expanded
// folders. A history holds 1 to 100 entries and a valid index; decoding repairs whatever was
// stored (see SessionRestore).

#include "Codec/JsonCodec.hpp"
#include "Model/Location.hpp"
#include "Model/SearchOptions.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ferrowin {

struct NavigationEntry {
    Location location;
    std::set<std::string> selection;
    double scroll = 0;
    std::optional<SearchOptions> search;
    std::optional<std::set<std::string>> expandedFolders;

    static NavigationEntry make(Location location) { return {std::move(location), {}, 0, {}, {}}; }

    static constexpr auto jsonFields() {
        using E = NavigationEntry;
        using json::field;
        return std::tuple{field("location", &E::location), field("selection", &E::selection),
                          field("scroll", &E::scroll), field("search", &E::search),
                          field("expandedFolders", &E::expandedFolders)};
    }
    bool operator==(const NavigationEntry&) const = default;
};

struct NavigationHistory {
    static constexpr std::size_t maximumEntries = 100;

    std::vector<NavigationEntry> entries;
    std::int64_t index = 0;

    // One new entry for the location.
    static NavigationHistory make(Location location);

    NavigationEntry& current() { return entries[static_cast<std::size_t>(index)]; }
    const NavigationEntry& current() const { return entries[static_cast<std::size_t>(index)]; }

    bool canBack() const noexcept { return index > 0; }
    bool canForward() const noexcept {
        return index + 1 < static_cast<std::int64_t>(entries.size());
    }
    void back();
    void forward();
    // Makes a position current; false and no change when it is out of range.
    bool go(std::int64_t position);
    // Positions for a back (true) or forward menu, nearest first.
    std::vector<std::int64_t> destinations(bool back) const;
    // Opens a location: nothing changes when it is already shown without a search; otherwise
    // the forward entries go, a new entry is appended and the oldest beyond 100 is dropped.
    void navigate(const Location& location);

    // Brings a history read back from storage into its invariants; see SessionRestore.
    void repairForRestore();

    static constexpr auto jsonFields() {
        return std::tuple{json::field("entries", &NavigationHistory::entries),
                          json::field("index", &NavigationHistory::index)};
    }
    bool operator==(const NavigationHistory&) const = default;
};

namespace json {
template <>
struct Codec<NavigationHistory> {
    static void write(JsonWriter& w, const NavigationHistory& v) { writeFields(w, v); }
    // "entries" absent or null gives none; "index" is read leniently; the result is repaired.
    static NavigationHistory read(Element e);
};
} // namespace json

} // namespace ferrowin
