#pragma once
// A "transfer" request whose job is of kind delete: the permanent deletion on the checkpoint
// root, under the job's lease.

#include "Model/Job.hpp"

namespace ferrowin {

class WorkerOutput;

void deletePermanently(const Job& job, WorkerOutput& output);

} // namespace ferrowin
