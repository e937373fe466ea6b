#pragma once
// The central directory of a zip archive as it lists its members. libarchive reads a zip by the
// members' local headers, one per offset, so a directory whose entries share one local header
// extracts only one of them; the extraction refuses such an archive by the name of a member it
// would otherwise lose.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ferrowin::ZipDirectory {

struct Member {
    std::string name;
    std::uint64_t localHeader = 0; // offset of its local header
};

// The members the central directory of the zip at `fd` lists, in its order; nothing when no
// complete end record is found (the reader then reports the archive as it finds it).
std::optional<std::vector<Member>> read(int fd);

// The first member whose local header an earlier member already uses, if any.
std::optional<std::string> firstOverlapping(const std::vector<Member>& members);

} // namespace ferrowin::ZipDirectory
