#pragma once
// The new, empty file of a create-file job, made under its staging name inside the destination
// folder only while that folder is still the one the user chose; the engine then publishes it
// like any staged item.

#include <functional>
#include <optional>
#include <string>

namespace ferrowin::EmptyFileStaging {

// path, descriptor → 0, or non-zero with errno set.
using Synchronize = std::function<int(const std::string& path, int fd)>;

// Creates the file exclusively at path (its folder pinned by descriptor and compared with
// `parentIdentity`, "<device>:<inode>:16384", when given), checks it is the empty file reached
// through the folder, and flushes the file and then the folder. Returns false when the volume
// cannot flush folder entries. Throws "The empty file could not be staged safely. Existing items
// have been kept." or "The destination folder changed. Choose it again."; a created file keeps
// its staging name on failure.
bool create(const std::string& path, const std::optional<std::string>& parentIdentity,
            const Synchronize& synchronize);

} // namespace ferrowin::EmptyFileStaging
