/*
 * Turns numeric ids into names through one template, which takes the reentrant lookup and the name
 * field to read as arguments.
 */
#include "Platform/Accounts/Accounts.hpp"

#include <grp.h>
#include <pwd.h>

#include <cerrno>
#include <vector>

namespace ferrowin::platform {
namespace {

// Runs a reentrant lookup, growing its work buffer while the system asks for more.
template <class Entry, class Id, class Lookup>
std::optional<std::string> lookUpName(Id id, Lookup lookup, char* Entry::*name) {
    std::vector<char> buffer(16384);
    for (;;) {
        Entry entry{};
        Entry* found = nullptr;
        const int status = lookup(id, &entry, buffer.data(), buffer.size(), &found);
        // The buffer doubles from 16384 bytes up to 1048576; an ERANGE at that size ends the
        // lookup without a name.
        if (status == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (status != 0 || !found || !(found->*name))
            return std::nullopt;
        // The name points into the local buffer, so it is copied before that goes.
        return std::string(found->*name);
    }
}

} // namespace

std::optional<std::string> userName(uid_t uid) {
    return lookUpName<passwd>(uid, getpwuid_r, &passwd::pw_name);
}

std::optional<std::string> groupName(gid_t gid) {
    return lookUpName<group>(gid, getgrgid_r, &group::gr_name);
}

} // namespace ferrowin::platform
