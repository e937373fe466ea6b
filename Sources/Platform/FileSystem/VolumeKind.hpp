#pragma once
// Whether a volume is local, in place of the MNT_LOCAL flag: the file-system type of statfs.
// Network and user-space file systems (NFS, SMB/CIFS, Ceph, 9P, AFS, FUSE) and every type not
// known to be local count as not local, the stricter side.

#include <string>

namespace ferrowin::platform {

// 0 and `local` set, or the errno value of fstatfs.
int volumeIsLocal(int fd, bool& local) noexcept;
// The same through a path (a final link followed, as statfs does).
int volumeIsLocal(const std::string& path, bool& local) noexcept;

} // namespace ferrowin::platform
