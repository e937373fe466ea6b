#pragma once
// The "metadata-batch" service: the full details of up to 256 listed items, each returned only
// when its details agree with the file as it is now.

#include "Protocol/WorkerRequest.hpp"

namespace ferrowin {

class WorkerOutput;

// At most one acknowledged "batch", at most one "warning", then "complete". Fails with
// "Invalid file details selection." for a malformed path list.
void metadataBatch(const WorkerRequest& request, WorkerOutput& output);

} // namespace ferrowin
