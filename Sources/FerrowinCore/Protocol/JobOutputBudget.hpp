#pragma once
// Before a job runs, proves that the one event reporting its end will fit in a frame: checks the
// job's locations and records, then encodes the largest final event this job could produce.

#include "Model/Job.hpp"
#include "Protocol/WorkerEvent.hpp"

namespace ferrowin::JobOutputBudget {

// Returns when the job passes; else fails with a ServiceError naming the first check that
// failed. Reads the job only and touches no file.
void validate(const Job& job);

// The largest "completed" event this job could send in one frame: every retained copy and warning
// at its longest, with the job's own sources, identities, names and input results. The results
// it produces are not in it: a record too large for one frame sends them ahead in frames of
// their own.
WorkerEvent worstCaseEvent(const Job& job);

} // namespace ferrowin::JobOutputBudget
