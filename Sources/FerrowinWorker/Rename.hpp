#pragma once
// The worker's side of batch rename and grouping: the "rename-preview" service, and the
// "transfer" of a batch-rename or group job on the checkpoint root.

#include "Model/Job.hpp"
#include "Protocol/WorkerRequest.hpp"

namespace ferrowin {

class WorkerOutput;

// The preview entries in acknowledged "rename-preview" events of at most 256, then "complete".
void renamePreview(const WorkerRequest& request, WorkerOutput& output);
void runBatchRename(const Job& job, WorkerOutput& output);
void runGroup(const Job& job, WorkerOutput& output);

} // namespace ferrowin
