#pragma once
// The application's one gateway to helper processes. Every request is served by one freshly
// launched, constrained and authenticated helper; start() hands back the stream of its events,
// and the control operations steer the helper with acknowledgements, answers and signals until
// it stops. The client is an actor: its state is touched on its strand only. The tasks that
// watch a helper run beside it and reach it through the strand, holding it weakly, and every
// call they make carries the helper's token, so calls from an earlier helper of the same
// request do nothing.

#include "Client/ArchivePhase.hpp"
#include "Client/ChildInput.hpp"
#include "Codec/Uuid.hpp"
#include "Launch/WorkerBootstrap.hpp"
#include "Launch/WorkerLaunchPolicy.hpp"
#include "Model/ApplicationIdentifier.hpp"
#include "Platform/Log/SystemLog.hpp"
#include "Protocol/Conflict.hpp"
#include "Protocol/WorkerEvent.hpp"
#include "Protocol/WorkerRequest.hpp"
#include "Runtime/Actor.hpp"
#include "Runtime/Clock.hpp"
#include "Runtime/EventStream.hpp"
#include "Runtime/Task.hpp"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>

namespace ferrowin {

namespace platform {
class ChildProcess;
}
class HelperOutput;

using WorkerEventStream = EventStream<WorkerEvent>;

class WorkerClient : public Actor, public std::enable_shared_from_this<WorkerClient> {
public:
    // Undelivered events a stream holds before the next one ends it.
    static constexpr std::size_t streamCapacity = 32;
    static constexpr std::uint64_t thumbnailMemoryBudget = 536870912;
    static constexpr Clock::Duration resourceInterval = std::chrono::milliseconds(100);
    static constexpr Clock::Duration stopGracePeriod = std::chrono::milliseconds(500);

    // `executable` is the general worker; the thumbnail helper is found beside it. Helpers
    // silent for more than `timeout` seconds are stopped, checked every `watchdogInterval`
    // on `clock`. Without a launch policy helpers start unconstrained and unauthenticated (and
    // then refuse to run).
    static std::shared_ptr<WorkerClient>
    create(asio::any_io_executor executor, std::string executable, double timeout,
           Clock::Duration watchdogInterval, std::map<std::string, std::string> environment,
           std::optional<WorkerLaunchPolicy> launchPolicy, Clock& clock = Clock::system());

    // Launches the helper of the request and returns its events. Fails with "This request
    // already has a worker", with the launch's error or with cancellation. Iterating the
    // stream to its end, abandoning it or dropping it stops the helper.
    Awaitable<WorkerEventStream> start(WorkerRequest request);

    // Writes the acknowledgement frame "{}\n" of a "batch" event.
    Awaitable<void> acknowledge(Uuid id);
    // Writes the answer to a "conflict" event.
    Awaitable<void> reply(ConflictReply reply, Uuid id);
    Awaitable<void> pause(Uuid id);
    Awaitable<void> resume(Uuid id);
    Awaitable<void> cancel(Uuid id);
    // Returns when the request's helper has stopped.
    Awaitable<void> cancelAndWait(Uuid id);
    // Stops every helper, waits until they are gone and refuses new requests from then on.
    Awaitable<void> shutdown();

    // How many helpers are registered, stopping, or preparing a thumbnail.
    struct Census {
        std::size_t children = 0;
        std::size_t stopping = 0;
        std::size_t stoppingRequests = 0;
        std::size_t thumbnailPreparations = 0;
        bool operator==(const Census&) const = default;
    };
    Awaitable<Census> census();
    // How many helpers this client has started so far, of any kind; readable from any thread.
    std::uint64_t helpersStarted() const noexcept { return helpersStarted_.load(); }

    WorkerClient(asio::any_io_executor executor, std::string executable, double timeout,
                 Clock::Duration watchdogInterval, std::map<std::string, std::string> environment,
                 std::optional<WorkerLaunchPolicy> launchPolicy, Clock& clock);
    ~WorkerClient() override;

private:
    // A registered helper. Its tasks belong to the record: they are cancelled when it goes.
    struct Child {
        Uuid token;
        std::shared_ptr<platform::ChildProcess> process;
        std::shared_ptr<ChildInput> input;
        Task output; // the output reader; its end stops reading and closes the pipe
        EventProducer<WorkerEvent> continuation;
        std::shared_ptr<WorkerBootstrap> bootstrap;
        Task parser{};
        Task watchdog{};
        Task resourceMonitor{};
        std::int64_t resourceFailures = 0;
        bool paused = false;
        bool waiting = false;
        bool watch = false;
        bool complete = false;
        std::optional<ArchivePhase> archivePhase{};
        bool archiveAcknowledgementPending = false;
        Clock::TimePoint touched; // monotonic: the last sign of life
    };

    struct Start;
    struct Parser;
    struct Watchdog;
    struct StoppingTask;
    struct CancelAndWait;
    struct Shutdown;
    struct DrainChild;
    template <class R, class... A>
    struct Invoke;

    // Runs a member function on the strand.
    template <class R, class... A, class... P>
    Awaitable<R> onStrand(R (WorkerClient::*method)(A...), P&&... args);

    // Launching (startRaw) and the two-step thumbnail start.
    WorkerEventStream startRaw(WorkerRequest request);
    // The parser of a helper's output, and the loop that runs one check every interval.
    Task spawnParser(const WorkerRequest& request, Uuid token, std::shared_ptr<HelperOutput> output,
                     EventProducer<WorkerEvent> stream);
    Task spawnWatchdog(Uuid id, Uuid token, Clock::Duration interval, bool resources);
    Child* current(const Uuid& id, const Uuid& token);
    void inputFailed(Uuid id, Uuid token, std::exception_ptr error);

    // Control.
    void acknowledgeNow(Uuid id);
    void replyNow(ConflictReply reply, Uuid id);
    void pauseNow(Uuid id);
    void resumeNow(Uuid id);
    void cancelRequest(Uuid id);
    void cancelToken(Uuid id, Uuid token);
    void cancelChild(Uuid id);
    void cancelAll();
    void didStop(Uuid token);
    Awaitable<void> drainChild(Uuid id, Uuid token);
    Census censusNow();

    // Checks made by the watching tasks.
    // The parser's one call per checked event: false when it belonged to the archive lifecycle
    // (handled, not to be delivered); otherwise the helper is touched.
    bool admit(EventKind kind, Uuid id, Uuid token);
    void touch(Uuid id, Uuid token, bool waiting, bool complete);
    bool archiveControl(EventKind kind, Uuid id, Uuid token);
    void checkTimeout(Uuid id, Uuid token);
    void checkThumbnailResources(Uuid id, Uuid token, std::uint64_t budget);
    void finished(Uuid id, Uuid token);

    std::unordered_map<Uuid, Child> children_;
    std::unordered_map<Uuid, Task> stopping_;
    std::unordered_map<Uuid, Uuid> stoppingRequests_;
    std::unordered_map<Uuid, Uuid> thumbnailPreparations_;
    bool shuttingDown_ = false;
    std::atomic<std::uint64_t> helpersStarted_{0};
    std::string executable_;
    double timeout_;
    std::map<std::string, std::string> environment_;
    std::optional<WorkerLaunchPolicy> launchPolicy_;
    Clock::Duration watchdogInterval_;
    platform::Logger log_{applicationIdentifier, "ipc"};
    Clock& clock_;
    asio::any_io_executor pool_; // where the watching tasks run
};

template <class R, class... A>
struct WorkerClient::Invoke {
    std::shared_ptr<WorkerClient> self;
    R (WorkerClient::*method)(A...);
    std::tuple<std::decay_t<A>...> args;

    Awaitable<R> operator()() {
        auto call = [this](auto&&... a) -> R { return ((*self).*method)(std::move(a)...); };
        if constexpr (std::is_void_v<R>) {
            std::apply(call, std::move(args));
            co_return;
        } else {
            co_return std::apply(call, std::move(args));
        }
    }
};

template <class R, class... A, class... P>
Awaitable<R> WorkerClient::onStrand(R (WorkerClient::*method)(A...), P&&... args) {
    return isolated(
        Invoke<R, A...>{shared_from_this(), method, std::tuple<std::decay_t<A>...>(args...)});
}

} // namespace ferrowin
