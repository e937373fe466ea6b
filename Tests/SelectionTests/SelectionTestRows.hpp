#pragma once

namespace ferrowin {

// The identity of the folder the selection tests' rows stand in.
inline constexpr auto folderID = "1:10:16384"; // S_IFDIR

} // namespace ferrowin
