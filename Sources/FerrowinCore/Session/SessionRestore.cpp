/*
 * Brings stored session state and preferences within the program's limits, replacing or dropping a
 * bad value instead of failing. window() makes sure there is a tab, makes the tab ids distinct and
 * passes each tab to tab(), which applies the helpers for zoom, columns, search and folders.
 * NavigationHistory::repairForRestore() uses some of the same helpers, so history entries and tabs
 * follow the same rules. The lenient readers work one step earlier and turn unreadable JSON values
 * into a fallback.
 */
#include "Session/SessionRestore.hpp"

#include "Model/PathText.hpp"
#include "Model/Preferences.hpp"
#include "Platform/UserFolders/HomeFolder.hpp"
#include "Session/WindowState.hpp"
#include "Text/SearchMatching.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_set>

namespace ferrowin::SessionRestore {
namespace {

using json::Element;
using json::isNull;

constexpr std::array<std::string_view, 12> knownColumns{
    "name",     "size",     "type",         "owner",    "group",   "permissions",
    "location", "modified", "modifiedTime", "accessed", "created", "detailedType"};

constexpr double largestDate = 253402300799.0;

void dropBadDate(std::optional<double>& date) {
    // NaN needs the isfinite test, because it would pass the comparison with the limit.
    if (date && (!std::isfinite(*date) || std::fabs(*date) > largestDate))
        date.reset();
}

void dropEarlierEnd(const std::optional<double>& after, std::optional<double>& before) {
    // The start of the range wins: after 100 and before 50 keeps 100 and drops 50. Equal ends are
    // kept.
    if (after && before && *before < *after)
        before.reset();
}

} // namespace

bool restorable(std::string_view path) noexcept {
    return PathText::absoluteWithoutNul(path);
}

void keepRestorable(std::set<std::string>& paths) {
    std::erase_if(paths, [](const std::string& path) { return !restorable(path); });
}

double zoom(double z) noexcept {
    // std::clamp would hand NaN back unchanged, so values that are not finite go to the default
    // first.
    return std::isfinite(z) ? std::clamp(z, minimumZoom, maximumZoom) : defaultZoom;
}

std::vector<std::string> columns(const std::vector<std::string>& list) {
    std::vector<std::string> kept;
    // Stored order is kept while unknown and repeated names go: "size", "foo", "size" becomes
    // "size", and then "name" is put in front. A list that already has "name" keeps it where it
    // stands.
    for (const auto& column : list)
        if (std::find(knownColumns.begin(), knownColumns.end(), column) != knownColumns.end() &&
            std::find(kept.begin(), kept.end(), column) == kept.end())
            kept.push_back(column);
    if (std::find(kept.begin(), kept.end(), "name") == kept.end())
        kept.insert(kept.begin(), "name");
    return kept;
}

std::optional<SearchOptions> search(std::optional<SearchOptions> s) {
    if (!s)
        return s;
    // Bad dates must go before the ranges are compared; otherwise an out-of-range start could
    // discard a usable end.
    for (auto* date : {&s->modifiedAfter, &s->modifiedBefore, &s->createdAfter, &s->createdBefore,
                       &s->accessedAfter, &s->accessedBefore})
        dropBadDate(*date);
    dropEarlierEnd(s->modifiedAfter, s->modifiedBefore);
    dropEarlierEnd(s->createdAfter, s->createdBefore);
    dropEarlierEnd(s->accessedAfter, s->accessedBefore);
    // Negative sizes are dropped before the two are compared. For a reversed pair such as minimum
    // 10 and maximum 5, the minimum stays.
    if (s->minimumSizeBytes && *s->minimumSizeBytes < 0)
        s->minimumSizeBytes.reset();
    if (s->maximumSizeBytes && *s->maximumSizeBytes < 0)
        s->maximumSizeBytes.reset();
    if (s->minimumSizeBytes && s->maximumSizeBytes && *s->maximumSizeBytes < *s->minimumSizeBytes)
        s->maximumSizeBytes.reset();
    if (s->fileExtension)
        s->fileExtension = SearchMatching::normalizedFileExtension(*s->fileExtension);
    return s;
}

// The tab's own search and expanded folders are separate from those in its history entries, so
// repairing the history does not cover them.
void tab(TabState& t) {
    t.history.repairForRestore();
    t.zoom = zoom(t.zoom);
    t.columns = columns(t.columns);
    t.search = search(std::move(t.search));
    if (t.expandedFolders)
        keepRestorable(*t.expandedFolders);
}

WindowState window(std::vector<TabState> tabs, std::int64_t active, std::string frame,
                   double sidebarWidth, bool maximized) {
    if (tabs.empty())
        tabs.push_back(TabState::make(Location::folder(platform::homeFolder())));
    // Collects the ids of all tabs handled so far. A replacement id goes through the same
    // insertion, so one that is already taken is drawn again.
    std::unordered_set<Uuid> ids;
    for (auto& t : tabs) {
        // The first holder of an id keeps it.
        while (!ids.insert(t.id).second)
            t.id = Uuid::random();
        tab(t);
    }
    WindowState state;
    // The size must be read before the tabs are moved away. The list is not empty here, so the
    // upper bound is at least 0, as clamp needs; with three tabs, 7 becomes 2 and -1 becomes 0.
    state.active = std::clamp<std::int64_t>(active, 0, static_cast<std::int64_t>(tabs.size()) - 1);
    state.tabs = std::move(tabs);
    state.frame = std::move(frame);
    // Written only when set, so that a window that is not maximised saves what it always did.
    if (maximized)
        state.maximized = true;
    // A width that is not finite gets the default, while a finite one outside the range gets the
    // nearest limit.
    state.sidebarWidth = std::isfinite(sidebarWidth)
                             ? std::clamp(sidebarWidth, minimumSidebarWidth, maximumSidebarWidth)
                             : defaultSidebarWidth;
    return state;
}

Preferences preferences(Preferences p) {
    p.zoom = zoom(p.zoom);
    p.columns = columns(p.columns);
    constexpr std::array<std::string_view, 4> captions{"none", "type", "size", "modified"};
    if (std::find(captions.begin(), captions.end(), p.gridCaption) == captions.end())
        p.gridCaption = "type";
    // An absent limit stays absent. Any other value outside the four becomes 10, not the nearest
    // one, so 500 also gives 10.
    if (p.thumbnailLimitMB && *p.thumbnailLimitMB != 1 && *p.thumbnailLimitMB != 10 &&
        *p.thumbnailLimitMB != 100 && *p.thumbnailLimitMB != 1024)
        p.thumbnailLimitMB = 10;
    // 0 becomes 1 and 9 becomes 4.
    p.concurrency = std::clamp<std::int64_t>(p.concurrency, 1, 4);
    return p;
}

std::int64_t lenientInteger(json::Object object, std::string_view key, std::int64_t fallback) {
    const auto value = object.find(key);
    // Null counts as absent here, without an attempt to read it.
    if (!value || isNull(*value))
        return fallback;
    try {
        // Only JsonError leads to the fallback; any other exception passes through to the caller.
        return json::readInt64(*value);
    } catch (const json::JsonError&) {
        return fallback;
    }
}

double lenientNumber(json::Object object, std::string_view key, double fallback) {
    const auto value = object.find(key);
    if (!value)
        return fallback;
    try {
        return json::readDouble(*value);
    } catch (const json::JsonError&) {
        return fallback;
    }
}

std::string lenientString(json::Object object, std::string_view key, std::string fallback) {
    const auto value = object.find(key);
    if (!value)
        return fallback;
    try {
        return std::string(json::readString(*value));
    } catch (const json::JsonError&) {
        return fallback;
    }
}

bool lenientBool(json::Object object, std::string_view key, bool fallback) {
    const auto value = object.find(key);
    // Only absence is decided here. A value that is present goes to readBool(), and its JsonError
    // selects the fallback.
    if (!value)
        return fallback;
    try {
        return json::readBool(*value);
    } catch (const json::JsonError&) {
        return fallback;
    }
}

} // namespace ferrowin::SessionRestore
