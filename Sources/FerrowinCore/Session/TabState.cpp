/*
 * Creates and copies tabs and keeps custom names in one form: the setter and the JSON decoder both
 * go through normalizedName, so a blank name from either falls back to the location's title.
 */
#include "Session/TabState.hpp"

#include "Codec/Utf8.hpp"
#include "Text/Unicode.hpp"

namespace ferrowin {

TabState TabState::make(Location location) {
    TabState tab;
    tab.id = Uuid::random();
    tab.history = NavigationHistory::make(std::move(location));
    return tab;
}

std::string TabState::displayName() const {
    return customName ? *customName : history.current().location.title();
}

void TabState::setCustomName(std::optional<std::string_view> name) {
    customName = normalizedName(name);
}

TabState TabState::duplicated() const {
    TabState copy = *this;
    copy.id = Uuid::random();
    return copy;
}

std::optional<std::string> TabState::normalizedName(std::optional<std::string_view> name) {
    if (!name)
        return std::nullopt;
    const auto trimmed = text::trimmed(*name);
    if (trimmed.empty())
        return std::nullopt;
    return std::string(text::prefixCharacters(trimmed, maximumNameCharacters));
}

TabState json::Codec<TabState>::read(Element e) {
    TabState tab = readFields<TabState>(e);
    // normalizedName builds its own string before the assignment, so the view into the old name is
    // still valid while it is read.
    tab.customName = TabState::normalizedName(tab.customName);
    return tab;
}

} // namespace ferrowin
