#pragma once
// The tabs closed in any window of the application, the latest last: Reopen Closed Tab takes
// them back one at a time, latest first. Only the last `limit` are kept. Main thread only.

#include "Session/TabState.hpp"

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace ferrowin {

class ClosedTabs final {
public:
    static constexpr std::size_t limit = 20;

    void remember(TabState tab) {
        tabs_.push_back(std::move(tab));
        if (tabs_.size() > limit)
            tabs_.erase(tabs_.begin(), tabs_.end() - std::ptrdiff_t(limit));
    }
    // The latest closed tab, no longer kept; none when there is none.
    std::optional<TabState> takeLatest() {
        if (tabs_.empty())
            return std::nullopt;
        TabState tab = std::move(tabs_.back());
        tabs_.pop_back();
        return tab;
    }
    bool empty() const noexcept { return tabs_.empty(); }
    const std::vector<TabState>& tabs() const noexcept { return tabs_; }

private:
    std::vector<TabState> tabs_;
};

} // namespace ferrowin
