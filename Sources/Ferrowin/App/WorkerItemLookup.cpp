/*
 * Runs a worker request as a coroutine on the main executor and hands what its event stream brings
 * to the caller's callbacks. start() first ends the older lookup, then records the new id and
 * predicate; the coroutine compares its own copy of the id with `id_` before it reports an event
 * or a failure. cancel() empties `id_`, which silences a coroutine that still runs, and sends the
 * worker a cancel for that id.
 */
#include "App/WorkerItemLookup.hpp"

#include "Client/WorkerClient.hpp"
#include "Model/FailureText.hpp"
#include "Model/Localization.hpp"

namespace ferrowin {
namespace {

std::string lookupFailure(const std::exception_ptr& error) {
    return failureText(error, L("The item is unavailable"));
}

} // namespace

void WorkerItemLookup::start(std::shared_ptr<WorkerClient> client, WorkerRequest request,
                             std::function<bool()> current,
                             std::function<void(FileItem)> completion,
                             std::function<void(const std::string&)> failed) {
    cancel(client);
    if (!client)
        return;
    const Uuid id = request.id;
    id_ = id;
    current_ = std::move(current);
    task_ = Task::start(main_,
                        [owner = this, alive = alive_.token(), client, id,
                         request = std::move(request), completion = std::move(completion),
                         failed = std::move(failed)]() mutable -> Awaitable<void> {
                            // While the id is this lookup's, so is `current_`.
                            const auto live = [&] {
                                // The order matters: `owner` may be read only while the token
                                // holds, and `current_` is empty after cancel(), where calling it
                                // would throw.
                                return !alive.expired() && owner->id_ == id && owner->current_();
                            };
                            std::optional<std::string> failure;
                            try {
                                auto stream = co_await client->start(std::move(request));
                                while (auto event = co_await stream.next()) {
                                    if (!live())
                                        break;
                                    if (event->kind == EventKind::error) {
                                        failure = event->message ? *event->message
                                                                 : L("The item is unavailable");
                                        break;
                                    }
                                    // The loop goes on after an item, so `completion` runs once
                                    // for each event that has any.
                                    if (event->items && !event->items->empty())
                                        completion(event->items->front());
                                }
                            } catch (...) {
                                if (isCancellation(std::current_exception()))
                                    throw;
                                failure = lookupFailure(std::current_exception());
                            }
                            if (alive.expired())
                                co_return;
                            if (failure && live())
                                failed(*failure);
                            if (owner->id_ == id)
                                owner->id_.reset();
                        });
}

void WorkerItemLookup::cancelIfStale(const std::shared_ptr<WorkerClient>& client) {
    // A finished lookup leaves `current_` set but `id_` empty, so the id decides whether there is
    // anything to cancel.
    if (id_ && current_ && !current_())
        cancel(client);
}

void WorkerItemLookup::cancel(const std::shared_ptr<WorkerClient>& client) {
    task_ = {};
    current_ = {};
    // Taking the id out makes a second cancel() send nothing. The detached coroutine holds the
    // client itself and uses nothing of this object.
    if (const auto previous = std::exchange(id_, std::nullopt); previous && client)
        Task::detach(
            main_, [client, id = *previous]() -> Awaitable<void> { co_await client->cancel(id); });
}

} // namespace ferrowin
