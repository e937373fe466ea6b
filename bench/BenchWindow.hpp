#pragma once
// What the benchmarks that drive a window share: a quiet launch, the event loop run until the
// window gets where it is going, and the resident memory of the process tree.

#include "App/AppDelegate.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ferrowin::bench {

// Runs the event loop until the condition holds; fails after `limitSeconds`. The loop sleeps
// until the next event (Qt drops WaitForMoreEvents when processEvents gets a time limit, which
// would spin the main thread on one of the benchmark's two cores); a timer wakes it every
// `wakeMilliseconds` for the time check and for conditions that sample as they wait.
template <class Condition>
void spinUntil(Condition done, const char* what, int wakeMilliseconds = 100,
               int limitSeconds = 120) {
    QElapsedTimer timer;
    timer.start();
    QTimer wake;
    wake.start(wakeMilliseconds);
    while (!done()) {
        if (timer.elapsed() > limitSeconds * 1000LL)
            throw std::runtime_error(std::string("the window did not get ") + what + " in time");
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

// An application that asks nobody anything while it is measured: no alert, no quit, no cache
// scavenging, no update check or notice.
inline std::unique_ptr<AppDelegate> launchQuietApplication(AppContext context) {
    context.startupAlert = [](const std::string& text) { throw std::runtime_error(text); };
    context.quit = [] {};
    context.scavengeListingCache = false;
    context.updateFetch = []() -> Awaitable<ReleaseVersion> {
        throw std::runtime_error("no update check in a benchmark");
        co_return *ReleaseVersion::parse("0.0.0");
    };
    context.updateNoticeAllowed = [] { return false; };
    auto app = std::make_unique<AppDelegate>(std::move(context));
    app->applicationDidFinishLaunching();
    return app;
}

inline std::int64_t statusKilobytes(const std::string& file, std::string_view key) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(key))
            return std::atoll(line.c_str() + key.size());
    return 0;
}

// The resident memory of this process and of every helper it runs now, in KiB.
inline std::int64_t treeResidentKilobytes() {
    std::int64_t total = statusKilobytes("/proc/self/status", "VmRSS:");
    std::error_code ignored;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ignored)) {
        std::ifstream children(task.path() / "children");
        for (std::string pid; children >> pid;)
            total += statusKilobytes("/proc/" + pid + "/status", "VmRSS:");
    }
    return total;
}

} // namespace ferrowin::bench
