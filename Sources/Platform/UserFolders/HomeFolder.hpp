#pragma once
// The user's home folder, the same in the application and every helper: $HOME when it is set
// to an absolute path, else the password entry of the real user.

#include <string>

namespace ferrowin::platform {

std::string homeFolder();

} // namespace ferrowin::platform
