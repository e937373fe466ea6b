/*
 * Holds two records for a started job, its window in owners_ and its id in untouched_. jobsChanged
 * must report early failures before it prunes owners_, because the report looks the window up
 * there. Both records are dropped once the job is absent from the list, while a failed job that is
 * still listed keeps its owner entry until take removes it.
 */
#include "App/OperationOwners.hpp"
#include "App/AppDelegate.hpp"
#include "App/BrowserWindow.hpp"

#include <algorithm>

namespace ferrowin {

void OperationOwners::started(const Uuid& job, BrowserWindow* window) {
    owners_[job] = window;
    untouched_.insert(job);
}

std::optional<BrowserWindow*> OperationOwners::owner(const Uuid& job) const {
    const auto found = owners_.find(job);
    if (found == owners_.end())
        return std::nullopt;
    // A closed window gives an optional that holds null, while nullopt means there is no entry.
    return found->second.data();
}

std::optional<QPointer<BrowserWindow>> OperationOwners::take(const Uuid& job) {
    const auto found = owners_.find(job);
    if (found == owners_.end())
        return std::nullopt;
    QPointer<BrowserWindow> window = found->second;
    owners_.erase(found);
    return window;
}

void OperationOwners::jobsChanged(const JobList& jobs) {
    if (!untouched_.empty())
        tellEarlyFailures(jobs);
    std::erase_if(owners_, [&](const auto& entry) {
        return std::none_of(jobs.begin(), jobs.end(), [&](const Job& job) {
            return job.id == entry.first && job.state != JobState::completed &&
                   job.state != JobState::cancelled;
        });
    });
}

void OperationOwners::tellEarlyFailures(const JobList& jobs) {
    std::erase_if(untouched_, [&](const Uuid& id) {
        const auto job =
            std::find_if(jobs.begin(), jobs.end(), [&](const Job& each) { return each.id == id; });
        if (job == jobs.end())
            return true;
        // A job that fails after 3 items has already left untouched_, so it is not reported here.
        const bool changed = job->items > 0 || job->bytes > 0 || !job->results.empty();
        if (job->state == JobState::failed && !changed) {
            const auto owner = owners_.find(id);
            if (owner != owners_.end() && app_.isWindow(owner->second))
                owner->second->showError(job->error.value_or("Operation failed"));
        }
        return changed || job->state == JobState::failed || terminal(job->state);
    });
}

} // namespace ferrowin
