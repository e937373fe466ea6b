#pragma once
// Capabilities made by the general worker and opened by the archive supervisor. A bookmark is an
// opaque token naming the item's path and identity; the real grant is the Landlock domain the
// helpers take on, so opening a capability proves that the path still names the same item.

#include "Protocol/ArchiveCapability.hpp"

#include <string>

namespace ferrowin {

namespace ArchiveCapabilityBroker {

// The capability of an item as it is now; `resolveLink` follows a link to its target. Fails
// with "The selected archive input is unavailable: " and the path.
ArchiveCapability prepare(const std::string& path, bool writable, bool resolveLink);

} // namespace ArchiveCapabilityBroker

class ArchiveAccess {
public:
    // Validates the capability for its role and proves that its bookmark and path still name
    // the item it was made for: "The archive file capability is invalid." otherwise.
    ArchiveAccess(ArchiveCapability capability, bool output);

    const ArchiveCapability& capability() const { return capability_; }
    const std::string& path() const { return capability_.path; }
    // The path still names the same item, of the same kind.
    bool valid() const;

private:
    ArchiveCapability capability_;
};

} // namespace ferrowin
