#pragma once
// What the application found that no window could show yet: paths handed in that no helper
// could read, and a damaged state database kept aside at start-up. Each is told once, in the
// first window there is. Main executor only.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ferrowin {

class BrowserWindow;

class StartupNotices final {
public:
    // A path handed in that no helper could read, with the helper's failure when it had one.
    void unavailable(std::string path, std::optional<std::string> failure);
    void keptState(std::optional<std::string> file) { keptState_ = std::move(file); }
    // Tells what is pending in the window; nothing without one.
    void tellUnavailablePaths(BrowserWindow* window);
    void tellKeptState(BrowserWindow* window);

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> unavailablePaths_;
    std::optional<std::string> keptState_;
};

} // namespace ferrowin
