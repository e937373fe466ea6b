#pragma once
// POSIX access control lists through libacl.

#include <optional>
#include <string>

namespace ferrowin::platform {

// Whether the item (a final symbolic link not followed) carries an access or default ACL with
// entries beyond those that mirror its mode bits. A link, or an item that cannot be examined,
// has none.
bool hasExtendedAcl(const std::string& path) noexcept;

// The ACL entries a copy must carry, as one text: the named user and group entries of the access
// ACL and, for a folder, every entry of its default ACL. The entries that mirror the mode bits
// are left out, so a permission change alone never changes the text. Read through `fd` when it
// is not negative, else through the path; a symbolic link has none (the empty text). Nothing,
// with errno set, when the ACL cannot be read.
std::optional<std::string> aclProofText(const std::string& path, int fd, bool folder);

} // namespace ferrowin::platform
