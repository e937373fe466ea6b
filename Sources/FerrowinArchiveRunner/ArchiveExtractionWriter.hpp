#pragma once
// The bounded in-process extraction of one archive below its private "contents" folder: every
// entry, metadata byte and data block is charged to the expansion budget before it is written,
// every path stays below the folder, parents are made without following links, and a hard
// link's target is resolved beneath the folder without following links before it is written.

#include "Archive/ArchiveExpansionLimits.hpp"
#include "Platform/Descriptors/UniqueFd.hpp"

#include <string>
#include <vector>

namespace ferrowin {
class ArchiveDecoder;
}

namespace ferrowin::ArchiveExtractionWriter {

// The plan's archive, opened before the runner narrows its reading to the output.
platform::UniqueFd openInput(const ArchiveExtractionPlan& plan);

// Returns only after a complete extraction of `input`; what was written before a failure
// stays. A compressed archive is decompressed on `decoder`'s thread when one is given.
void run(const ArchiveExtractionPlan& plan, const platform::UniqueFd& input,
         ArchiveDecoder* decoder = nullptr);

// An archive name as its components below the output folder, or "The archive contains an
// unsafe output path." / "The archive output escapes its private directory.".
std::vector<std::string> path(const std::string& name);

} // namespace ferrowin::ArchiveExtractionWriter
