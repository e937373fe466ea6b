#pragma once
// The benchmark's own signed bundle, FERROWIN_BENCH_BUNDLE, made by ferrowin_bench_with_bundle.
// The run tree's own bundle lets no test program start its helpers, so each helper benchmark has
// a bundle of its own, signed by the same build step with a key of its own, whose proofs name the
// benchmark as the one allowed parent. The helper binaries are the run tree's.

#include "Launch/WorkerLaunchPolicy.hpp"
#include "Platform/CodeIdentity/CodeIdentity.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace ferrowin::bench {

inline const std::string bundle = FERROWIN_BENCH_BUNDLE;
inline const std::string workerExecutable = bundle + "/Contents/Helpers/FerrowinWorker";

// Waits until no helper of the bundle has changed for the time after which a process remembers
// its hash: a benchmark run right after the build that signed them would otherwise time the
// first seconds of launches hashing each helper again, which no launch after those does.
inline void waitForSettledHelpers() {
    time_t last = 0;
    for (const auto& entry : std::filesystem::directory_iterator(bundle + "/Contents/Helpers")) {
        struct stat status {};
        if (stat(entry.path().c_str(), &status) == 0)
            last = std::max({last, status.st_mtim.tv_sec, status.st_ctim.tv_sec});
    }
    // One second more: the times are compared in whole seconds.
    std::this_thread::sleep_until(
        std::chrono::system_clock::from_time_t(last + platform::hashSettledSeconds + 1));
}

// The launch policy of every helper of the bundle, from its worker identity list, once the
// helpers have settled.
inline WorkerLaunchPolicy bundlePolicy() {
    waitForSettledHelpers();
    std::ifstream in(bundle + "/Contents/" + WorkerLaunchPolicy::identityListResource,
                     std::ios::binary);
    const std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
    const auto policy = WorkerLaunchPolicy::decodePropertyList(bytes);
    return WorkerLaunchPolicy::make(policy.hashes, policy.thumbnailHashes, policy.archiveHashes,
                                    policy.archiveRunnerHashes);
}

} // namespace ferrowin::bench
