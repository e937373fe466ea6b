#pragma once
// Has every helper started from now on check, after each Landlock domain it takes on, that each
// of its threads is refused a read of a file outside its grants, and the creation of one beside
// it, just as the thread that took the domain on is; a thread answered otherwise ends its helper
// (sanitized test tree only).

#include "TemporaryFolder.hpp"

#include "Launch/ChildEnvironment.hpp"

#include <stdlib.h>

namespace ferrowin::testing {

class EveryThreadProbe {
public:
    EveryThreadProbe() {
        const auto secret = folder_.write("secret", "secret");
        ::setenv(ChildEnvironment::confinementProbeVariable, secret.c_str(), 1);
    }
    ~EveryThreadProbe() { ::unsetenv(ChildEnvironment::confinementProbeVariable); }
    EveryThreadProbe(const EveryThreadProbe&) = delete;
    EveryThreadProbe& operator=(const EveryThreadProbe&) = delete;

private:
    TemporaryFolder folder_;
};

} // namespace ferrowin::testing
