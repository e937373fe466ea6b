#pragma once
// How a tab presents its folder, and the class of volume an item lives on.

#include "Codec/JsonCodec.hpp"

namespace ferrowin {

enum class ViewMode { grid, list };

constexpr auto jsonNames(ViewMode) {
    return std::array{std::pair{ViewMode::grid, std::string_view("grid")},
                      std::pair{ViewMode::list, std::string_view("list")}};
}

// local: internal to the computer; external: local but not internal; network: not local.
enum class ThumbnailLocation { local, external, network };

constexpr auto jsonNames(ThumbnailLocation) {
    using T = ThumbnailLocation;
    return std::array{std::pair{T::local, std::string_view("local")},
                      std::pair{T::external, std::string_view("external")},
                      std::pair{T::network, std::string_view("network")}};
}

} // namespace ferrowin
