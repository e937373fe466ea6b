#pragma once
// POSIX access control lists through libacl.

#include <string>

namespace ferrowin::platform {

// Whether the item (a final symbolic link not followed) carries an access or default ACL with
// entries beyond those that mirror its mode bits. A link, or an item that cannot be examined,
// has none.
bool hasExtendedAcl(const std::string& path) noexcept;

} // namespace ferrowin::platform
