#pragma once
// The lock a worker holds on a job's checkpoint folder while it runs the job, so that no second
// worker runs the same job at the same time: an exclusive flock on "<root>/<JOB-ID>/job.lock".
// The lock lives exactly as long as the descriptor, so a worker that dies frees it.

#include "Codec/Uuid.hpp"

#include <string>

namespace ferrowin {

class WorkerJobLease {
public:
    static constexpr const char* lockFileName = "job.lock";

    // Creates the job's folder (and missing parents, 0700), opens or creates the lock file
    // (0600) and locks it without waiting. Fails with the std::system_error of a folder that
    // cannot be made, or ServiceError "Cannot create the operation lease" or "Another worker
    // still owns this operation. Wait for it to stop, then retry.".
    WorkerJobLease(const std::string& root, const Uuid& jobID);
    ~WorkerJobLease() { release(); }
    WorkerJobLease(const WorkerJobLease&) = delete;
    WorkerJobLease& operator=(const WorkerJobLease&) = delete;

    // Gives the lease up; later calls do nothing. The lock file and folder stay.
    void release() noexcept;
    bool held() const noexcept { return fd_ >= 0; }

private:
    int fd_ = -1;
};

} // namespace ferrowin
