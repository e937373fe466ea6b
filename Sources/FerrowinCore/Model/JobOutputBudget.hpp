#pragma once
// Before a job runs, proves that the one event reporting its end will fit in a frame: checks the
// job's locations and records, then encodes the largest final event this job could produce.

#include "Model/Job.hpp"

namespace ferrowin::JobOutputBudget {

// Returns when the job passes; else fails with a ServiceError naming the first check that
// failed. Reads the job only and touches no file.
void validate(const Job& job);

} // namespace ferrowin::JobOutputBudget
