#pragma once
// The name rules shared by everything that creates or renames an item: whether a text can be a
// file name, and its extension. A name fits on Linux when it is at most 255 UTF-16 units and at
// most 255 UTF-8 bytes. The names proposed when the wanted one is taken are cut on character
// boundaries, which needs ICU: Text/ProposedNames.hpp.

#include <cstddef>
#include <optional>
#include <string_view>

namespace ferrowin::ConflictNames {

inline constexpr std::size_t maximumNameUnits = 255; // UTF-16 code units
inline constexpr std::size_t maximumNameBytes = 255; // UTF-8 bytes

// Usable as one path component: not empty, not "." or "..", without "/" and NUL.
bool valid(std::string_view text) noexcept;
// `valid`, and at most 255 UTF-16 units and 255 UTF-8 bytes long.
bool validFilename(std::string_view text) noexcept;
// The sentence (a key of the tables) for a name `validFilename` refuses, as a prompt shows it;
// nothing for a name it takes. A name with "/" is not too long, and is told so.
std::optional<std::string_view> refusal(std::string_view text) noexcept;

// The refusal of a name that fails `validFilename`.
inline constexpr const char* invalidFilenameMessage = "Enter a valid, shorter filename";

// The text after the last "." of a name; empty when it has none.
std::string_view pathExtension(std::string_view name) noexcept;

} // namespace ferrowin::ConflictNames
