/*
 * Picks the queued jobs to start now, in list order and within the free slots, passing over a
 * duplicating job whose destination another one holds.
 */
#include "Model/QueueScheduler.hpp"

#include <algorithm>
#include <set>

namespace ferrowin::QueueScheduler {
namespace {

bool active(const Job& job) {
    return job.state == JobState::running || job.state == JobState::conflict;
}

const std::string& destinationKey(const Job& job) {
    return job.destinationIdentity ? *job.destinationIdentity : job.destination;
}

} // namespace

std::vector<Uuid> next(const JobList& jobs, std::int64_t limit) {
    const auto activeCount =
        static_cast<std::int64_t>(std::count_if(jobs.begin(), jobs.end(), active));
    const std::int64_t clamped = std::clamp<std::int64_t>(limit, 1, 4);
    std::set<std::string> busy;
    for (const auto& job : jobs)
        if (active(job) && job.duplicateItems.value_or(false))
            busy.insert(destinationKey(job));

    std::vector<Uuid> start;
    for (const auto& job : jobs) {
        if (job.state != JobState::queued)
            continue;
        // A limit of 9 counts as 4, so with three active jobs one may start; a negative difference
        // starts none.
        if (static_cast<std::int64_t>(start.size()) >= clamped - activeCount)
            break;
        // The insert both tests and claims the destination, so a second queued duplicate waits
        // while later jobs are still considered.
        if (job.duplicateItems.value_or(false) && !busy.insert(destinationKey(job)).second)
            continue;
        start.push_back(job.id);
    }
    return start;
}

} // namespace ferrowin::QueueScheduler
