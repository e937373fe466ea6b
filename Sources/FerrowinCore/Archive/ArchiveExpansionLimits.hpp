#pragma once
// The grant of a bounded in-process extraction and the runner's whole order for one.

#include "Codec/JsonCodec.hpp"

#include <cstdint>
#include <string>

namespace ferrowin {

struct ArchiveExpansionLimits {
    static constexpr std::uint64_t maximumStandardLogicalBytes = 0x10000000000ULL; // 1 TiB
    static constexpr std::uint64_t maximumStandardEntries = 1000000;

    std::uint64_t maximumBytes = 0;
    std::uint64_t maximumEntries = 0;
    std::uint64_t maximumLogicalBytes = maximumStandardLogicalBytes;

    // Fails with "The archive expansion grant is invalid." for a value above 2^63 - 1.
    static ArchiveExpansionLimits make(std::uint64_t bytes, std::uint64_t entries,
                                       std::uint64_t logicalBytes);
    // What an extraction leaves free of its output volume of `volumeBytes`, so that it never
    // fills the volume the user's other programs write to: 5 % of it, at most 2 GiB.
    static std::uint64_t reserveOf(std::uint64_t volumeBytes);
    // The grant of every extraction job: the free space of the output volume less its reserve,
    // at most 1 TiB.
    static ArchiveExpansionLimits standard(std::uint64_t availableBytes, std::uint64_t volumeBytes);
    void validate() const;

    static constexpr auto jsonFields() {
        using L = ArchiveExpansionLimits;
        return std::tuple{json::field("maximumBytes", &L::maximumBytes),
                          json::field("maximumEntries", &L::maximumEntries),
                          json::defaulted("maximumLogicalBytes", &L::maximumLogicalBytes)};
    }
    bool operator==(const ArchiveExpansionLimits&) const = default;
};

struct ArchiveExtractionPlan {
    std::string input;                // the archive file
    std::string output;               // the private "contents" folder
    std::string sourceVersion;        // the archive's approved metadata version
    std::string outputParentIdentity; // "<device>:<inode>" of the folder holding `output`
    ArchiveExpansionLimits limits;

    // Fails with the grant's message or "The bounded extraction plan is invalid.".
    void validate() const;

    static constexpr auto jsonFields() {
        using P = ArchiveExtractionPlan;
        using json::field;
        return std::tuple{field("input", &P::input), field("output", &P::output),
                          field("sourceVersion", &P::sourceVersion),
                          field("outputParentIdentity", &P::outputParentIdentity),
                          field("limits", &P::limits)};
    }
    bool operator==(const ArchiveExtractionPlan&) const = default;
};

} // namespace ferrowin
