#include "AccessControl.hpp"

#include <acl/libacl.h>

namespace ferrowin::platform {

bool hasExtendedAcl(const std::string& path) noexcept {
    return ::acl_extended_file_nofollow(path.c_str()) == 1;
}

} // namespace ferrowin::platform
