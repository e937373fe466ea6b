#pragma once
// What a browser window keeps across launches: its tabs, the active one, its frame and the
// sidebar's width. Made only through `make` or the decoder, both of which repair it, so every
// value holds at least one tab, distinct tab ids, a valid active position and a sidebar width
// of 170 to 1200. The states of all windows are stored as one array under "windows".
//
// The frame is kept exactly as stored: the rectangle text "{{x, y}, {width, height}}" with the
// origin at the bottom left of the primary screen. WindowFrame converts it to and from the
// top-left screen coordinates the toolkit uses.

#include "Codec/JsonCodec.hpp"
#include "Session/TabState.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowin {

struct WindowState {
    std::vector<TabState> tabs;
    std::int64_t active = 0;
    std::string frame; // empty when no frame is known
    double sidebarWidth = 210;
    // The window filled its screen; `frame` is then the frame it returns to. Absent (as in
    // state saved before it was kept): not maximised.
    std::optional<bool> maximized;

    // The repaired state (SessionRestore::window) of exactly these values.
    static WindowState make(std::vector<TabState> tabs, std::int64_t active, std::string frame,
                            double sidebarWidth, bool maximized = false);

    static constexpr auto jsonFields() {
        using W = WindowState;
        return std::tuple{json::field("tabs", &W::tabs), json::field("active", &W::active),
                          json::field("frame", &W::frame),
                          json::field("sidebarWidth", &W::sidebarWidth),
                          json::field("maximized", &W::maximized)};
    }
    bool operator==(const WindowState&) const = default;
};

namespace json {
template <>
struct Codec<WindowState> {
    static void write(JsonWriter& w, const WindowState& v) { writeFields(w, v); }
    // "tabs" absent or null gives none; "active", "frame", "sidebarWidth" and "maximized"
    // are read leniently; the result is repaired.
    static WindowState read(Element e);
};
} // namespace json

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

namespace WindowFrame {

// "{{x, y}, {width, height}}", numbers in their shortest exact form.
std::string text(const Rect& frame);
// The rectangle of such a text; absent when the text does not hold four finite numbers in
// that shape.
std::optional<Rect> parse(std::string_view text);

} // namespace WindowFrame
} // namespace ferrowin
