#pragma once
// Compress and extract jobs: the general worker never reads an archive or runs an archive tool
// itself. It stages a private folder beside the destination, hands the task to the archive
// supervisor as capabilities, relays the helpers' progress, and publishes what they produced
// without overwriting anything.

#include "Model/Job.hpp"
#include "Protocol/ArchiveCapability.hpp"
#include "Transfer.hpp"

#include <optional>

namespace ferrowin {

void runArchive(const Job& job, const std::optional<ArchiveLaunchIdentity>& identity,
                WorkerOutput& output, const ConflictResolver& resolve);

} // namespace ferrowin
