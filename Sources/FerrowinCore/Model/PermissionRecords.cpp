/*
 * Sums sizes and counts of selected items, computes changed mode bits and converts volume blocks
 * to bytes. A negative total stands for unknown, and sums that pass the signed 64-bit range stop
 * at its largest value with a lower-bound mark. Scanned figures come in through include, while
 * combined merges whole details values and lets one unknown part make the total unknown.
 */
#include "Model/PermissionRecords.hpp"

#include <algorithm>
#include <limits>

namespace ferrowin {
namespace {

constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();

void addTo(std::int64_t& total, std::int64_t added, std::optional<bool>& lowerBound) {
    // An unknown total is replaced, not added to: -1 and 500 give 500, not 499. A negative
    // addition counts as nothing.
    if (total < 0)
        total = added < 0 ? 0 : added;
    else if (added >= 0 && __builtin_add_overflow(total, added, &total)) {
        // On overflow the builtin has already stored the wrapped sum, so it must be overwritten.
        total = largest;
        lowerBound = true;
    }
}

} // namespace

void PropertiesDetails::include(std::int64_t addedBytes, std::int64_t addedCount) {
    addTo(bytes, addedBytes, bytesAreLowerBound);
    addTo(count, addedCount, countIsLowerBound);
}

PropertiesDetails PropertiesDetails::combined(const std::vector<PropertiesDetails>& parts) {
    if (parts.empty())
        return {};
    PropertiesDetails total = parts.front();
    for (auto part = parts.begin() + 1; part != parts.end(); ++part) {
        total.entries.insert(total.entries.end(), part->entries.begin(), part->entries.end());
        for (const auto& group : part->groups)
            if (std::find(total.groups.begin(), total.groups.end(), group) == total.groups.end())
                total.groups.push_back(group);
        // A part not yet sized leaves the whole total unknown.
        if (total.bytes < 0 || part->bytes < 0)
            total.bytes = -1;
        else
            addTo(total.bytes, part->bytes, total.bytesAreLowerBound);
        if (total.count < 0 || part->count < 0)
            total.count = -1;
        else
            addTo(total.count, part->count, total.countIsLowerBound);
        if (part->bytesAreLowerBound.value_or(false))
            total.bytesAreLowerBound = true;
        if (part->countIsLowerBound.value_or(false))
            total.countIsLowerBound = true;
        total.scanning = total.scanning || part->scanning;
        // Once reset it stays absent, since a later part either differs from the empty value or is
        // empty itself.
        if (total.defaultApplication != part->defaultApplication)
            total.defaultApplication.reset();
        total.linkTarget.reset();
        if (!total.warning)
            total.warning = part->warning;
        if (!total.freeBytes)
            total.freeBytes = part->freeBytes;
    }
    return total;
}

std::optional<std::uint16_t> PermissionChange::applying(std::uint16_t current, bool directory,
                                                        bool enclosed) const {
    // Only the named bits are taken from the wanted mode: 0755 with 0640 over 0666 gives 0751, so
    // enclosed files keep their execute bits. Bits above 0777 change only under a wider mask.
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
    // 2^51 blocks of 4096 bytes make 2^63, which fits unsigned but not signed, hence the second
    // test.
    if (__builtin_mul_overflow(blocks, blockSize, &product) ||
        product >= static_cast<std::uint64_t>(largest))
        return largest;
    return static_cast<std::int64_t>(product);
}

} // namespace VolumeSpace

} // namespace ferrowin

FERROWIN_JSON_INSTANTIATE(ferrowin::PropertiesDetails);
