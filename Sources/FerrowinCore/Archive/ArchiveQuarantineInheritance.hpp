#pragma once
// Where an archive came from, carried over to everything extracted from it. In place of a
// quarantine marker the archive's marker is its freedesktop origin attributes
// ("user.xdg.origin.url", "user.xdg.referrer.url"): read once from the opened archive, checked
// against the archive's version before and after, written onto each output and read back.

#include "Platform/Descriptors/UniqueFd.hpp"

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ferrowin {

class ArchiveQuarantineInheritance {
public:
    // The most bytes of marker that are read.
    static constexpr std::size_t maximumMarkerBytes = 0x100000;

    // Reads the marker of the opened archive, which must still have `expectedVersion` when
    // that is given. Fails with ServiceError; the caller's descriptor stays open.
    ArchiveQuarantineInheritance(int sourceDescriptor,
                                 const std::optional<std::string>& expectedVersion);

    // The marker's size in bytes; 0 when the archive has none.
    std::int64_t markerBytes() const { return markerBytes_; }

    // Writes the marker onto the opened output (a regular file or folder opened for reading, or
    // a symbolic link opened as a path, which on Linux carries no user attributes and so keeps
    // none) and returns the bytes of it the output now carries. Fails with ServiceError.
    std::int64_t apply(int output) const;

private:
    using Marker = std::vector<std::pair<std::string, std::string>>;

    void requireUnchangedSource() const;

    platform::UniqueFd descriptor_;
    std::string version_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    Marker marker_;
    std::int64_t markerBytes_ = 0;
};

} // namespace ferrowin
