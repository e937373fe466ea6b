#pragma once
// Where the application keeps its state, in place of Application Support:
// $XDG_STATE_HOME/Tarnquill ($HOME/.local/state/Tarnquill when unset).

#include <string>

namespace ferrowin::platform {

// The folder of the state database and of the checkpoint folders.
std::string stateFolder();
// The root of every job's checkpoint folder: TARNQUILL_STATE_DIR as it stands when set,
// otherwise "Checkpoints" in the state folder.
std::string checkpointRoot();

} // namespace ferrowin::platform
