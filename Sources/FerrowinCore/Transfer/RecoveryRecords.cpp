/*
 * Writes, flushes and reads small record files, turning failures into exceptions, except in
 * existsFollowing(), which answers false. Writing does not flush here: a caller that needs the
 * record to last calls flush() for the file and for its folder.
 */
#include "Transfer/RecoveryRecords.hpp"

#include "Model/ServiceError.hpp"
#include "Platform/Descriptors/ReadAll.hpp"
#include "Platform/Descriptors/UniqueFd.hpp"
#include "Platform/FileSystem/RecordFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace ferrowin::recovery {

void writeAtomically(const std::string& path, std::string_view bytes) {
    if (const int error = platform::writeRecordFile(path, bytes); error != 0)
        throw std::system_error(error, std::generic_category(), "Cannot write " + path);
}

void flush(const std::string& path, bool folder, const char* openFailure,
           const char* flushFailure) {
    // O_DIRECTORY makes the open fail when a folder is expected and something else is there.
    const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (folder ? O_DIRECTORY : 0);
    platform::UniqueFd fd(::open(path.c_str(), flags));
    if (!fd)
        throw ServiceError(openFailure);
    if (::fsync(fd.get()) != 0)
        throw ServiceError(flushFailure);
}

std::string readLimited(const std::string& path, std::int64_t limit, const char* invalid) {
    struct stat status {};
    // lstat() reports a link as a link, so it fails the regular-file test. A size equal to `limit`
    // still passes.
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > limit)
        throw ServiceError(invalid);
    return readWhole(path);
}

bool existsFollowing(const std::string& path) noexcept {
    struct stat status {};
    // Any stat() failure counts as absent, a denied lookup included.
    return ::stat(path.c_str(), &status) == 0;
}

std::string readWhole(const std::string& path) {
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        throw std::system_error(errno, std::generic_category(), "Cannot read " + path);
    std::string bytes;
    if (const int error = platform::readAll(fd.get(), bytes); error != 0)
        throw std::system_error(error, std::generic_category(), "Cannot read " + path);
    return bytes;
}

} // namespace ferrowin::recovery
