/*
 * Keeps the listing of the active tab in step with its folder. start() cancels what ran before,
 * then launches one watch task for a folder or a pair for each Trash. Folder events pass from
 * watch() to patch(), which updates the listing store and displays a new snapshot or asks for an
 * automatic refresh; a Trash event leads only to a refresh. The tasks share the epoch: cancel()
 * replaces it, and a coroutine that wakes with the old one stops. After a wait a coroutine tests
 * its own alive token before it uses a member, since the window may be gone.
 */
#include "App/BrowserObservation.hpp"
#include "App/BatchRenameCommands.hpp"
#include "App/ClipboardCommands.hpp"
#include "App/CreationCommands.hpp"
#include "App/DropCommands.hpp"
#include "App/ExternalCommands.hpp"
#include "App/FolderPane.hpp"
#include "App/OpeningCommands.hpp"
#include "App/PropertiesCommands.hpp"
#include "App/SelectionCommands.hpp"
#include "App/TabSet.hpp"
#include "App/TransferCommands.hpp"
#include "App/TrashCommands.hpp"
#include "App/WindowCommands.hpp"

#include "App/AppDelegate.hpp"
#include "App/BrowserAutomaticRefresh.hpp"
#include "App/BrowserListingController.hpp"
#include "App/BrowserWindow.hpp"
#include "Model/FailureText.hpp"
#include "Model/Localization.hpp"
#include "Model/ServiceError.hpp"
#include "Platform/Trash/Trash.hpp"
#include "Platform/Volumes/Volumes.hpp"

#include <QPushButton>

#include <set>

namespace ferrowin {
namespace {

std::string watchFailureText(const std::exception_ptr& error) {
    return failureText(error, L("Folder observation is unavailable"));
}

// Takes what follows the last slash, so "/srv/music" gives "music". Nothing follows it in "/" or
// in a path with a trailing slash, and then the whole path is returned so that the message still
// names something.
std::string watchedFolderName(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return name.empty() ? path : name;
}

// Items a change event may be patched with: 1 to 256 distinct paths, each with its details.
bool patchableItems(const std::optional<std::vector<FileItem>>& items) {
    // No items, an empty list or 257 of them cannot be patched; the caller then has the folder
    // listed again.
    if (!items || items->empty() || items->size() > BrowserObservation::patchLimit)
        return false;
    std::set<std::string> paths;
    // One unfit item rejects the whole batch, because patching only the others would leave its row
    // stale. An absent metadataComplete counts as incomplete, and a path seen twice makes insert()
    // return false.
    for (const auto& item : *items)
        if (!item->metadataComplete.value_or(false) || !item->metadataVersion ||
            item->metadataVersion->empty() || !paths.insert(item->path).second)
            return false;
    return true;
}

} // namespace

// The body of one watch task, kept alive with its coroutine.
struct BrowserObservation::Watch {
    // A bare pointer that keeps nothing alive, so the token must be tested before it is followed.
    BrowserObservation* observation;
    AliveToken alive;
    Uuid epoch;
    Uuid generation;
    Context context;
    std::string path;
    std::shared_ptr<WorkerClient> client;
    Awaitable<void> operator()() {
        // The task may first run after its window is gone.
        if (alive.expired())
            co_return;
        co_await observation->watch(alive, epoch, generation, context, path, client);
    }
};

BrowserObservation::BrowserObservation(BrowserWindow& browser)
    : browser_(browser), alive_(browser.weak()) {}

BrowserObservation::~BrowserObservation() = default;

// Reads members, so a coroutine must have tested its own token copy before calling it. The
// generation catches a new load, the epoch a restart or cancel, and the tab and location a switch
// that has not led to either yet.
bool BrowserObservation::isCurrent(const Uuid& epoch, const Uuid& generation,
                                   const Context& context) const {
    return !alive_.expired() && epoch_ == epoch && browser_.pane().generation() == generation &&
           browser_.tabSet().activeTab().id == context.tab &&
           browser_.tabSet().location() == context.location;
}

// Cancelling first gives this start a fresh epoch and an idle state, which is what remains when
// the location cannot be watched or there is no client.
void BrowserObservation::start(const Location& location) {
    cancel();
    const bool trash = location == Location::trash();
    if (alive_.expired() || !(location.isFolder() || trash))
        return;
    auto client = browser_.app().client();
    if (!client)
        return;
    if (trash) {
        startTrash(Context{browser_.tabSet().activeTab().id, location}, std::move(client));
        return;
    }
    const Context context{browser_.tabSet().activeTab().id, location};
    // The used retry and the pause belong to one tab and folder and outlast reloads of it;
    // otherwise each automatic refresh would grant another retry. The Trash branch leaves them
    // alone, so going from a paused folder to the Trash and back finds it still paused.
    if (context_ != context) {
        context_ = context;
        retryUsed_ = false;
        pausedMessage_.reset();
    }
    if (pausedMessage_) {
        setState(State::Kind::paused, *pausedMessage_);
        return;
    }
    setState(State::Kind::connecting);
    task_ = Task::start(browser_.mainThread().executor,
                        Watch{this, alive_, epoch_, browser_.pane().generation(), context,
                              location.folderPath(), std::move(client)});
}

void BrowserObservation::cancel() {
    // The epoch changes before the tasks are dropped, so anything of theirs that still resumes
    // finds itself stale.
    epoch_ = Uuid::random();
    task_ = {};
    trashTasks_.clear();
    trashSettled_ = 0;
    // The ids are taken out of the members before anything is sent, so a following start() can
    // register its own requests without having them cancelled here.
    std::vector<Uuid> ids(trashRequests_.begin(), trashRequests_.end());
    trashRequests_.clear();
    if (const auto id = std::exchange(requestID_, std::nullopt))
        ids.push_back(*id);
    setState(State::Kind::idle);
    if (ids.empty() || alive_.expired())
        return;
    // This function cannot wait, so the worker is told from a detached task. It captures the
    // client and the ids but not this object, which may be gone by then.
    if (auto client = browser_.app().client())
        Task::detach(browser_.mainThread().executor, [client, ids]() -> Awaitable<void> {
            for (const auto& id : ids)
                co_await client->cancel(id);
        });
}

// The folders of the home Trash and of this user's Trashes on the mounted volumes that hold
// their items and their records. The volumes' Trashes are named from the mount table without
// touching them; each folder is reached only by its worker, whose watchdog ends a watch of a
// volume that does not answer, so the window never waits on one. A folder that does not exist
// fails its watch, which then just ends.
void BrowserObservation::startTrash(const Context& context, std::shared_ptr<WorkerClient> client) {
    const std::string home = platform::homeTrash();
    std::vector<std::string> trashes{home};
    for (auto& trash : platform::volumeTrashCandidates(platform::mountedVolumes(), home))
        trashes.push_back(std::move(trash));
    setState(State::Kind::connecting);
    for (const auto& trash : trashes)
        watchTrashFolders(context, trash, client);
}

void BrowserObservation::watchTrashFolders(const Context& context, const std::string& trash,
                                           const std::shared_ptr<WorkerClient>& client) {
    // Each Trash adds two tasks, and trashSettled_ is compared with their total: the home Trash
    // and two volumes make six.
    for (const char* part : {"/files", "/info"}) {
        auto alive = alive_;
        trashTasks_.push_back(
            Task::start(browser_.mainThread().executor,
                        [this, alive, epoch = epoch_, generation = browser_.pane().generation(),
                         context, folder = trash + part, client]() -> Awaitable<void> {
                            if (alive.expired())
                                co_return;
                            co_await watchTrash(alive, epoch, generation, context, folder, client);
                        }));
    }
}

Awaitable<void> BrowserObservation::watchTrash(AliveToken alive, Uuid epoch, Uuid generation,
                                               Context context, std::string path,
                                               std::shared_ptr<WorkerClient> client) {
    // Runs once, without a retry: the first change, an error or the end of the stream leaves the
    // loop.
    auto request = WorkerRequest::make(Service::watch, path);
    const Uuid id = request.id;
    // Registered before the request starts, so that cancel() can reach it even while the start is
    // being awaited.
    trashRequests_.insert(id);
    bool changed = false;
    bool ready = false;
    try {
        auto stream = co_await client->start(std::move(request));
        while (auto event = co_await stream.next()) {
            const bool cancelled = co_await cancellationRequested();
            if (alive.expired() || cancelled || !isCurrent(epoch, generation, context))
                co_return;
            if (event->kind == EventKind::watchReady) {
                ready = true;
                // Active means that no folder is still pending. With four tasks, three ready and
                // one failed count as four.
                if (++trashSettled_ == trashTasks_.size())
                    setState(State::Kind::active);
                continue;
            }
            if (event->kind == EventKind::changed || event->kind == EventKind::descendantsChanged) {
                changed = true;
                break;
            }
            if (event->kind == EventKind::error)
                break;
        }
    } catch (...) {
        if (isCancellation(std::current_exception()))
            co_return;
    }
    // A stale task leaves its id in place: cancel() has taken it already or will find it in
    // trashRequests_.
    if (alive.expired() || !isCurrent(epoch, generation, context))
        co_return;
    trashRequests_.erase(id);
    // A watch that was ready has been counted above and must not count twice. One that saw a
    // change is left out, since the reload starts the count again.
    if (!changed && !ready && ++trashSettled_ == trashTasks_.size())
        setState(State::Kind::active);
    try {
        co_await client->cancel(id);
    } catch (...) {
    }
    // The reload watches the Trash anew once it is listed.
    if (changed && !alive.expired() && isCurrent(epoch, generation, context))
        browser_.pane().automaticRefresh().request(std::nullopt);
}

// Starts no watch itself. It has to run before the start() that should connect, which would
// otherwise find the message and stay paused.
void BrowserObservation::resetRetry() {
    retryUsed_ = false;
    pausedMessage_.reset();
}

void BrowserObservation::setState(State::Kind kind, std::string text) {
    state_ = State{kind, std::move(text)};
    updateIndicator();
}

void BrowserObservation::updateIndicator() {
    if (alive_.expired())
        return;
    auto* button = browser_.pane().statusLine().observationButton();
    switch (state_.kind) {
    case State::Kind::idle:
    case State::Kind::connecting:
    case State::Kind::active:
        button->hide();
        button->setToolTip({});
        break;
    case State::Kind::reconnecting:
        button->setText(qs(L("Reconnecting…")));
        button->setIcon(symbolIcon("arrow.clockwise"));
        button->setToolTip(qs(state_.text + L("\nClick to refresh now.")));
        button->show();
        break;
    case State::Kind::paused:
        button->setText(qs(L("Live updates paused")));
        button->setIcon(symbolIcon("exclamationmark.circle"));
        button->setToolTip(qs(state_.text + L("\nClick to refresh this folder and try again.")));
        button->show();
        break;
    }
    // Comes after the switch because it is built from the text set there.
    button->setAccessibleName(button->text() + ". Refresh");
}

// Each turn of the loop is one request. A turn ends with `ended`, which stops the task, or with a
// `failure`, which leads to the single retry or to a pause.
Awaitable<void> BrowserObservation::watch(AliveToken alive, Uuid epoch, Uuid generation,
                                          Context context, std::string path,
                                          std::shared_ptr<WorkerClient> client) {
    bool reconnected = false;
    for (;;) {
        const bool stopped = co_await cancellationRequested();
        if (alive.expired() || stopped || !isCurrent(epoch, generation, context))
            break;
        auto request = WorkerRequest::make(Service::watch, path);
        const Uuid id = request.id;
        // Set before the start is awaited, so that cancel() can name the request from then on.
        requestID_ = id;
        std::optional<Failure> failure;
        bool ended = false;
        try {
            auto stream = co_await client->start(std::move(request));
            for (;;) {
                auto event = co_await stream.next();
                const bool cancelled = co_await cancellationRequested();
                if (alive.expired() || cancelled || !isCurrent(epoch, generation, context)) {
                    ended = true;
                    break;
                }
                // A stream that closes without an error event is a loss, not a normal end, and may
                // use the retry.
                if (!event) {
                    failure = Failure{L("Folder observation stopped unexpectedly")};
                    break;
                }
                if (event->kind == EventKind::watchReady) {
                    setState(State::Kind::active);
                    // Changes made between the loss and the new watch were reported to nobody, so
                    // the folder is read again.
                    if (reconnected)
                        browser_.pane().automaticRefresh().request(std::nullopt);
                    continue;
                }
                // Changes deeper down matter only while some row is expanded to show them;
                // otherwise the event is ignored and the watch goes on.
                const bool below = event->kind == EventKind::descendantsChanged;
                if (event->kind == EventKind::changed ||
                    (below && browser_.pane().files()->widgets().expandable() &&
                     !browser_.pane().files()->expandedPaths().empty())) {
                    const bool goOn =
                        co_await patch(*event, epoch, generation, context, client, failure);
                    if (alive.expired())
                        co_return;
                    // patch() has three outcomes: a failure is handled like a lost watch, false
                    // ends the task quietly, and true waits for the next event.
                    if (failure)
                        break;
                    if (!goOn) {
                        ended = true;
                        break;
                    }
                    continue;
                }
                // Marked as reported, which pauses at once: the worker has said why it cannot
                // watch, so no retry is spent on it.
                if (event->kind == EventKind::error) {
                    failure = Failure{
                        event->message.value_or(L("Folder observation is unavailable")), true};
                    break;
                }
            }
        } catch (...) {
            if (isCancellation(std::current_exception()))
                ended = true;
            else
                failure = Failure{watchFailureText(std::current_exception())};
        }
        if (ended || !failure || alive.expired())
            break;
        // Done here because a catch handler cannot await. The old request is ended before another
        // takes its place.
        try {
            co_await client->cancel(id);
        } catch (...) {
            // The helper is gone either way.
        }
        const bool cancelled = co_await cancellationRequested();
        if (alive.expired() || cancelled || !isCurrent(epoch, generation, context))
            break;
        // Only after the check above, since a newer start() may have stored its own id here.
        requestID_.reset();
        const std::string text =
            L("Live updates for “%@” failed: %@", watchedFolderName(path), failure->message);
        // A first loss sets retryUsed_ and reconnects after the delay. A successful reconnection
        // does not clear the flag, so a second loss pauses even if it comes hours later.
        if (failure->reported || retryUsed_) {
            pausedMessage_ = text;
            setState(State::Kind::paused, text);
            break;
        }
        retryUsed_ = true;
        setState(State::Kind::reconnecting, text);
        const bool slept = co_await sleepSeconds(*browser_.mainThread().clock, reconnectDelay);
        if (alive.expired() || !slept || !isCurrent(epoch, generation, context))
            break;
        reconnected = true;
    }
    // A task from an older epoch must not erase the id of the watch that replaced it.
    if (!alive.expired() && epoch_ == epoch)
        requestID_.reset();
}

Awaitable<bool> BrowserObservation::patch(const WorkerEvent& event, Uuid epoch, Uuid generation,
                                          const Context& context,
                                          std::shared_ptr<WorkerClient> client,
                                          std::optional<Failure>& failure) {
    auto alive = alive_;
    bool inPlace = patchableItems(event.items);
    if (inPlace) {
        // The copied pointer keeps this store alive through the waits below, even if a new load
        // replaces the controller's model.
        auto store = browser_.pane().listingController().model();
        std::vector<std::string> paths;
        for (const auto& item : *event.items)
            paths.push_back(item->path);
        std::set<std::string> held;
        std::optional<std::string> lookupFailure;
        try {
            held = co_await store->existingPaths(paths, browser_.tabSet().activeTab().showHidden);
        } catch (...) {
            if (isCancellation(std::current_exception()))
                co_return false;
            // Kept in a local until the token is tested, because `failure` makes the caller report
            // on the window.
            lookupFailure = watchFailureText(std::current_exception());
        }
        if (alive.expired())
            co_return false;
        if (lookupFailure) {
            failure = Failure{*lookupFailure};
            co_return false;
        }
        bool cancelled = co_await cancellationRequested();
        if (alive.expired() || cancelled || !isCurrent(epoch, generation, context))
            co_return false;
        // Files that appeared join the rows as changed rows are patched (the watch read each
        // with its details): a listing is not read again for each batch a job publishes.
        inPlace = held.size() == paths.size() || event.kind == EventKind::changed;
        // For three items of which two are held, a change in the folder itself is patched, while
        // one further down lists the folder again. An exception from the store here reaches
        // watch(), which treats it as a lost watch.
        if (inPlace) {
            co_await store->ingest(*event.items, browser_.tabSet().activeTab().sort,
                                   browser_.tabSet().activeTab().showHidden);
            if (alive.expired())
                co_return false;
            // The tab is read again because its sort order or hidden setting may have changed
            // during the wait.
            const auto& tab = browser_.tabSet().activeTab();
            auto snapshot = co_await store->snapshot(tab.sort, tab.showHidden);
            cancelled = co_await cancellationRequested();
            if (alive.expired() || cancelled || !isCurrent(epoch, generation, context))
                co_return false;
            browser_.pane().listingController().display(snapshot, generation);
            co_return true;
        }
    }
    // Not patchable in place: the folder is listed again, and watched anew once it is shown.
    browser_.pane().automaticRefresh().request(std::nullopt);
    setState(State::Kind::idle);
    if (requestID_) {
        // Copied, as cancel() may clear the member while this waits.
        const Uuid id = *requestID_;
        try {
            co_await client->cancel(id);
        } catch (...) {
        }
    }
    // False with no failure set ends the watch without a retry or a pause.
    co_return false;
}

} // namespace ferrowin
