#pragma once
// Putting Trash items back: the put-back job built from what this application's own Trash jobs
// recorded. Pure: it reads its arguments only. An item whose trashing was not recorded here
// refuses the whole request.

#include "Model/Job.hpp"
#include "Model/JobList.hpp"

#include <string>
#include <vector>

namespace ferrowin::TrashRestore {

// A queued restore job for the Trash items at `paths`, each with the pair of the latest completed
// or cancelled Trash job in `jobs` (in queue order) that recorded it.
Job plan(const std::vector<std::string>& paths, const JobList& jobs);

} // namespace ferrowin::TrashRestore
