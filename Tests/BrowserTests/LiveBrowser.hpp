#pragma once
// The live application as the browser tests start it: a fixture of one-byte files, and the
// queue's jobs in the harness's fake workers unless a test asks for the real helpers.
#include "LiveApplication.hpp"

#include <functional>
#include <string>
#include <vector>

namespace ferrowin::testing {

struct LiveBrowser : LiveApplication {
    explicit LiveBrowser(const std::vector<std::string>& files = {"a.txt", "b.txt", "sub/"},
                         bool backgroundThreads = false, bool queueOnClient = false)
        : LiveBrowser([&files](TemporaryFolder& folder) { makeFixtureFiles(folder, files, "1"); },
                      backgroundThreads, queueOnClient) {}
    // A folder that takes long to list may take up to `loadSeconds`.
    explicit LiveBrowser(const std::function<void(TemporaryFolder&)>& fill,
                         bool backgroundThreads = false, bool queueOnClient = false,
                         int loadSeconds = 30)
        : LiveApplication(fill, {.backgroundThreads = backgroundThreads,
                                 .queueOnClient = queueOnClient,
                                 .loadSeconds = loadSeconds,
                                 .waitSeconds = 30}) {}
};

} // namespace ferrowin::testing
