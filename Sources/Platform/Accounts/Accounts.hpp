#pragma once
// Names of user and group ids from the system's account databases.

#include <sys/types.h>

#include <optional>
#include <string>

namespace ferrowin::platform {

// The account name of a user id; nothing when the system knows no such account.
std::optional<std::string> userName(uid_t uid);
// The name of a group id; nothing when the system knows no such group.
std::optional<std::string> groupName(gid_t gid);

} // namespace ferrowin::platform
