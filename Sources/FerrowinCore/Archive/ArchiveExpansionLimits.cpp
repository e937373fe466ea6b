/*
 * Works out how much an extraction may write from the size and free space of its output volume,
 * and checks grants and whole extraction plans. A grant from make or standard has already passed
 * validate; one whose fields were filled in directly has not until validate is called.
 */
#include "Archive/ArchiveExpansionLimits.hpp"

#include "Archive/ArchiveWorkerContract.hpp"
#include "Model/ServiceError.hpp"

#include <algorithm>

namespace ferrowin {
namespace {

constexpr std::uint64_t topBit = 1ULL << 63;

bool lengthWithin(const std::string& text, std::size_t maximum) {
    return !text.empty() && text.size() <= maximum;
}

} // namespace

ArchiveExpansionLimits ArchiveExpansionLimits::make(std::uint64_t bytes, std::uint64_t entries,
                                                    std::uint64_t logicalBytes) {
    ArchiveExpansionLimits limits{bytes, entries, logicalBytes};
    limits.validate();
    return limits;
}

std::uint64_t ArchiveExpansionLimits::reserveOf(std::uint64_t volumeBytes) {
    // A volume of 20 GiB keeps 1 GiB free; one of 100 GiB would keep 5 GiB and is capped at 2 GiB.
    return std::min(volumeBytes / 20, std::uint64_t(2) << 30);
}

ArchiveExpansionLimits ArchiveExpansionLimits::standard(std::uint64_t availableBytes,
                                                        std::uint64_t volumeBytes) {
    const std::uint64_t reserve = reserveOf(volumeBytes);
    // Unsigned subtraction would wrap to a huge grant when less than the reserve is free, so the
    // grant is then 0.
    const std::uint64_t granted = availableBytes > reserve ? availableBytes - reserve : 0;
    return make(std::min(granted, maximumStandardLogicalBytes), maximumStandardEntries,
                maximumStandardLogicalBytes);
}

void ArchiveExpansionLimits::validate() const {
    // The combined value has its top bit set as soon as one of the three has it.
    if (((maximumBytes | maximumEntries | maximumLogicalBytes) & topBit) != 0)
        throw ServiceError("The archive expansion grant is invalid.");
}

void ArchiveExtractionPlan::validate() const {
    limits.validate();
    const auto lastComponent = [](const std::string& path) {
        std::string_view view(path);
        while (view.size() > 1 && view.back() == '/')
            view.remove_suffix(1);
        // Trailing slashes are gone by now, so "/a/contents//" gives "contents". Without any slash
        // rfind returns npos, and npos + 1 is 0, which keeps the whole text.
        return view.substr(view.rfind('/') + 1);
    };
    if (!ArchiveWorkerContract::validPath(input) || !ArchiveWorkerContract::validPath(output) ||
        lastComponent(output) != "contents" || !lengthWithin(sourceVersion, 1024) ||
        !lengthWithin(outputParentIdentity, 256))
        throw ServiceError("The bounded extraction plan is invalid.");
}

} // namespace ferrowin
