#pragma once
// How a tab presents its folder.

#include "Codec/JsonCodec.hpp"

namespace ferrowin {

enum class ViewMode { grid, list };

constexpr auto jsonNames(ViewMode) {
    return std::array{std::pair{ViewMode::grid, std::string_view("grid")},
                      std::pair{ViewMode::list, std::string_view("list")}};
}

} // namespace ferrowin
