#pragma once
// Which queued jobs start next, and what a transfer back end declares it supports.

#include "Model/Job.hpp"
#include "Model/JobList.hpp"

#include <cstdint>
#include <vector>

namespace ferrowin {

namespace QueueScheduler {

// The ids of the jobs to start now, in queue order: at most `limit` (clamped to 1…4) jobs are
// active at once, running and conflict jobs counting as active, and two duplicating jobs never
// write into one destination at the same time.
std::vector<Uuid> next(const JobList& jobs, std::int64_t limit);

} // namespace QueueScheduler

struct BackendCapabilities {
    bool supportsPause = true;
    bool supportsResume = true;
    bool supportsByteResumeAfterRestart = true;
    bool supportsMetadata = true;
    bool supportsAtomicMove = true;
    bool supportsChecksums = false;

    static constexpr auto jsonFields() {
        using B = BackendCapabilities;
        using json::field;
        return std::tuple{
            field("supportsPause", &B::supportsPause),
            field("supportsResume", &B::supportsResume),
            field("supportsByteResumeAfterRestart", &B::supportsByteResumeAfterRestart),
            field("supportsMetadata", &B::supportsMetadata),
            field("supportsAtomicMove", &B::supportsAtomicMove),
            field("supportsChecksums", &B::supportsChecksums)};
    }
    bool operator==(const BackendCapabilities&) const = default;
};

} // namespace ferrowin
