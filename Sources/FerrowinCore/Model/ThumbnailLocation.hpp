#pragma once
// The class of volume an item lives on, which decides whether its thumbnail is made.

#include "Codec/JsonCodec.hpp"

namespace ferrowin {

// local: internal to the computer; external: local but not internal; network: not local.
enum class ThumbnailLocation { local, external, network };

constexpr auto jsonNames(ThumbnailLocation) {
    using T = ThumbnailLocation;
    return std::array{std::pair{T::local, std::string_view("local")},
                      std::pair{T::external, std::string_view("external")},
                      std::pair{T::network, std::string_view("network")}};
}

} // namespace ferrowin
