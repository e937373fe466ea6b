/*
 * Builds the state paths from the environment on each call, creating no folder.
 */
#include "Platform/UserFolders/StateFolder.hpp"

#include "Platform/UserFolders/HomeFolder.hpp"

#include <cstdlib>

namespace ferrowin::platform {

std::string stateFolder() {
    if (const auto state = xdgFolder("XDG_STATE_HOME"))
        return *state + "/Tarnquill";
    const std::string home = homeFolder();
    // A home of "/" is dropped, giving "/.local/state/Tarnquill" without a doubled slash.
    return (home == "/" ? "" : home) + "/.local/state/Tarnquill";
}

std::string checkpointRoot() {
    if (const char* root = std::getenv("TARNQUILL_STATE_DIR"))
        return root;
    return stateFolder() + "/Checkpoints";
}

} // namespace ferrowin::platform
