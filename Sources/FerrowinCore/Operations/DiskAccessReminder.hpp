#pragma once
// What the user answered to the recommendation to grant the application access to protected
// folders, and whether it may be shown again on its own. Linux has no such grant: the shell's
// access check reports access as given, so it never asks; the record is kept all the same.

#include "Codec/JsonCodec.hpp"
#include "Operations/StateDate.hpp"

#include <optional>
#include <string_view>

namespace ferrowin {

struct DiskAccessReminder {
    enum class Choice { later, dontAskAgain, openedSettings };

    std::optional<Choice> choice;
    std::optional<double> notBefore; // seconds since 1970; set only with `later`

    static constexpr std::string_view storageKey = "diskAccessReminder";
    static constexpr double delay = 604800;

    bool isDue(double now) const;
    void record(Choice answer, double now);

    static constexpr auto jsonFields() {
        using R = DiskAccessReminder;
        return std::tuple{json::field("choice", &R::choice),
                          json::field<StateDateCodec>("notBefore", &R::notBefore)};
    }
    bool operator==(const DiskAccessReminder&) const = default;
};

constexpr auto jsonNames(DiskAccessReminder::Choice) {
    using C = DiskAccessReminder::Choice;
    using P = std::pair<C, std::string_view>;
    return std::array{P{C::later, "later"}, P{C::dontAskAgain, "dontAskAgain"},
                      P{C::openedSettings, "openedSettings"}};
}

} // namespace ferrowin
