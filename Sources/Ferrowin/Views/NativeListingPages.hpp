#pragma once
// The file views' cache of resident row windows of a paged listing. A row is answered from a
// resident window at once, or queued and loaded in a window that starts at it; rows and their
// estimated bytes stay within the limits by dropping the least recently used windows that hold
// no protected row (the rows on screen). Installing the next page source keeps the previous
// one serving its resident rows until the new source's first window has loaded and the owner
// agrees to the switch.
//
// Main thread only: its tasks run on the main executor and await the page source, which works
// on its own strand. Every task carries the generation it started with and drops its result
// once that has changed.

#include "Listing/ListingPageSource.hpp"
#include "Runtime/Alive.hpp"
#include "Runtime/Task.hpp"
#include "Views/PagedSupport.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ferrowin {

class NativeListingPages {
public:
    // Fetches the window that starts at a row; called from tasks on the main executor.
    using Loader = std::function<Awaitable<ListingPageWindow>(std::shared_ptr<ListingPageSource>,
                                                              std::int64_t)>;
    struct Block {
        ListingPageWindow window;
        std::uint64_t stamp = 0;
    };

    static constexpr std::size_t maximumQueued = 32;
    static constexpr std::size_t maximumLoads = 2;
    static constexpr std::int64_t windowRows = 128;
    static constexpr std::int64_t windowCost = 8'388'608;

    // Up to 128 rows starting exactly at the row, within 8 MiB of estimated cost.
    static Loader defaultLoader();

    // What the owner is told.
    struct Hooks {
        // After every window that a page load added.
        std::function<void()> changed;
        // With the error's description when an installation or a page load fails.
        std::function<void(const std::string&)> error;
    };

    // rowLimit at least 256, costLimit at least 8 MiB: anything smaller stops the process.
    NativeListingPages(asio::any_io_executor main, std::int64_t rowLimit, std::int64_t costLimit,
                       Loader loader = defaultLoader(), Hooks hooks = {});
    // Cancels the installation and every page load.
    ~NativeListingPages();
    NativeListingPages(const NativeListingPages&) = delete;
    NativeListingPages& operator=(const NativeListingPages&) = delete;

    // Starts replacing the installed source; returns at once. `seed` is the row whose window
    // loads first (clamped into the rows); `canCommit` is asked right before the switch, once
    // that window has loaded and passed its check; `completion` runs after the switch.
    void install(std::shared_ptr<ListingPageSource> source, std::int64_t seed,
                 std::function<bool()> canCommit, std::function<void()> completion);
    // The resident item, or nothing after queueing the row for loading.
    std::optional<FileItem> item(std::int64_t row);
    // The resident item without loading; a hit makes its window the most recently used.
    std::optional<FileItem> resident(std::int64_t row);
    // Every resident row, window by window in the order they were added (a row in two windows
    // is listed twice); recency is not touched.
    std::vector<std::pair<std::int64_t, FileItem>> cachedRows() const;
    std::int64_t residentRows() const noexcept;
    std::int64_t residentCost() const noexcept;
    // Forgets the listing entirely; the callbacks stay.
    void reset();

    const std::shared_ptr<ListingPageSource>& source() const noexcept { return source_; }
    const std::shared_ptr<ListingPageSource>& preparingSource() const noexcept {
        return preparingSource_;
    }
    bool failed() const noexcept { return failed_; }
    std::int64_t rowLimit() const noexcept { return rowLimit_; }
    std::int64_t costLimit() const noexcept { return costLimit_; }
    const std::vector<Block>& blocks() const noexcept { return blocks_; }
    const std::vector<std::int64_t>& requests() const noexcept { return requests_; }
    // The rows whose loads are in flight, ascending.
    std::vector<std::int64_t> loading() const;

    // Rows whose windows may not be evicted; set by the owner.
    void protectRows(std::set<std::int64_t> rows) { protectedRows_ = std::move(rows); }
    const std::set<std::int64_t>& protectedRows() const noexcept { return protectedRows_; }

private:
    using Weak = std::weak_ptr<NativeListingPages*>;

    void finishInstall(const std::shared_ptr<ListingPageSource>& source, std::int64_t seed,
                       std::optional<ListingPageWindow> window,
                       const std::function<bool()>& canCommit,
                       const std::function<void()>& completion);
    void failInstall(const std::exception_ptr& failure);
    void pump();
    void startLoad(std::int64_t row);
    void finishLoad(std::int64_t row, ListingPageWindow window);
    void failLoad(std::int64_t row, const std::exception_ptr& failure);
    void add(ListingPageWindow window);
    void cancelLoads();

    asio::any_io_executor main_;
    std::int64_t rowLimit_;
    std::int64_t costLimit_;
    Loader loader_;
    Hooks hooks_;
    std::set<std::int64_t> protectedRows_;
    std::vector<Block> blocks_;
    std::uint64_t stamp_ = 0;
    Uuid generation_ = Uuid::random();
    std::vector<std::int64_t> requests_;
    std::map<std::int64_t, Task> active_;
    std::optional<Task> installation_;
    std::shared_ptr<ListingPageSource> source_;
    std::shared_ptr<ListingPageSource> preparingSource_;
    bool failed_ = false;
    Alive alive_;
};

} // namespace ferrowin
