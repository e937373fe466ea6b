#pragma once
// The benchmark's own signed bundle, FERROWIN_BENCH_BUNDLE, made by ferrowin_bench_with_bundle.
// The run tree's own bundle lets no test program start its helpers, so each helper benchmark has
// a bundle of its own, signed by the same build step with a key of its own, whose proofs name the
// benchmark as the one allowed parent. The helper binaries are the run tree's.

#include "Launch/WorkerLaunchPolicy.hpp"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace ferrowin::bench {

inline const std::string bundle = FERROWIN_BENCH_BUNDLE;
inline const std::string workerExecutable = bundle + "/Contents/Helpers/FerrowinWorker";

// The launch policy of every helper of the bundle, from its worker identity list.
inline WorkerLaunchPolicy bundlePolicy() {
    std::ifstream in(bundle + "/Contents/" + WorkerLaunchPolicy::identityListResource,
                     std::ios::binary);
    const std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
    const auto policy = WorkerLaunchPolicy::decodePropertyList(bytes);
    return WorkerLaunchPolicy::make(policy.hashes, policy.thumbnailHashes, policy.archiveHashes,
                                    policy.archiveRunnerHashes);
}

} // namespace ferrowin::bench
