#pragma once
// The facts the menus, the menu validation and the status line read about a window's
// selection, and the cache that keeps the last of them per window. A resident selection is
// folded at once; a paged one is summarized by the listing's page source in a task, after a
// pause that lets a burst of selection changes reach the source once. Main thread only.

#include "Codec/Uuid.hpp"
#include "Model/ViewMode.hpp"
#include "Projections/SelectionSummary.hpp"
#include "Runtime/Alive.hpp"
#include "Runtime/Clock.hpp"
#include "Runtime/Task.hpp"
#include "Views/PagedSupport.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace ferrowin {

class BrowserWindow;

struct SelectionMenuPresentation {
    std::int64_t count = 0;
    // Absent while a paged summary is computed, or when it failed.
    std::optional<SelectionMenuSummary> summary;
    // The summary is present and counts `count` items.
    bool complete = false;
    // The failure of the last paged summary of this very selection state.
    std::optional<std::string> error;

    // The summary's representative when the facts are complete and name exactly one item.
    std::optional<FileItem> singleItem() const {
        if (!complete || count != 1 || !summary || summary->count != 1)
            return std::nullopt;
        return summary->representative;
    }
    std::optional<FileItem> representative() const {
        return summary ? summary->representative : std::nullopt;
    }
};

// One selection state of a window: what it shows, how and what is selected in it.
struct SelectionMenuKey {
    std::optional<Uuid> source;
    std::optional<Uuid> snapshot;
    Uuid generation;
    Uuid gesture;
    ViewMode mode = ViewMode::grid;
    bool expandable = false;
    std::set<std::string> expanded;
    std::int64_t count = 0;
    SelectionSummaryContext context;
    bool operator==(const SelectionMenuKey&) const = default;
};

class SelectionMenuCache {
public:
    static constexpr Clock::Duration pause = std::chrono::milliseconds(100);

    // The owner holds the cache for its whole life.
    SelectionMenuCache(BrowserWindow& owner, asio::any_io_executor main, Clock& clock);
    ~SelectionMenuCache();
    SelectionMenuCache(const SelectionMenuCache&) = delete;
    SelectionMenuCache& operator=(const SelectionMenuCache&) = delete;

    // Holds the summary of `key` from now on: at once for an empty or resident selection,
    // else through the summary task.
    void request(const SelectionMenuKey& key);
    // Stops the task and forgets key, summary and error.
    void cancel();

    const std::optional<SelectionMenuKey>& key() const noexcept { return key_; }
    const std::optional<SelectionMenuSummary>& value() const noexcept { return value_; }
    const std::optional<std::string>& error() const noexcept { return error_; }
    bool computing() const noexcept { return task_.has_value(); }

private:
    void startSummary(const SelectionMenuKey& key);
    void finishSummary(const SelectionMenuKey& key, std::optional<SelectionMenuSummary> summary,
                       std::exception_ptr failure);

    BrowserWindow& owner_;
    asio::any_io_executor main_;
    Clock& clock_;
    std::optional<SelectionMenuKey> key_;
    std::optional<SelectionMenuSummary> value_;
    std::optional<std::string> error_;
    std::optional<Task> task_;
    Alive alive_;
};

} // namespace ferrowin
