/*
 * Decides which thumbnail and icon requests run, in what order, and who hears of the result.
 * request and prefetch fill pending_, pump moves entries into the limited slots of tasks_, and
 * each Launch reports back through deliver and finishLaunch, which pumps again. When nothing is
 * pending and only visible work runs, pump can start a Scan for one background candidate.
 * Coroutines hold the controller weakly and drop their lock before waiting; afterwards they lock
 * again, and a changed generation or id marks them as stale. Two ledgers remember attempts and
 * failures.
 */
#include "Thumbnails/ThumbnailController.hpp"

#include "Model/FailureText.hpp"
#include "Model/Preferences.hpp"
#include "Thumbnails/ThumbnailAttemptLedger.hpp"

#include <algorithm>

namespace ferrowin {
namespace {

// Reads the cancellation state without throwing, for coroutines that have switched throwing off
// and must still run their last steps.
Awaitable<bool> cancelledNow() {
    auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

// Posting to the coroutine's own executor puts the rest of it behind handlers already queued
// there, so a long scan does not hold them up.
Awaitable<void> yieldToMain() {
    co_await asio::post(co_await asio::this_coro::executor, use_awaitable);
}

std::string describe(const std::exception_ptr& error) {
    return failureText(error, "Unknown error");
}

} // namespace

// One launched request: the helper's frames delivered as they come, the helper stopped, the
// attempt recorded, the slot freed.
struct ThumbnailController::Launch {
    std::weak_ptr<ThumbnailController> owner;
    std::shared_ptr<ThumbnailWorkers> workers;
    Pending entry;
    std::string key;
    Uuid generation;
    Uuid id;
    // The controller's serial at launch; the ledgers use it to keep a late finisher from
    // overwriting a newer attempt.
    std::uint64_t number;

    Awaitable<void> operator()() {
        // Every wait below is checked explicitly, so a cancelled task still reaches its end.
        co_await asio::this_coro::throw_if_cancelled(false);
        if (owner.expired())
            co_return;
        WorkerRequest request = WorkerRequest::make(
            entry.thumbnail ? Service::thumbnail : Service::icon, entry.item->path);
        // The same id stands in the tasks_ entry and goes to workers->cancel below, so all three
        // speak of one request.
        request.id = id;
        if (entry.thumbnail)
            request.expectedThumbnailVersion = entry.item->thumbnailVersion;
        if (entry.priority == Priority::background)
            request.lowPriority = true;
        // What failed in this version is not tried again; the background scan has already
        // asked the attempt ledger, which holds every failure too.
        if (entry.thumbnail && entry.priority != Priority::background && co_await endsEarly()) {
            // finishLaunch is needed on this path too: without it the entry would stay in tasks_
            // and hold its slot.
            if (auto self = owner.lock())
                self->finishLaunch(key, id, generation);
            co_return;
        }
        // Set once a frame was decoded and handed out. An error from the stream is swallowed
        // below, so a request that throws before that ends up as not delivered, like one that ends
        // without a usable frame.
        bool delivered = false;
        try {
            auto stream = co_await workers->start(request);
            while (!co_await cancelledNow()) {
                auto event = co_await stream.next();
                if (!event)
                    break;
                // Asked again after the wait, so a frame that arrives together with a cancellation
                // is not delivered.
                if (co_await cancelledNow())
                    break;
                if (!event->data)
                    continue;
                if (auto self = owner.lock())
                    delivered |= self->deliver(*event->data, entry.item, key, id, generation);
            }
        } catch (...) {
        }
        try {
            co_await workers->cancel(id);
        } catch (...) {
        }
        const bool stopped = co_await cancelledNow();
        auto self = owner.lock();
        if (!self || !self->current(key, id, generation))
            co_return;
        // Only a thumbnail that ran to its end counts as attempted; one cancelled to make room
        // leaves no row, so a later scan can pick it again.
        if (entry.thumbnail && !self->tasks_.at(key).cancelled && !stopped) {
            self.reset();
            if (!co_await store(&ThumbnailController::attemptLedger_))
                co_return;
            // The attempt is stored either way, the failure only if no frame got through. The flag
            // is raised before the second wait, so a launch that starts meanwhile already asks the
            // failure ledger.
            if (!delivered) {
                auto failed = owner.lock();
                if (!failed || !failed->current(key, id, generation))
                    co_return;
                failed->failuresRecorded_ = true;
                failed.reset();
                if (!co_await store(&ThumbnailController::failureLedger_))
                    co_return;
            }
            self = owner.lock();
            if (!self)
                co_return;
        }
        self->finishLaunch(key, id, generation);
    }

    // Whether the launch ends before its request: this version of the file failed before, or
    // the task was cancelled meanwhile. Only a recorded failure opens the failure ledger; a
    // failing ledger is reported and lets the request run.
    Awaitable<bool> endsEarly() {
        auto self = owner.lock();
        if (!self || !self->failuresRecorded_)
            co_return false;
        auto ledger = self->failureLedger_;
        self.reset();
        std::exception_ptr failure;
        bool failed = false;
        try {
            failed = co_await ledger->contains(entry.item->path,
                                               ThumbnailCache::requestVersion(entry.item));
        } catch (...) {
            failure = std::current_exception();
        }
        const bool cancelledMeanwhile = co_await cancelledNow();
        self = owner.lock();
        if (self && failure && !cancelledMeanwhile)
            self->failAttemptStorage(describe(failure), generation);
        // A cancellation also answers true, so operator() goes straight to finishLaunch instead of
        // starting a request that is no longer wanted.
        co_return failed || cancelledMeanwhile;
    }

    // Records this launch in one of the controller's ledgers; false once the controller is gone.
    Awaitable<bool> store(std::shared_ptr<ThumbnailAttemptLedger> ThumbnailController::*which) {
        // The ledger is read through the member pointer without a wait after operator() found the
        // launch current, so a reset by cancel during an earlier wait cannot lead this launch to
        // the new ledger.
        auto self = owner.lock();
        if (!self)
            co_return false;
        auto ledger = (*self).*which;
        self.reset();
        std::exception_ptr failure;
        try {
            co_await ledger->record(entry.item->path, ThumbnailCache::requestVersion(entry.item),
                                    number);
        } catch (...) {
            failure = std::current_exception();
        }
        const bool cancelledMeanwhile = co_await cancelledNow();
        self = owner.lock();
        if (!self)
            co_return false;
        if (failure && !cancelledMeanwhile)
            self->failAttemptStorage(describe(failure), generation);
        // A failed write is reported but still answers true: the launch must go on to free its
        // slot.
        co_return true;
    }
};

// The idle scan: walks the background source until it launches one candidate not attempted yet.
struct ThumbnailController::Scan {
    std::weak_ptr<ThumbnailController> owner;
    Uuid generation;
    Uuid scanID;

    // Both must match: the generation changes with cancel, the scan id with every stopScan, so a
    // scan that was stopped ends at its next check even if a new one has started.
    Awaitable<bool> stillWanted() {
        if (co_await cancelledNow())
            co_return false;
        auto self = owner.lock();
        co_return self && self->generation_ == generation && self->scanID_ == scanID;
    }

    Awaitable<void> operator()() {
        co_await asio::this_coro::throw_if_cancelled(false);
        co_await run();
        // A later scan may have taken over the members, so they are cleared only while they still
        // carry this scan's id.
        if (auto self = owner.lock(); self && self->scanID_ == scanID) {
            self->scanID_.reset();
            self->scanTask_ = Task();
        }
    }

    Awaitable<void> run() {
        for (;;) {
            if (!co_await stillWanted())
                co_return;
            auto self = owner.lock();
            if (!self->backgroundSource_)
                co_return;
            const ScanResult answer = self->backgroundSource_();
            if (answer.kind == ScanResult::Kind::done)
                co_return;
            // Nothing right now: the source is asked again after the main executor's other work.
            if (answer.kind == ScanResult::Kind::more) {
                self.reset();
                co_await yieldToMain();
                continue;
            }
            if (!answer.item)
                co_return;
            const FileItem candidate = *answer.item;
            const std::string version = ThumbnailCache::requestVersion(candidate);
            auto ledger = self->attemptLedger_;
            self.reset();
            bool attempted = false;
            if (!co_await ask(ledger, candidate->path, version, attempted))
                co_return;
            if (!co_await stillWanted())
                co_return;
            self = owner.lock();
            const std::string key = ThumbnailCache::key(candidate, true);
            // The image is there already, so the candidate is marked as attempted without a
            // request. The current serial is used, not a new one, so a launch that follows still
            // ranks higher.
            if (!attempted && self->cache_->images().contains(key)) {
                const std::uint64_t serial = self->serial_;
                self.reset();
                if (!co_await store(ledger, candidate->path, version, serial))
                    co_return;
                continue;
            }
            if (attempted || self->isThumbnailScheduled(candidate)) {
                self.reset();
                co_await yieldToMain();
                continue;
            }
            // Ends here with one candidate; when that launch finishes, finishLaunch pumps and a
            // new scan can look for the next.
            self->launch(Pending{candidate, true, Priority::background});
            co_return;
        }
    }

    // The ledger's answer; false after a failure, which is reported.
    Awaitable<bool> ask(std::shared_ptr<ThumbnailAttemptLedger> ledger, std::string path,
                        std::string version, bool& attempted) {
        std::exception_ptr failure;
        try {
            attempted = co_await ledger->contains(std::move(path), std::move(version));
        } catch (...) {
            failure = std::current_exception();
        }
        co_return co_await reported(failure);
    }
    Awaitable<bool> store(std::shared_ptr<ThumbnailAttemptLedger> ledger, std::string path,
                          std::string version, std::uint64_t serial) {
        std::exception_ptr failure;
        try {
            co_await ledger->record(std::move(path), std::move(version), serial);
        } catch (...) {
            failure = std::current_exception();
        }
        co_return co_await reported(failure);
    }
    // Answers whether to go on. A failure seen by a cancelled scan is not reported, as it may only
    // be the cancellation itself.
    Awaitable<bool> reported(const std::exception_ptr& failure) {
        if (!failure)
            co_return true;
        const bool stopped = co_await cancelledNow();
        if (auto self = owner.lock(); self && !stopped)
            self->failAttemptStorage(describe(failure), generation);
        co_return false;
    }
};

std::shared_ptr<ThumbnailController>
ThumbnailController::make(asio::any_io_executor main, std::shared_ptr<ThumbnailWorkers> workers,
                          std::shared_ptr<ThumbnailCache> cache,
                          asio::any_io_executor ledgerExecutor,
                          std::optional<std::string> attemptDirectory) {
    return std::shared_ptr<ThumbnailController>(
        new ThumbnailController(std::move(main), std::move(workers), std::move(cache),
                                std::move(ledgerExecutor), std::move(attemptDirectory)));
}

ThumbnailController::ThumbnailController(asio::any_io_executor main,
                                         std::shared_ptr<ThumbnailWorkers> workers,
                                         std::shared_ptr<ThumbnailCache> cache,
                                         asio::any_io_executor ledgerExecutor,
                                         std::optional<std::string> attemptDirectory)
    : main_(std::move(main)), workers_(std::move(workers)), cache_(std::move(cache)),
      ledgerExecutor_(std::move(ledgerExecutor)), attemptDirectory_(std::move(attemptDirectory)),
      attemptLedger_(ThumbnailAttemptLedger::make(ledgerExecutor_, attemptDirectory_)),
      failureLedger_(ThumbnailAttemptLedger::make(ledgerExecutor_, attemptDirectory_)) {}

void ThumbnailController::requestThumbnail(const FileItem& item, const Preferences& preferences,
                                           bool enabled, std::optional<Uuid> token,
                                           Completion completion) {
    if (!enabled)
        return request(item, false, token, std::move(completion));
    // Tried before the preferences see the item, whose details are still incomplete; the cache
    // judges them with the details stored beside the image.
    if (auto image = cache_->pendingDetailsThumbnail(item, preferences))
        return completion(image);
    request(item, preferences.allowsThumbnail(item), token, std::move(completion));
}

// A cached image is handed over before this returns; otherwise the wish joins callbacks_ and
// either raises a running or pending entry to visible or becomes a new entry.
void ThumbnailController::request(const FileItem& item, bool thumbnail, std::optional<Uuid> token,
                                  Completion completion) {
    const std::string key = ThumbnailCache::key(item, thumbnail);
    if (auto image = cache_->images().find(key))
        return completion(*image);
    auto& waiting = callbacks_[key];
    // A request replaces the earlier wish for its item; a shared icon serves every cell of its
    // kind.
    if (!ThumbnailCache::isSharedIcon(key))
        waiting.clear();
    waiting.push_back(Callback{token, std::move(completion)});
    stopScan();
    // A cancelled task is not revived, so its key falls through to pending_ and is started again
    // once finishLaunch has removed the old entry.
    if (const auto active = tasks_.find(key); active != tasks_.end() && !active->second.cancelled) {
        active->second.priority = Priority::visible;
        return;
    }
    if (const auto waiting = pendingEntry(key); waiting != pending_.end()) {
        waiting->priority = Priority::visible;
        return pump();
    }
    // At the limit the first entry that is not visible goes, or the oldest if all are visible. Its
    // callbacks go with it, so those callers hear nothing unless they ask again.
    if (pending_.size() >= pendingLimit) {
        auto removed = std::find_if(pending_.begin(), pending_.end(), [](const Pending& entry) {
            return entry.priority != Priority::visible;
        });
        if (removed == pending_.end())
            removed = pending_.begin();
        callbacks_.erase(ThumbnailCache::key(removed->item, removed->thumbnail));
        pending_.erase(removed);
        invalidateBackground();
    }
    pending_.push_back(Pending{item, thumbnail, Priority::visible});
    pump();
}

std::vector<ThumbnailController::Pending>::iterator
ThumbnailController::pendingEntry(const std::string& key) {
    return std::find_if(pending_.begin(), pending_.end(), [&](const Pending& entry) {
        return ThumbnailCache::key(entry.item, entry.thumbnail) == key;
    });
}

bool ThumbnailController::hasPending(Priority priority) const {
    return std::any_of(pending_.begin(), pending_.end(),
                       [&](const Pending& entry) { return entry.priority == priority; });
}

// First makes room, then fills slots, then may start a scan. Cancelling frees no slot at once: the
// cancelled entry counts in tasks_ until its launch calls finishLaunch, which pumps again.
void ThumbnailController::pump() {
    // Room for visible work: the least important speculative request gives way.
    if (tasks_.size() >= requestSlots && hasPending(Priority::visible)) {
        const std::string* victim = nullptr;
        // Starting at visible and asking for a greater value finds the last-ranked task: with a
        // nearby and a background one running, the background one is chosen.
        Priority worst = Priority::visible;
        for (const auto& [key, active] : tasks_)
            if (active.priority != Priority::visible && !active.cancelled &&
                active.priority > worst) {
                victim = &key;
                worst = active.priority;
            }
        // Copied, because the call may run backgroundInvalidated_, which is outside code and could
        // change tasks_ while the key is in use.
        if (victim)
            cancelSpeculative(std::string(*victim));
    }
    // Room for nearby work: a background request gives way, however many run.
    if (hasPending(Priority::nearby))
        for (const auto& [key, active] : tasks_)
            if (active.priority == Priority::background && !active.cancelled) {
                cancelSpeculative(std::string(key));
                break;
            }
    while (tasks_.size() < requestSlots && !pending_.empty()) {
        // A key still held by a cancelled task is passed over, so the new launch does not
        // overwrite the entry of the old one.
        const auto startable = [&](Priority priority) {
            return std::find_if(pending_.begin(), pending_.end(), [&](const Pending& entry) {
                return entry.priority == priority &&
                       !tasks_.contains(ThumbnailCache::key(entry.item, entry.thumbnail));
            });
        };
        auto next = startable(Priority::visible);
        if (next == pending_.end()) {
            // Nearby work starts only while no speculative task is left, and a cancelled one
            // counts until it ends. With two free slots and three nearby entries, one is launched
            // and the next round stops here.
            const bool speculativeRunning =
                std::any_of(tasks_.begin(), tasks_.end(), [](const auto& entry) {
                    return entry.second.priority != Priority::visible;
                });
            if (speculativeRunning)
                break;
            next = startable(Priority::nearby);
            if (next == pending_.end())
                break;
        }
        Pending entry = std::move(*next);
        pending_.erase(next);
        launch(std::move(entry));
    }
    const bool onlyVisible = std::all_of(tasks_.begin(), tasks_.end(), [](const auto& entry) {
        return entry.second.priority == Priority::visible;
    });
    if (tasks_.size() < requestSlots && pending_.empty() && onlyVisible && backgroundSource_ &&
        !scanID_ && !backgroundStorageFailure_) {
        scanID_ = Uuid::random();
        scanTask_ = Task::start(main_, Scan{weak_from_this(), generation_, *scanID_});
    }
}

void ThumbnailController::cancelSpeculative(const std::string& key) {
    const auto active = tasks_.find(key);
    if (active == tasks_.end() || active->second.priority == Priority::visible ||
        active->second.cancelled)
        return;
    // The flag makes deliver refuse frames that still arrive and keeps a launch not yet recorded
    // out of both ledgers.
    active->second.cancelled = true;
    active->second.task.cancel();
    invalidateBackground();
}

void ThumbnailController::invalidateBackground() const {
    if (backgroundInvalidated_)
        backgroundInvalidated_();
}

// With scanID_ empty, a scan that still runs fails its next stillWanted, and pump may start
// another.
void ThumbnailController::stopScan() {
    scanTask_ = Task();
    scanID_.reset();
}

void ThumbnailController::prefetch(const std::vector<std::pair<FileItem, bool>>& requests) {
    // Only the first prefetchLimit requests count; what lies beyond is treated as not asked for,
    // and nearby work for it is dropped below.
    const std::size_t kept = std::min(requests.size(), prefetchLimit);
    std::set<std::string> keys;
    for (std::size_t index = 0; index < kept; ++index)
        keys.insert(ThumbnailCache::key(requests[index].first, requests[index].second));

    const std::size_t before = pending_.size();
    std::erase_if(pending_, [&](const Pending& entry) {
        return entry.priority == Priority::nearby &&
               !keys.contains(ThumbnailCache::key(entry.item, entry.thumbnail));
    });
    if (pending_.size() != before)
        invalidateBackground();
    // Collected first, so that the cancelling, which may call backgroundInvalidated_, does not
    // happen during the walk over tasks_.
    std::vector<std::string> dropped;
    for (const auto& [key, active] : tasks_)
        if (active.priority == Priority::nearby && !keys.contains(key))
            dropped.push_back(key);
    for (const auto& key : dropped)
        cancelSpeculative(key);

    for (std::size_t index = 0; index < kept; ++index) {
        const auto& [item, thumbnail] = requests[index];
        const std::string key = ThumbnailCache::key(item, thumbnail);
        if (const auto active = tasks_.find(key);
            active != tasks_.end() && !active->second.cancelled) {
            if (active->second.priority == Priority::background)
                active->second.priority = Priority::nearby;
            continue;
        }
        // When the queue is full a prefetch is left out, whereas request would push another entry
        // aside.
        if (cache_->images().contains(key) || pendingEntry(key) != pending_.end() ||
            pending_.size() > pendingLimit - 1)
            continue;
        pending_.push_back(Pending{item, thumbnail, Priority::nearby});
    }
    if (!pending_.empty())
        stopScan();
    pump();
}

// Callbacks without a token are kept whatever the set holds. Work that loses its last callback is
// lowered to nearby rather than cancelled, so it can still fill the cache, until a prefetch that
// does not list it drops it.
void ThumbnailController::retainVisibleRequests(const std::set<Uuid>& tokens) {
    std::vector<std::string> forgotten;
    for (auto& [key, waiting] : callbacks_) {
        std::erase_if(waiting, [&](const Callback& callback) {
            return callback.token && !tokens.contains(*callback.token);
        });
        if (waiting.empty())
            forgotten.push_back(key);
    }
    for (const auto& key : forgotten) {
        callbacks_.erase(key);
        if (const auto active = tasks_.find(key);
            active != tasks_.end() && active->second.priority == Priority::visible)
            active->second.priority = Priority::nearby;
        if (const auto waiting = pendingEntry(key); waiting != pending_.end())
            waiting->priority = Priority::nearby;
    }
}

void ThumbnailController::setBackgroundSource(std::function<ScanResult()> source,
                                              std::function<void()> invalidated) {
    // Runs before the members are replaced, so cancelSpeculative still tells the old
    // backgroundInvalidated_.
    if (!source) {
        stopScan();
        std::vector<std::string> background;
        for (const auto& [key, active] : tasks_)
            if (active.priority == Priority::background)
                background.push_back(key);
        for (const auto& key : background)
            cancelSpeculative(key);
    }
    backgroundSource_ = std::move(source);
    backgroundInvalidated_ = std::move(invalidated);
    pump();
}

// A cancelled task counts as scheduled too, since its key is taken until it ends.
bool ThumbnailController::isThumbnailScheduled(const FileItem& item) const {
    const std::string key = ThumbnailCache::key(item, true);
    return tasks_.contains(key) ||
           std::any_of(pending_.begin(), pending_.end(), [&](const Pending& entry) {
               return ThumbnailCache::key(entry.item, entry.thumbnail) == key;
           });
}

// Drops all requests without running their completions; launches that still run find their
// generation stale and neither deliver nor finish here. Unless a reset is asked for, both ledgers
// and a reported storage failure stay in force.
void ThumbnailController::cancel(bool resetBackgroundAttempts) {
    generation_ = Uuid::random();
    stopScan();
    backgroundSource_ = nullptr;
    backgroundInvalidated_ = nullptr;
    pending_.clear();
    callbacks_.clear();
    tasks_.clear();
    if (resetBackgroundAttempts) {
        attemptLedger_ = ThumbnailAttemptLedger::make(ledgerExecutor_, attemptDirectory_);
        failureLedger_ = ThumbnailAttemptLedger::make(ledgerExecutor_, attemptDirectory_);
        failuresRecorded_ = false;
        backgroundStorageFailure_.reset();
    }
}

// key and priority are read before entry is moved into the Launch. The serial grows with each
// launch, so of two launches for one path the later has the higher number.
void ThumbnailController::launch(Pending entry) {
    const Uuid id = Uuid::random();
    const std::string key = ThumbnailCache::key(entry.item, entry.thumbnail);
    ++serial_;
    const Priority priority = entry.priority;
    Task task = Task::start(
        main_, Launch{weak_from_this(), workers_, std::move(entry), key, generation_, id, serial_});
    tasks_.insert_or_assign(key, Active{id, std::move(task), priority, false});
}

// The id tells a launch from a later one under the same key, the generation from one started
// before cancel.
bool ThumbnailController::current(const std::string& key, Uuid id, Uuid generation) const {
    const auto active = tasks_.find(key);
    return generation_ == generation && active != tasks_.end() && active->second.id == id;
}

bool ThumbnailController::deliver(const Data& frame, const FileItem& item, const std::string& key,
                                  Uuid id, Uuid generation) {
    if (!current(key, id, generation) || tasks_.at(key).cancelled)
        return false;
    auto pixels = ThumbnailPixels::decode(frame);
    if (!pixels)
        return false;
    // The larger of the frame's bytes and four bytes a pixel: where the pixels decide, 256 by 256
    // costs 262144, and 256 such images fill the cache limit of 67108864.
    const auto cost = std::max<std::int64_t>(std::int64_t(pixels->frame().size()),
                                             pixels->width() * pixels->height() * 4);
    ThumbnailImage image = std::make_shared<const ThumbnailPixels>(std::move(*pixels));
    cache_->images().store(key, image, cost);
    // Details are stored for thumbnails only, and not for an item marked incomplete, since
    // pendingDetailsThumbnail later compares against them.
    if (key == ThumbnailCache::key(item, true) && item->metadataComplete != false)
        cache_->details().store(key, ThumbnailCache::Details{item});
    // Callbacks stay registered, so a further frame of the same request reaches them again;
    // finishLaunch removes them.
    if (const auto waiting = callbacks_.find(key); waiting != callbacks_.end()) {
        // A completion may ask for more; each runs from a copy.
        const auto completions = waiting->second;
        for (const auto& callback : completions)
            callback.completion(image);
    }
    return true;
}

void ThumbnailController::finishLaunch(const std::string& key, Uuid id, Uuid generation) {
    if (!current(key, id, generation))
        return;
    tasks_.erase(key);
    // A pending entry with this key was asked for after its task had been cancelled, and its
    // callbacks must live on for the next launch.
    if (pendingEntry(key) == pending_.end())
        callbacks_.erase(key);
    pump();
}

void ThumbnailController::failAttemptStorage(const std::string& description, Uuid generation) {
    // Only the first failure is reported; with it set, pump starts no more scans until cancel
    // resets the ledgers.
    if (generation_ != generation || backgroundStorageFailure_)
        return;
    backgroundStorageFailure_ = description;
    stopScan();
    if (storageFailure)
        storageFailure(description);
}

} // namespace ferrowin
