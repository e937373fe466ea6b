#pragma once
// The application's identifier: the name of its desktop entry, its preference domain and the
// subsystem of every log line of its processes.

namespace ferrowin {

inline constexpr const char* applicationIdentifier = "nl.pmorvik.tarnquill.app";

} // namespace ferrowin
