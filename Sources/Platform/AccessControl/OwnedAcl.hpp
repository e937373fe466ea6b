#pragma once

#include <sys/acl.h>

#include <memory>
#include <type_traits>

namespace ferrowin::platform {

// An ACL that libacl allocated, freed with it.
struct AclFree {
    void operator()(acl_t acl) const { acl_free(acl); }
};
using Acl = std::unique_ptr<std::remove_pointer_t<acl_t>, AclFree>;

} // namespace ferrowin::platform
