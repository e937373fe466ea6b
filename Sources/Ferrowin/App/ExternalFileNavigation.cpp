/*
 * Turns accepted requests into a queue worked off by a single coroutine on the main executor.
 * enqueue() and setReady() both call drain(), which starts run() when nothing holds it back; run()
 * looks up one path, passes the outcome to navigate_ or unavailable, and repeats until the queue
 * is empty or stopped. The coroutine keeps only a weak reference across a lookup, so the owner can
 * go away meanwhile, and it checks the state again afterwards.
 */
#include "App/ExternalFileNavigation.hpp"

#include "Model/ApplicationIdentifier.hpp"
#include "Model/ServiceError.hpp"
#include "Platform/Log/SystemLog.hpp"

#include <algorithm>
#include <utility>

namespace ferrowin {

bool ExternalFileNavigation::enqueue(const std::vector<std::string>& urls, bool reveal) {
    if (stopped_)
        return false;
    const auto request = ExternalNavigation::fromURLs(urls);
    if (!request)
        return false;
    // The path being looked up counts too. A request that does not fit is refused whole, before
    // anything is queued.
    if (outstanding() + request->paths.size() > ExternalNavigation::maximumItems)
        return false;
    for (const auto& path : request->paths)
        pending_.push_back({path, reveal});
    drain();
    return true;
}

void ExternalFileNavigation::setReady() {
    ready_ = true;
    drain();
}

void ExternalFileNavigation::stop() {
    stopped_ = true;
    pending_.clear();
    if (task_)
        task_.cancel();
}

void ExternalFileNavigation::drain() {
    // One run() at a time keeps the arrival order; paths added meanwhile are picked up by its
    // loop.
    if (!ready_ || stopped_ || draining() || pending_.empty())
        return;
    std::weak_ptr<ExternalFileNavigation> weak = weak_from_this();
    task_ = Task::start(main_, [weak]() -> Awaitable<void> { co_await run(weak); });
}

Awaitable<void> ExternalFileNavigation::run(std::weak_ptr<ExternalFileNavigation> weak) {
    const platform::Logger logger(applicationIdentifier, "navigation");
    auto cancelled = []() -> Awaitable<bool> {
        auto state = co_await asio::this_coro::cancellation_state;
        co_return state.cancelled() != asio::cancellation_type::none;
    };
    for (;;) {
        auto queue = weak.lock();
        if (!queue || queue->pending_.empty() || queue->stopped_ || co_await cancelled())
            break;
        auto [path, reveal] = std::move(queue->pending_.front());
        queue->pending_.pop_front();
        auto lookup = queue->lookup_;
        // Path and lookup are locals by now, so the strong reference can go: held through the
        // lookup, it would keep the queue alive.
        queue.reset();
        std::optional<FileItem> item;
        std::exception_ptr failure;
        try {
            item = co_await lookup(path);
        } catch (...) {
            failure = std::current_exception();
        }
        // A cancelled lookup is reported to nobody; the head of the loop decides whether to end.
        if (failure && (isCancellation(failure) || co_await cancelled()))
            continue;
        if (failure)
            logger.error("External navigation metadata lookup failed.");
        queue = weak.lock();
        if (!queue || queue->stopped_ || co_await cancelled())
            continue;
        if (!item) {
            std::optional<std::string> reason;
            if (failure)
                try {
                    std::rethrow_exception(failure);
                } catch (const ServiceError& error) {
                    // Only a ServiceError gives a reason; after other exceptions unavailable is
                    // called without one.
                    reason = error.message();
                } catch (...) {
                }
            if (queue->unavailable)
                queue->unavailable(path, reason);
            continue;
        }
        auto destination = ExternalNavigation::destination(path, *item);
        if (destination && reveal && !destination->selectedFile && path != "/") {
            // For /home/a the folder is /home. For /a the slash is at 0, and the minimum of 1
            // keeps the root's own slash.
            destination->folder = path.substr(0, std::max<std::size_t>(path.rfind('/'), 1));
            destination->selectedFile = path;
            destination->showHidden = (*item)->hidden;
        }
        if (destination)
            queue->navigate_(*destination);
    }
    // The task ends here: what follows does not wait.
    if (auto queue = weak.lock()) {
        // Until this reset draining() would still be true, and a path enqueued by the drained
        // callback would get no new run().
        queue->task_ = Task();
        // The exchange empties drained_ before the call, so the callback runs once and may
        // register another.
        if (queue->pending_.empty() && !queue->stopped_ && queue->drained_)
            std::exchange(queue->drained_, {})();
    }
    co_return;
}

namespace {

struct MetadataLookup {
    std::string path;
    std::shared_ptr<WorkerClient> client;

    Awaitable<std::optional<FileItem>> operator()() {
        auto request = WorkerRequest::make(Service::metadata, path);
        const Uuid id = request.id;
        std::optional<FileItem> answer;
        try {
            auto stream = co_await client->start(std::move(request));
            while (auto event = co_await stream.next()) {
                if (event->kind == EventKind::error)
                    co_return std::nullopt;
                if (event->items && !event->items->empty())
                    answer = event->items->front();
            }
        } catch (...) {
            // A cancelled lookup stops the helper serving it.
            if (isCancellation(std::current_exception())) {
                auto owner = client;
                asio::co_spawn(owner->strand(), owner->cancel(id), asio::detached);
            }
            throw;
        }
        co_return answer;
    }
};

} // namespace

Awaitable<std::optional<FileItem>>
ExternalFileNavigation::metadata(std::string path, std::shared_ptr<WorkerClient> client) {
    // The lookup stays in this coroutine's frame, since the awaited member coroutine reaches its
    // fields through this.
    MetadataLookup lookup{std::move(path), std::move(client)};
    co_return co_await lookup();
}

} // namespace ferrowin
