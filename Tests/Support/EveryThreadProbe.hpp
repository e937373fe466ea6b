#pragma once
// Has every helper started from now on check, after each Landlock domain it takes on, that each
// of its threads is refused a read of a file outside its grants, and the creation of one beside
// it, just as the thread that took the domain on is; a thread answered otherwise ends its helper
// (sanitized test tree only).

#include "Launch/ChildEnvironment.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace ferrowin::testing {

class EveryThreadProbe {
public:
    EveryThreadProbe() {
        std::string pattern = std::filesystem::temp_directory_path() / "ferrowin-probe-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        folder_ = pattern;
        std::ofstream(folder_ + "/secret") << "secret";
        ::setenv(ChildEnvironment::confinementProbeVariable, (folder_ + "/secret").c_str(), 1);
    }
    ~EveryThreadProbe() {
        ::unsetenv(ChildEnvironment::confinementProbeVariable);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    EveryThreadProbe(const EveryThreadProbe&) = delete;
    EveryThreadProbe& operator=(const EveryThreadProbe&) = delete;

private:
    std::string folder_;
};

} // namespace ferrowin::testing
