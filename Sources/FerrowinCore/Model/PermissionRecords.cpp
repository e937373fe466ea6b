#include "Model/PermissionRecords.hpp"

#include <limits>

namespace ferrowin {
namespace {

constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();

void addTo(std::int64_t& total, std::int64_t added, std::optional<bool>& lowerBound) {
    if (total < 0)
        total = added < 0 ? 0 : added;
    else if (added >= 0 && __builtin_add_overflow(total, added, &total)) {
        total = largest;
        lowerBound = true;
    }
}

} // namespace

void PropertiesDetails::include(std::int64_t addedBytes, std::int64_t addedCount) {
    addTo(bytes, addedBytes, bytesAreLowerBound);
    addTo(count, addedCount, countIsLowerBound);
}

std::optional<std::uint16_t> PermissionChange::applying(std::uint16_t current, bool directory,
                                                        bool enclosed) const {
    const auto replace = [current](std::uint16_t wanted, std::uint16_t bits) {
        return static_cast<std::uint16_t>((current & ~bits) | (wanted & bits));
    };
    if (enclosed && directory)
        return folderMode ? std::optional(replace(*folderMode, 0777)) : std::nullopt;
    if (enclosed)
        return fileMode ? std::optional(replace(*fileMode, 0666)) : std::nullopt;
    return mode ? std::optional(replace(*mode, mask.value_or(0777))) : std::nullopt;
}

namespace VolumeSpace {

std::int64_t bytes(std::uint64_t blocks, std::uint64_t blockSize) {
    std::uint64_t product;
    if (__builtin_mul_overflow(blocks, blockSize, &product) ||
        product >= static_cast<std::uint64_t>(largest))
        return largest;
    return static_cast<std::int64_t>(product);
}

} // namespace VolumeSpace

} // namespace ferrowin

FERROWIN_JSON_INSTANTIATE(ferrowin::PropertiesDetails);
