#pragma once
// Everything a browser tab keeps: its identity, its history and its view settings. Saved with
// its window; decoding normalises the custom name and repairs the history.

#include "Codec/JsonCodec.hpp"
#include "Codec/Uuid.hpp"
#include "Model/SearchOptions.hpp"
#include "Model/SortOrder.hpp"
#include "Model/ViewMode.hpp"
#include "Session/NavigationHistory.hpp"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowin {

struct TabState {
    static constexpr std::size_t maximumNameCharacters = 80;

    Uuid id;
    NavigationHistory history;
    std::optional<std::string> customName;
    ViewMode view = ViewMode::grid;
    FileSortOrder sort;
    bool showHidden = false;
    double zoom = 80;
    std::vector<std::string> columns{"name", "size", "type", "modified"};
    std::optional<SearchOptions> search;
    std::optional<std::set<std::string>> expandedFolders;

    // A new tab at the location, with a fresh id and the default settings.
    static TabState make(Location location);

    // The custom name when there is one, else the title of the current entry's location.
    std::string displayName() const;
    // Stores the name trimmed and cut to 80 characters; a blank or absent name clears it.
    void setCustomName(std::optional<std::string_view> name);
    // A copy with a fresh id.
    TabState duplicated() const;

    // Trimmed of white space and line breaks, absent when blank, at most 80 characters.
    static std::optional<std::string> normalizedName(std::optional<std::string_view> name);

    static constexpr auto jsonFields() {
        using T = TabState;
        using json::field;
        return std::tuple{field("id", &T::id),
                          field("history", &T::history),
                          field("customName", &T::customName),
                          field("view", &T::view),
                          field("sort", &T::sort),
                          field("showHidden", &T::showHidden),
                          field("zoom", &T::zoom),
                          field("columns", &T::columns),
                          field("search", &T::search),
                          field("expandedFolders", &T::expandedFolders)};
    }
    bool operator==(const TabState&) const = default;
};

namespace json {
template <>
struct Codec<TabState> {
    static void write(JsonWriter& w, const TabState& v) { writeFields(w, v); }
    static TabState read(Element e);
};
} // namespace json

} // namespace ferrowin
