#pragma once
// Capabilities made by the general worker and opened by the archive supervisor. A bookmark is an
// opaque token naming the item's path and identity; the real grant is the Landlock domain the
// helpers take on, so opening a capability proves that the path still names the same item.

#include "Protocol/ArchiveCapability.hpp"

#include <functional>
#include <string>

namespace ferrowin {

namespace ArchiveCapabilityBroker {

// The capability of an item as it is now, proved through descriptors: its folder is opened
// without following links, the item is read relative to it (and a file or folder opened), and
// after `afterBookmark` both are read again and must not have changed. `writable` makes the
// output folder's capability; `resolveLink` follows every link of the path, the last one too
// (an extraction's archive); otherwise the last component is the item itself, a link included.
// Fails with the sentence of the step that refused, such as "Choose a valid archive
// location.", "This archive source type is unsupported: " or "The archive input changed while
// preparing it: " followed by the path.
ArchiveCapability prepare(const std::string& path, bool writable, bool resolveLink,
                          const std::function<void()>& afterBookmark = {});

} // namespace ArchiveCapabilityBroker

class ArchiveAccess {
public:
    // Validates the capability for its role ("The archive file capability is invalid."), its
    // bookmark ("The archive capability changed or is stale.") and that the item is still as
    // it was granted ("The archive input changed before use: " and the path).
    ArchiveAccess(ArchiveCapability capability, bool output);

    const ArchiveCapability& capability() const { return capability_; }
    const std::string& path() const { return capability_.path; }
    // The path still names the same item, of the same kind, and an input is unchanged.
    bool valid() const;

private:
    ArchiveCapability capability_;
};

} // namespace ferrowin
