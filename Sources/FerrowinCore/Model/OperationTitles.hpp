#pragma once
// The localized titles of the operation kinds and job states, as the list of file operations
// and the undo of finished operations name a job.

#include "Model/Job.hpp"
#include "Model/OperationKind.hpp"

#include <string>

namespace ferrowin {

std::string title(OperationKind kind);
std::string title(JobState state);

} // namespace ferrowin
