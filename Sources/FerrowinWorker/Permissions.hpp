#pragma once
// A "transfer" request whose job is of kind permissions: the recursive permission change under
// the job's lease.

#include "Model/Job.hpp"

namespace ferrowin {

class WorkerOutput;

// Takes the job's lease on the checkpoint root, runs the change with its events on `output`
// and gives the lease up however the change ends.
void changePermissions(const Job& job, WorkerOutput& output);

} // namespace ferrowin
