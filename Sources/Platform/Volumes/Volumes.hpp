#pragma once
// Mounted volumes and their class. A volume is local unless its file-system type is a network
// or user-space one (NFS, SMB/CIFS, Ceph, 9P, AFS, FUSE) or a type this table does not know;
// a local volume is internal unless sysfs shows its disk as removable or attached over USB.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace ferrowin::platform {

struct VolumeClass {
    bool local = false;
    bool internal = false; // meaningful for local volumes only
};

// The class of the volume that holds path (followed if it is a link); nothing when the volume
// cannot be examined.
std::optional<VolumeClass> volumeClass(const std::string& path);

// Whether a statfs f_type names a file system whose data lies on this machine.
bool localFileSystemType(long type);

// The mount points a user browses, in mount-table order: the root volume first, then each
// mounted volume that is not a system-internal mount or hidden (GIO's display rule). Each
// mount point appears once.
std::vector<std::string> mountedVolumes();

} // namespace ferrowin::platform
