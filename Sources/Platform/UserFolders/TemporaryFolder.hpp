#pragma once
// The user's temporary folder: $XDG_RUNTIME_DIR when it is an absolute path to a folder of the
// real user that nobody else may enter, else /tmp/ferrowin-<uid>, created 0700 and checked the
// same way. Nothing when neither holds.

#include <optional>
#include <string>

namespace ferrowin::platform {

std::optional<std::string> userTemporaryFolder();

} // namespace ferrowin::platform
