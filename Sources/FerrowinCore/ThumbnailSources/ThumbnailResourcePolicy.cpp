#include "ThumbnailSources/ThumbnailResourcePolicy.hpp"

#include "Model/ServiceError.hpp"
#include "Platform/Sandbox/Sandbox.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace ferrowin::ThumbnailResourcePolicy {
namespace {

[[noreturn]] void fail() {
    throw ServiceError("Cannot configure thumbnail resource limits: " +
                       std::string(std::strerror(errno)));
}

// Sets the limit to the smaller of its hard limit and the given values.
void lower(int resource, rlim_t soft, rlim_t hard) {
    rlimit current{};
    if (::getrlimit(resource, &current) != 0)
        fail();
    const rlimit wanted{std::min(current.rlim_max, soft), std::min(current.rlim_max, hard)};
    if (::setrlimit(resource, &wanted) != 0)
        fail();
}

} // namespace

void limitAddressSpace() {
    try {
        platform::limitAddressSpace(maximumAddressSpaceBytes);
    } catch (const std::system_error& error) {
        errno = error.code().value();
        fail();
    }
}

void apply() {
    lower(RLIMIT_CPU, maximumCPUSeconds, maximumCPUSeconds + 1);
    lower(RLIMIT_CORE, 0, 0);
    lower(RLIMIT_FSIZE, 0x4000000, 0x4000000);
    lower(RLIMIT_NOFILE, 256, 256);
    // No process limit: Linux counts threads against it, so 0 would refuse the helper's own
    // threads for every user but root. The seccomp filter refuses new processes instead.
}

std::uint64_t footprintBudget(const std::map<std::string, std::string>&) {
    return maximumFootprintBytes;
}

} // namespace ferrowin::ThumbnailResourcePolicy
