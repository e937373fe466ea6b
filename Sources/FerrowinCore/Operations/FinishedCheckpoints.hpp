#pragma once
// The checkpoint folders of finished jobs. A job whose end the application has not stored is
// run again from its folder, so a worker never removes its own: the folder goes once the
// stored queue says "completed" and no undo entry can read it, which is at the next launch (no
// undo entry outlives one). A removal cut off by a crash is finished by the next launch.

#include "Codec/Uuid.hpp"

#include <string>
#include <vector>

namespace ferrowin::FinishedCheckpoints {

// Removes the folder of each job beneath `root` (the job's id in upper-case text), anchored on
// open folders and never following a link; a folder that is not there is skipped. Blocks;
// fails on nothing: what cannot be removed is left for the next launch.
void remove(const std::string& root, const std::vector<Uuid>& jobs);

} // namespace ferrowin::FinishedCheckpoints
