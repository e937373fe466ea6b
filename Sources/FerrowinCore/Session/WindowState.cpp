/*
 * Builds window states and converts window frames between text and numbers. The factory and the
 * JSON decoder both end in SessionRestore::window, so they apply the same repair. The decoder
 * hands the frame over as text without parsing it. WindowFrame's parse walks a text with one
 * Scanner, whose position carries over from one nested pair to the next.
 */
#include "Session/WindowState.hpp"

#include "Session/SessionRestore.hpp"

#include <charconv>
#include <cmath>

namespace ferrowin {

WindowState WindowState::make(std::vector<TabState> tabs, std::int64_t active, std::string frame,
                              double sidebarWidth, bool maximized) {
    return SessionRestore::window(std::move(tabs), active, std::move(frame), sidebarWidth,
                                  maximized);
}

namespace json {

WindowState Codec<WindowState>::read(Element e) {
    const auto object = readObject(e);
    std::vector<TabState> tabs;
    // A JsonError from the list leaves this function and fails the whole read, unlike the lenient
    // members below, which fall back to a default.
    if (const auto value = object.find("tabs"); value && !isNull(*value)) {
        try {
            tabs = json::read<std::vector<TabState>>(*value);
        } catch (const JsonError& error) {
            throw error.within("tabs");
        }
    }
    return SessionRestore::window(
        std::move(tabs), SessionRestore::lenientInteger(object, "active", 0),
        SessionRestore::lenientString(object, "frame", ""),
        SessionRestore::lenientNumber(object, "sidebarWidth", SessionRestore::defaultSidebarWidth),
        SessionRestore::lenientBool(object, "maximized", false));
}

} // namespace json

namespace WindowFrame {
namespace {

std::string number(double value) {
    char buffer[400]; // fixed notation of any finite double fits
    const auto end =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed).ptr;
    // to_chars writes no closing zero, so its end pointer bounds the text.
    return std::string(buffer, end);
}

class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}

    bool symbol(char c) {
        space();
        if (at_ < text_.size() && text_[at_] == c)
            return ++at_, true;
        return false;
    }
    // from_chars accepts "inf" and "nan", hence the isfinite test. The position moves past the
    // number only on success.
    std::optional<double> value() {
        space();
        double out = 0;
        const auto [end, error] =
            std::from_chars(text_.data() + at_, text_.data() + text_.size(), out);
        if (error != std::errc() || !std::isfinite(out))
            return std::nullopt;
        at_ = static_cast<std::size_t>(end - text_.data());
        return out;
    }
    bool atEnd() {
        space();
        return at_ == text_.size();
    }

private:
    void space() {
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n'))
            ++at_;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

// A failed pair leaves the scanner part-way through the text, so parse gives up at once rather
// than trying another shape.
std::optional<std::pair<double, double>> pair(Scanner& s) {
    if (!s.symbol('{'))
        return std::nullopt;
    const auto first = s.value();
    if (!first || !s.symbol(','))
        return std::nullopt;
    const auto second = s.value();
    if (!second || !s.symbol('}'))
        return std::nullopt;
    return std::pair{*first, *second};
}

} // namespace

std::string text(const Rect& r) {
    return "{{" + number(r.x) + ", " + number(r.y) + "}, {" + number(r.width) + ", " +
           number(r.height) + "}}";
}

// For "{{10, 20}, {800, 600}}" the outer brace is taken here, the first pair reads 10 and 20, the
// second 800 and 600. After the last brace only spaces, tabs and newlines may follow. Negative
// sizes are accepted.
std::optional<Rect> parse(std::string_view text) {
    Scanner s(text);
    if (!s.symbol('{'))
        return std::nullopt;
    const auto origin = pair(s);
    if (!origin || !s.symbol(','))
        return std::nullopt;
    const auto size = pair(s);
    if (!size || !s.symbol('}') || !s.atEnd())
        return std::nullopt;
    return Rect{origin->first, origin->second, size->first, size->second};
}

} // namespace WindowFrame
} // namespace ferrowin
