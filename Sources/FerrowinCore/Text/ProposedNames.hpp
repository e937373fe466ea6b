#pragma once
// The free name proposed when the wanted one is taken ("report (1).txt"), and the name of a new
// symbolic link ("Link to notes.md"), both cut to the limits of Model/ConflictNames.hpp on
// character boundaries.

#include "Model/OperationKind.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ferrowin::ConflictNames {

// Whether a candidate name is taken; may throw, which ends the search with that error.
using ExistsTest = std::function<bool(const std::string& candidate)>;

// The first candidate "base (n).ext", n = 1, 2, …, that `exists` reports free.
std::string proposed(std::string_view name, bool isDirectory,
                     const std::optional<std::string>& preservingExtension,
                     const ExistsTest& exists);

// "Link to " and the target's name, cut so that the result fits; the extension stays whole
// up to 245 units.
std::string linkName(std::string_view name, bool isDirectory);

} // namespace ferrowin::ConflictNames

namespace ferrowin {

// A free name for an archive about to be written: a taken Photos.tar.xz becomes
// Photos (1).tar.xz, never Photos.tar (1).xz. Passes on the failure of `exists`.
std::string proposedName(ArchiveFormat format, std::string_view name,
                         const std::function<bool(const std::string&)>& exists);

} // namespace ferrowin
