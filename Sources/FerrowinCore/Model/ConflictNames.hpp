#pragma once
// The name rules shared by everything that creates or renames an item: whether a text can be a
// file name, the free name proposed when the wanted one is taken ("report (1).txt"), and the
// name of a new symbolic link ("Link to notes.md"). A name fits on Linux when it is at most
// 255 UTF-16 units and at most 255 UTF-8 bytes; names made here are cut to both, on character
// boundaries.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ferrowin::ConflictNames {

inline constexpr std::size_t maximumNameUnits = 255; // UTF-16 code units
inline constexpr std::size_t maximumNameBytes = 255; // UTF-8 bytes

// Usable as one path component: not empty, not "." or "..", without "/" and NUL.
bool valid(std::string_view text) noexcept;
// `valid`, and at most 255 UTF-16 units and 255 UTF-8 bytes long.
bool validFilename(std::string_view text) noexcept;

// Whether a candidate name is taken; may throw, which ends the search with that error.
using ExistsTest = std::function<bool(const std::string& candidate)>;

// The first candidate "base (n).ext", n = 1, 2, …, that `exists` reports free.
std::string proposed(std::string_view name, bool isDirectory,
                     const std::optional<std::string>& preservingExtension,
                     const ExistsTest& exists);

// "Link to " and the target's name, cut so that the result fits; the extension stays whole
// up to 245 units.
std::string linkName(std::string_view name, bool isDirectory);

// The text after the last "." of a name; empty when it has none.
std::string_view pathExtension(std::string_view name) noexcept;

} // namespace ferrowin::ConflictNames
