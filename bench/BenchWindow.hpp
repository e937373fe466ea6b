#pragma once
// What the benchmarks that drive a window share: the event loop run until the window gets where
// it is going, and the resident memory of the process tree.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
