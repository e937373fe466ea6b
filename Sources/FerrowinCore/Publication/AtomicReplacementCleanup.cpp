/*
 * Reads a whole recovery record into memory under a fixed cap. The file is opened once and both
 * the type check and the reading use that descriptor, so a path renamed meanwhile cannot switch
 * files.
 */
#include "Publication/AtomicReplacementCleanup.hpp"

#include "Model/ServiceError.hpp"
#include "Platform/Descriptors/UniqueFd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace ferrowin::AtomicReplacementCleanup {

std::vector<std::uint8_t> read(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting on a pipe without a writer; the regular-file check
    // then refuses it.
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        throw ServiceError("The previous destination proof is unavailable");
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        std::uint64_t(status.st_size) > recordCap)
        throw ServiceError("The previous destination proof is invalid or too large");
    constexpr std::size_t chunk = 65536;
    std::vector<std::uint8_t> bytes;
    for (;;) {
        const std::size_t used = bytes.size();
        bytes.resize(used + chunk);
        const ssize_t got = ::read(fd.get(), bytes.data() + used, chunk);
        if (got < 0 && errno == EINTR) {
            bytes.resize(used);
            continue;
        }
        // Checked again because the file may have grown since fstat.
        if (got < 0 || used + std::uint64_t(got) > recordCap)
            throw ServiceError("The previous destination proof is incomplete or too large");
        bytes.resize(used + std::size_t(got));
        if (got == 0)
            return bytes;
    }
}

} // namespace ferrowin::AtomicReplacementCleanup
