#pragma once
// What launching clears away on the background executor: the listing-cache folders whose owner
// is gone, and the checkpoint folders of the jobs the restored queue found finished. Quitting
// cancels both. Main thread only.

#include "Codec/Uuid.hpp"
#include "Runtime/Task.hpp"

#include <string>
#include <vector>

namespace ferrowin {

class LaunchCleanup {
public:
    explicit LaunchCleanup(asio::any_io_executor background) : background_(std::move(background)) {}

    void scavengeListingCache();
    void removeFinishedCheckpoints(std::string root, std::vector<Uuid> jobs);
    void cancel();

private:
    asio::any_io_executor background_;
    Task listingCache_;
    Task checkpoints_;
};

} // namespace ferrowin
