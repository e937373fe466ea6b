#pragma once
// Compress and extract jobs: the general worker never reads an archive or runs an archive tool
// itself. The transfer engine runs the job in a recorded private staging folder beside the
// destination and publishes the output without overwriting anything; the build step hands the
// task to the archive supervisor as capabilities and relays the helpers' progress.

#include "FerrowinWorker/Transfer.hpp"
#include "Model/Job.hpp"
#include "Protocol/ArchiveCapability.hpp"

#include <optional>

namespace ferrowin {

void runArchive(const Job& job, const std::optional<ArchiveLaunchIdentity>& identity,
                WorkerOutput& output, const ConflictResolver& resolve);

} // namespace ferrowin
