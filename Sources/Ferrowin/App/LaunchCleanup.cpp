/*
 * Runs two independent disk clean-ups as tasks on the background executor, each held in its own
 * member so that cancelling reaches both.
 */
#include "App/LaunchCleanup.hpp"

#include "Listing/ListingCacheMaintenance.hpp"
#include "Operations/FinishedCheckpoints.hpp"

namespace ferrowin {

void LaunchCleanup::scavengeListingCache() {
    listingCache_ = Task::start(background_, []() -> Awaitable<void> {
        auto& maintenance = ListingCacheMaintenance::shared();
        maintenance.scavengeLegacyTemporary();
        maintenance.scavenge();
        co_return;
    });
}

// The root and the job list are moved into the lambda, so the task owns them after the caller has
// returned.
void LaunchCleanup::removeFinishedCheckpoints(std::string root, std::vector<Uuid> jobs) {
    checkpoints_ = Task::start(
        background_, [root = std::move(root), jobs = std::move(jobs)]() -> Awaitable<void> {
            FinishedCheckpoints::remove(root, jobs);
            co_return;
        });
}

void LaunchCleanup::cancel() {
    listingCache_.cancel();
    checkpoints_.cancel();
}

} // namespace ferrowin
