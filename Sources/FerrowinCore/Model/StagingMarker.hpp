#pragma once
// What every name a job stages beside its destinations begins with (Publication/StagingName.hpp
// makes them, listings hide them): the one place of the marker, which an extracted archive may
// not bring in either.

#include <string_view>

namespace ferrowin {

inline constexpr std::string_view stagingMarker = ".tarnquill-";

} // namespace ferrowin
