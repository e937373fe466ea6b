/*
 * Answers rows of a paged listing from a bounded set of loaded windows and fetches missing ones in
 * coroutine tasks. item() queues a miss, pump() turns queued rows into running loads, and
 * finishLoad() stores the window, tells the owner and pumps again. install() loads one window of a
 * new source and finishInstall() makes the switch; until then no page loads start. A task checks
 * the alive token, its cancellation and generation_, which install() and reset() renew, before it
 * touches the object.
 */
#include "Views/NativeListingPages.hpp"

#include <algorithm>
#include <cstdlib>

namespace ferrowin {
namespace {

// The range excludes its end: a window over 128 to 256 holds row 255 but not row 256.
bool nativePagesHoldsRow(const ListingPageWindow& window, std::int64_t row) {
    const auto [first, end] = window.range();
    return row >= first && row < end;
}

bool nativePagesHoldsProtected(const ListingPageWindow& window,
                               const std::set<std::int64_t>& protectedRows) {
    const auto [first, end] = window.range();
    // lower_bound finds the smallest protected row not before the window, so one comparison with
    // the end settles it. With rows 5 and 300 protected, the window 128 to 256 finds 300 and
    // answers no.
    const auto found = protectedRows.lower_bound(first);
    return found != protectedRows.end() && *found < end;
}

} // namespace

NativeListingPages::Loader NativeListingPages::defaultLoader() {
    return [](std::shared_ptr<ListingPageSource> source,
              std::int64_t row) -> Awaitable<ListingPageWindow> {
        co_return co_await source->window(row, windowRows, windowCost);
    };
}

NativeListingPages::NativeListingPages(asio::any_io_executor main, std::int64_t rowLimit,
                                       std::int64_t costLimit, Loader loader, Hooks hooks)
    : main_(std::move(main)), rowLimit_(rowLimit), costLimit_(costLimit),
      loader_(std::move(loader)), hooks_(std::move(hooks)) {
    // Smaller limits could not hold the rows of one screen: a programming error.
    if (rowLimit_ < 256 || costLimit_ < 8'388'608 || !loader_)
        std::abort();
}

NativeListingPages::~NativeListingPages() = default;

void NativeListingPages::install(std::shared_ptr<ListingPageSource> source, std::int64_t seed,
                                 std::function<bool()> canCommit,
                                 std::function<void()> completion) {
    // Renewing the generation voids the result of every earlier task, even one that has finished
    // loading and only waits to resume.
    generation_ = Uuid::random();
    installation_.reset();
    cancelLoads();
    requests_.clear();
    preparingSource_ = source;
    // A failure would keep item() from queueing and pump() from loading, so the new listing must
    // not inherit it.
    failed_ = false;

    installation_ = Task::start(
        main_,
        [owner = this, alive = alive_.token(), generation = generation_, source = std::move(source),
         seed, loader = loader_, canCommit = std::move(canCommit),
         completion = std::move(completion)]() -> Awaitable<void> {
            co_await continueLater();
            const auto count = source->count();
            // Limits the seed to the existing rows: with 50 rows, 80 becomes 49 and -3 becomes 0.
            // An empty source also gives 0, but then no window is loaded.
            const auto clamped =
                std::min(std::max<std::int64_t>(count - 1, 0), std::max<std::int64_t>(seed, 0));
            std::optional<ListingPageWindow> window;
            std::exception_ptr failure;
            // C++ allows no co_await inside a catch handler, so the exception is kept and dealt
            // with after the cancellation check.
            try {
                if (count > 0) {
                    auto loaded = co_await loader(source, clamped);
                    window = std::move(loaded);
                }
            } catch (...) {
                failure = std::current_exception();
            }
            const bool cancelled = co_await cancellationRequested();
            // owner may dangle by now, so it is used only once the token shows that the object
            // still exists.
            auto* self = (alive.expired() ? nullptr : owner);
            if (!self || cancelled || self->generation_ != generation)
                co_return;
            if (failure)
                self->failInstall(failure);
            else
                self->finishInstall(source, clamped, std::move(window), canCommit, completion);
        });
}

void NativeListingPages::finishInstall(const std::shared_ptr<ListingPageSource>& source,
                                       std::int64_t seed, std::optional<ListingPageWindow> window,
                                       const std::function<bool()>& canCommit,
                                       const std::function<void()>& completion) {
    try {
        if (window) {
            const auto [first, end] = window->range();
            // These checks come before the old windows are cleared. A window that passes them
            // starts at the seed, has rows and fits both limits alone, so add() has nothing to
            // evict for it.
            if (first != seed || end > source->count() || window->rows.empty() ||
                static_cast<std::int64_t>(window->rows.size()) > rowLimit_ ||
                window->estimatedCost > costLimit_)
                throw ServiceError("Invalid listing display window.");
        }
        // Noted before the owner's callback, which can renew generation_ by calling install() or
        // reset().
        const auto generation = generation_;
        if (canCommit && !canCommit()) {
            // The owner may have installed or reset meanwhile; that one is its own.
            if (generation_ == generation) {
                // After a refusal the previous source stays in service and `completion` is not
                // called. Dropping the prepared source lets item() and pump() load pages again.
                preparingSource_.reset();
                installation_.reset();
            }
            return;
        }
        if (generation_ != generation)
            return;
        // Windows and protected rows are numbered by the old source and mean nothing in the new
        // one, so the owner has to call protectRows() again after the switch.
        blocks_.clear();
        source_ = source;
        preparingSource_.reset();
        protectedRows_.clear();
        if (window)
            add(std::move(*window));
        installation_.reset();
    } catch (...) {
        failInstall(std::current_exception());
        return;
    }
    // Runs outside the try block, so an exception from the owner's callback is not reported as a
    // failed installation, and with the new state complete, so the callback sees the new source.
    if (completion)
        completion();
}

void NativeListingPages::failInstall(const std::exception_ptr& failure) {
    preparingSource_.reset();
    installation_.reset();
    // If an older source is still installed it goes on loading pages. Only with no source at all
    // does the failure stop paging, until the next install() or reset().
    failed_ = !source_;
    if (hooks_.error)
        hooks_.error(pagedFailureText(failure));
}

std::optional<FileItem> NativeListingPages::item(std::int64_t row) {
    if (!source_ || row < 0 || row >= source_->count())
        return std::nullopt;
    if (auto hit = resident(row))
        return hit;
    // A row waits in the queue at most once and not while its load runs. Once 32 rows wait, a
    // further one is not remembered, so the caller has to ask for it again later.
    if (!failed_ && !preparingSource_ && requests_.size() < maximumQueued &&
        !active_.contains(row) &&
        std::find(requests_.begin(), requests_.end(), row) == requests_.end()) {
        requests_.push_back(row);
        pump();
    }
    return std::nullopt;
}

std::optional<FileItem> NativeListingPages::resident(std::int64_t row) {
    // Windows may overlap; the one added first answers, and only its stamp is renewed.
    for (auto& block : blocks_) {
        if (!nativePagesHoldsRow(block.window, row))
            continue;
        block.stamp = ++stamp_;
        // The index counts from the window's start: row 130 in a window starting at 128 is element
        // 2.
        return block.window.rows[static_cast<std::size_t>(row - block.window.start)];
    }
    return std::nullopt;
}

std::vector<std::pair<std::int64_t, FileItem>> NativeListingPages::cachedRows() const {
    std::vector<std::pair<std::int64_t, FileItem>> rows;
    rows.reserve(static_cast<std::size_t>(residentRows()));
    for (const auto& block : blocks_)
        for (std::size_t i = 0; i < block.window.rows.size(); ++i)
            rows.emplace_back(block.window.start + static_cast<std::int64_t>(i),
                              block.window.rows[i]);
    return rows;
}

std::int64_t NativeListingPages::residentRows() const noexcept {
    // A row held by two windows counts twice, and add() measures the limit against this same sum.
    std::int64_t rows = 0;
    for (const auto& block : blocks_)
        rows += static_cast<std::int64_t>(block.window.rows.size());
    return rows;
}

std::int64_t NativeListingPages::residentCost() const noexcept {
    std::int64_t cost = 0;
    for (const auto& block : blocks_)
        cost += block.window.estimatedCost;
    return cost;
}

std::vector<std::int64_t> NativeListingPages::loading() const {
    std::vector<std::int64_t> rows;
    for (const auto& [row, task] : active_)
        rows.push_back(row);
    return rows;
}

void NativeListingPages::reset() {
    // Unlike install(), this drops the source and its windows at once, so item() returns nothing
    // until another installation has finished.
    generation_ = Uuid::random();
    installation_.reset();
    cancelLoads();
    requests_.clear();
    blocks_.clear();
    source_.reset();
    preparingSource_.reset();
    protectedRows_.clear();
    failed_ = false;
}

void NativeListingPages::cancelLoads() {
    // Destroying a Task cancels it. A load whose result is already on its way finds its row gone
    // from active_ and stops there.
    active_.clear();
}

void NativeListingPages::pump() {
    if (!source_ || failed_ || preparingSource_)
        return;
    while (active_.size() < maximumLoads && !requests_.empty()) {
        const auto row = requests_.front();
        requests_.erase(requests_.begin());
        // An earlier window may have brought the row in since it was queued: with 10 and 11
        // loading and 12 waiting, the window from row 10 can cover 12 as well.
        if (resident(row))
            continue;
        startLoad(row);
    }
}

void NativeListingPages::startLoad(std::int64_t row) {
    // The task holds its own reference to the source, which therefore outlives an install() or
    // reset() made during the load.
    active_.emplace(row,
                    Task::start(main_,
                                [owner = this, alive = alive_.token(), generation = generation_,
                                 loader = loader_, source = source_, row]() -> Awaitable<void> {
                                    co_await continueLater();
                                    std::optional<ListingPageWindow> window;
                                    std::exception_ptr failure;
                                    try {
                                        auto loaded = co_await loader(source, row);
                                        window = std::move(loaded);
                                    } catch (...) {
                                        failure = std::current_exception();
                                    }
                                    const bool cancelled = co_await cancellationRequested();
                                    auto* self = (alive.expired() ? nullptr : owner);
                                    // A load no longer in flight was cancelled, even when the
                                    // request came too late.
                                    if (!self || cancelled || self->generation_ != generation ||
                                        !self->active_.contains(row))
                                        co_return;
                                    if (failure)
                                        self->failLoad(row, failure);
                                    else
                                        self->finishLoad(row, std::move(*window));
                                }));
}

void NativeListingPages::finishLoad(std::int64_t row, ListingPageWindow window) {
    // Frees the load's slot, so that the pump() below can start the next queued row.
    active_.erase(row);
    try {
        add(std::move(window));
    } catch (...) {
        failLoad(row, std::current_exception());
        return;
    }
    // The owner may install or reset from within `changed`; the queue then belongs to another
    // generation and is not pumped from here.
    const auto generation = generation_;
    if (hooks_.changed)
        hooks_.changed();
    if (generation_ == generation)
        pump();
}

void NativeListingPages::failLoad(std::int64_t row, const std::exception_ptr& failure) {
    // One failed page stops all paging: the queue is emptied and the other load cancelled.
    // Resident rows are still answered, and install() or reset() lifts the stop.
    active_.erase(row);
    failed_ = true;
    requests_.clear();
    cancelLoads();
    if (hooks_.error)
        hooks_.error(pagedFailureText(failure));
}

void NativeListingPages::add(ListingPageWindow window) {
    const auto rows = static_cast<std::int64_t>(window.rows.size());
    // A window without rows is accepted only for an empty listing; otherwise the row asked for
    // would still be missing after its load.
    if (rows == 0 && !(source_ && source_->count() == 0))
        throw ServiceError("Listing page ended before the result count.");
    // Tested alone first, since no eviction could make room for a window that exceeds a limit by
    // itself.
    if (rows > rowLimit_ || window.estimatedCost > costLimit_)
        throw ServiceError("Folder details exceed the display budget.");
    // With a limit of 256 rows and two windows of 128 resident, a third would make 384, so the
    // window with the lowest stamp and no protected row goes and 256 remain. Cost is measured the
    // same way, and the loop runs until both fit.
    while (residentRows() + rows > rowLimit_ ||
           residentCost() + window.estimatedCost > costLimit_) {
        auto oldest = blocks_.end();
        for (auto it = blocks_.begin(); it != blocks_.end(); ++it)
            if (!nativePagesHoldsProtected(it->window, protectedRows_) &&
                (oldest == blocks_.end() || it->stamp < oldest->stamp))
                oldest = it;
        // Each window left holds a protected row. Those evicted earlier in this loop stay gone,
        // and during a page load the exception ends in failLoad().
        if (oldest == blocks_.end())
            throw ServiceError("Visible folder details exceed the display budget.");
        blocks_.erase(oldest);
    }
    // The new window takes the highest stamp, which puts it last in line for eviction.
    blocks_.push_back({std::move(window), ++stamp_});
}

} // namespace ferrowin
