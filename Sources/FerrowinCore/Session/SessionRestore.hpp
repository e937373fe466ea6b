#pragma once
// The repair of browser state and preferences read back from an earlier run: every value the
// browser cannot use is replaced by a fixed one, and nothing is reported. Pure functions.

#include "Codec/JsonReader.hpp"
#include "Model/SearchOptions.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowin {

struct Preferences;
struct TabState;
struct WindowState;

namespace SessionRestore {

inline constexpr double minimumZoom = 48, maximumZoom = 160, defaultZoom = 80;
inline constexpr double minimumSidebarWidth = 170, maximumSidebarWidth = 1200,
                        defaultSidebarWidth = 210;

// Begins with "/" and holds no NUL character.
bool restorable(std::string_view path) noexcept;
void keepRestorable(std::set<std::string>& paths);

double zoom(double zoom) noexcept;
// Known column identifiers, each once, "name" always among them (in front when it was not).
std::vector<std::string> columns(const std::vector<std::string>& columns);
std::optional<SearchOptions> search(std::optional<SearchOptions> search);
// Repairs one tab in place, except for the duplicate-id rule, which needs its window.
void tab(TabState& tab);
WindowState window(std::vector<TabState> tabs, std::int64_t active, std::string frame,
                   double sidebarWidth, bool maximized = false);
Preferences preferences(Preferences preferences);

// Lenient readers of stored state: the member's value when it has the right type, else the
// fallback (also when it is missing or null).
std::int64_t lenientInteger(json::Object object, std::string_view key, std::int64_t fallback);
double lenientNumber(json::Object object, std::string_view key, double fallback);
std::string lenientString(json::Object object, std::string_view key, std::string fallback);
bool lenientBool(json::Object object, std::string_view key, bool fallback);

} // namespace SessionRestore
} // namespace ferrowin
