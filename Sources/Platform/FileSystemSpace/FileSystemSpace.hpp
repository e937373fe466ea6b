#pragma once
// The space left on the volume of a path, through statvfs.

#include <cstdint>
#include <optional>
#include <string>

namespace ferrowin::platform {

struct AvailableBlocks {
    std::uint64_t blocks = 0; // available to an unprivileged user
    std::uint64_t blockSize = 0;
};

// Nothing when the volume cannot be examined.
std::optional<AvailableBlocks> availableBlocks(const std::string& path) noexcept;

} // namespace ferrowin::platform
