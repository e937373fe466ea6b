#pragma once
// Keeps the folder of a window's active tab live: a long-running "watch" request after each
// successful folder load, changes of listed files patched into the listing store in place,
// every other change an automatic refresh. A lost watch is retried once after a second; a
// second loss, or a failure the worker reports, pauses live updates for that tab and folder
// until the refresh command. The Trash, which other programs change too, is watched through
// the "files" and "info" folders of the home Trash and of this user's Trashes on the mounted
// volumes: any change reloads it, and a watch that fails just ends. Main thread only; a task
// acts only while its epoch, the window's generation, the tab and the folder are still the ones
// it started with.

#include "Codec/Uuid.hpp"
#include "Model/Location.hpp"
#include "Protocol/WorkerEvent.hpp"
#include "Runtime/Alive.hpp"
#include "Runtime/Task.hpp"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ferrowin {

class BrowserWindow;
class WorkerClient;

class BrowserObservation {
public:
    static constexpr std::size_t patchLimit = 256;
    static constexpr double reconnectDelay = 1.0;

    struct State {
        enum class Kind { idle, connecting, active, reconnecting, paused };
        Kind kind = Kind::idle;
        std::string text;
        bool operator==(const State&) const = default;
    };

    explicit BrowserObservation(BrowserWindow& browser);
    ~BrowserObservation();
    BrowserObservation(const BrowserObservation&) = delete;
    BrowserObservation& operator=(const BrowserObservation&) = delete;

    void start(const Location& location);
    void cancel();
    void updateIndicator();
    // The refresh command's way out of a pause: a fresh retry for the same tab and folder.
    void resetRetry();

    const State& state() const noexcept { return state_; }
    const std::optional<Uuid>& requestID() const noexcept { return requestID_; }

private:
    struct Context {
        Uuid tab;
        Location location;
        bool operator==(const Context&) const = default;
    };
    struct Watch;
    // Why a watch ended: a failure with its text, or nothing when the task just stops.
    struct Failure {
        std::string message;
        bool reported = false;
    };

    bool isCurrent(const Uuid& epoch, const Uuid& generation, const Context& context) const;
    Awaitable<void> watch(AliveToken alive, Uuid epoch, Uuid generation, Context context,
                          std::string path, std::shared_ptr<WorkerClient> client);
    // One folder of the Trash: its first change reloads the Trash.
    Awaitable<void> watchTrash(AliveToken alive, Uuid epoch, Uuid generation, Context context,
                               std::string path, std::shared_ptr<WorkerClient> client);
    void startTrash(const Context& context, std::shared_ptr<WorkerClient> client);
    // The "files" and "info" folders of one Trash.
    void watchTrashFolders(const Context& context, const std::string& trash,
                           const std::shared_ptr<WorkerClient>& client);
    // Handles the items of a change event; false ends the task.
    Awaitable<bool> patch(const WorkerEvent& event, Uuid epoch, Uuid generation,
                          const Context& context, std::shared_ptr<WorkerClient> client,
                          std::optional<Failure>& failure);
    void setState(State::Kind kind, std::string text = {});

    BrowserWindow& browser_;
    AliveToken alive_;
    std::optional<Context> context_;
    bool retryUsed_ = false;
    std::optional<std::string> pausedMessage_;
    Uuid epoch_ = Uuid::random();
    Task task_;
    std::optional<Uuid> requestID_;
    State state_;
    std::vector<Task> trashTasks_;
    std::set<Uuid> trashRequests_;
    // Trash watches that are ready or have ended.
    std::size_t trashSettled_ = 0;
};

} // namespace ferrowin
