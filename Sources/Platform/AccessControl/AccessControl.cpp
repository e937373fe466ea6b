/*
 * Tells whether an item has an extended ACL and turns its ACLs into text that can be compared. The
 * text is built from the access ACL and then, for a folder, the default ACL, each probed first as
 * an extended attribute so that libacl is skipped when there is none. A failed read gives no text
 * at all rather than a partial one, so an empty text means there was nothing to record.
 */
#include "Platform/AccessControl/AccessControl.hpp"

#include "Platform/AccessControl/OwnedAcl.hpp"

#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/xattr.h>

#include <cerrno>
#include <memory>

namespace ferrowin::platform {
namespace {

// Whether the item stores that ACL at all; asking for the attribute is far cheaper than
// building an ACL from the mode bits, and most items have none.
bool stores(const std::string& path, int fd, const char* name) {
    const ssize_t size =
        fd >= 0 ? ::fgetxattr(fd, name, nullptr, 0) : ::lgetxattr(path.c_str(), name, nullptr, 0);
    // Only a missing attribute or an unsupporting file system means no ACL; after any other error
    // libacl is still asked, so the error does not pass for absence.
    return size >= 0 || (errno != ENODATA && errno != ENOTSUP);
}

// "<tag>:<qualifier>:<rwx>;" for each entry (only the named ones with `onlyNamed`).
bool appendEntries(acl_t acl, bool onlyNamed, const char* prefix, std::string& text) {
    acl_entry_t entry = nullptr;
    for (int at = ACL_FIRST_ENTRY;; at = ACL_NEXT_ENTRY) {
        const int found = acl_get_entry(acl, at, &entry);
        if (found < 0)
            return false;
        if (found == 0)
            return true;
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        if (acl_get_tag_type(entry, &tag) != 0)
            return false;
        // This drops the mask entry as well as the owner, group and other entries.
        if (onlyNamed && tag != ACL_USER && tag != ACL_GROUP)
            continue;
        std::string qualifier;
        if (tag == ACL_USER || tag == ACL_GROUP) {
            void* id = acl_get_qualifier(entry);
            if (!id)
                return false;
            qualifier = std::to_string(tag == ACL_USER ? *static_cast<uid_t*>(id)
                                                       : *static_cast<gid_t*>(id));
            // The qualifier is an allocation of its own, released once its number has been turned
            // into text.
            acl_free(id);
        }
        acl_permset_t permissions = nullptr;
        if (acl_get_permset(entry, &permissions) != 0)
            return false;
        const int read = acl_get_perm(permissions, ACL_READ);
        const int write = acl_get_perm(permissions, ACL_WRITE);
        const int execute = acl_get_perm(permissions, ACL_EXECUTE);
        if (read < 0 || write < 0 || execute < 0)
            return false;
        // With ACL_USER being 2, user 1000 with read and execute gives "2:1000:r-x;", or
        // "d2:1000:r-x;" from a default ACL.
        text += std::string(prefix) + std::to_string(int(tag)) + ":" + qualifier + ":" +
                (read ? "r" : "-") + (write ? "w" : "-") + (execute ? "x" : "-") + ";";
    }
}

} // namespace

bool hasExtendedAcl(const std::string& path) noexcept {
    return ::acl_extended_file_nofollow(path.c_str()) == 1;
}

std::optional<std::string> aclProofText(const std::string& path, int fd, bool folder) {
    std::string text;
    if (stores(path, fd, "system.posix_acl_access")) {
        Acl access(fd >= 0 ? acl_get_fd(fd) : acl_get_file(path.c_str(), ACL_TYPE_ACCESS));
        if (!access || !appendEntries(access.get(), true, "", text))
            return std::nullopt;
    }
    if (folder && stores(path, fd, "system.posix_acl_default")) {
        // libacl reads a default ACL by path only.
        const std::string named = fd >= 0 ? "/proc/self/fd/" + std::to_string(fd) : path;
        Acl defaults(acl_get_file(named.c_str(), ACL_TYPE_DEFAULT));
        // The "d" prefix keeps a default entry from reading the same as an access entry.
        if (!defaults || !appendEntries(defaults.get(), false, "d", text))
            return std::nullopt;
    }
    return text;
}

} // namespace ferrowin::platform
