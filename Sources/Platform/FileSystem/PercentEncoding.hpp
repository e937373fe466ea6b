#pragma once
// The %XX escapes of URLs and of the Trash's records, decoded one way everywhere.

#include <optional>
#include <string>
#include <string_view>

namespace ferrowin::platform {

// The text with each %XX escape replaced by its byte; none for a '%' not followed by two hex
// digits. Callers add their own checks of what the bytes may be.
std::optional<std::string> percentDecoded(std::string_view text);

} // namespace ferrowin::platform
