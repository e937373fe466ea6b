// Creating the client, starting a request and launching one helper.
#include "Client/WorkerClient.hpp"

#include "Client/HelperOutput.hpp"
#include "Launch/ChildEnvironment.hpp"
#include "Model/ServiceError.hpp"
#include "Platform/Process/Spawn.hpp"
#include "Platform/ProcessControl/ProcessControl.hpp"
#include "Protocol/ThumbnailWorkerContract.hpp"
#include "Protocol/Wire.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace ferrowin {

namespace {

// The job is tested before its kind is read, since a transfer request may come without one.
bool isArchiveTransfer(const WorkerRequest& request) {
    return request.service == Service::transfer && request.job &&
           (request.job->kind == OperationKind::archive ||
            request.job->kind == OperationKind::extract);
}

// Swaps the last path component: "/opt/app/worker" gives "/opt/app/" plus the name. A path without
// a slash gives the name alone.
std::string siblingOf(const std::string& executable, std::string_view name) {
    const auto slash = executable.rfind('/');
    return (slash == std::string::npos ? std::string() : executable.substr(0, slash + 1)) +
           std::string(name);
}

platform::UniqueFd openExecutable(const std::string& path) {
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        throw platform::LaunchError("Cannot open the worker executable: " +
                                    std::string(std::strerror(errno)));
    return fd;
}

// Owns both ends of both channels, so an exception at any point closes whatever has not been
// released.
struct Channels {
    platform::UniqueFd inputParent, inputChild, outputParent, outputChild;
};

// Standard input is a socket, so that writes to a helper that has gone away can refuse with
// EPIPE (MSG_NOSIGNAL) instead of raising SIGPIPE; standard output is a pipe.
Channels makeChannels() {
    Channels channels;
    int input[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0)
        throw std::system_error(errno, std::generic_category(),
                                "Cannot create the worker input channel");
    // Both ends get their owner before pipe2 can fail, so that failure closes them.
    channels.inputParent.reset(input[0]);
    channels.inputChild.reset(input[1]);
    // The helper only reads its input; the parent only writes it.
    ::shutdown(input[0], SHUT_RD);
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(),
                                "Cannot create the worker output channel");
    channels.outputParent.reset(output[0]);
    channels.outputChild.reset(output[1]);
    return channels;
}

// A stream that delivers the one event and ends.
WorkerEventStream singleEventStream(WorkerEvent event) {
    auto [stream, producer] = makeEventStream<WorkerEvent>(WorkerClient::streamCapacity);
    producer.yield(std::move(event));
    producer.finish();
    // stream is a structured binding, which a return does not move by itself.
    return std::move(stream);
}

} // namespace

// The client hands out shared and weak pointers to itself, which works only while a shared_ptr
// owns it.
std::shared_ptr<WorkerClient> WorkerClient::create(asio::any_io_executor executor,
                                                   std::string executable, double timeout,
                                                   Clock::Duration watchdogInterval,
                                                   std::map<std::string, std::string> environment,
                                                   std::optional<WorkerLaunchPolicy> launchPolicy,
                                                   Clock& clock) {
    return std::make_shared<WorkerClient>(std::move(executor), std::move(executable), timeout,
                                          watchdogInterval, std::move(environment),
                                          std::move(launchPolicy), clock);
}

// The base is initialised before the members, so Actor has its copy before pool_ takes over the
// executor.
WorkerClient::WorkerClient(asio::any_io_executor executor, std::string executable, double timeout,
                           Clock::Duration watchdogInterval,
                           std::map<std::string, std::string> environment,
                           std::optional<WorkerLaunchPolicy> launchPolicy, Clock& clock)
    : Actor(executor), executable_(std::move(executable)), timeout_(timeout),
      environment_(std::move(environment)), launchPolicy_(std::move(launchPolicy)),
      watchdogInterval_(watchdogInterval), clock_(clock), pool_(std::move(executor)) {}

WorkerClient::~WorkerClient() = default;

// An id can be used again for a later child, so the token must match too; a callback left over
// from an earlier child gets nullptr.
WorkerClient::Child* WorkerClient::current(const Uuid& id, const Uuid& token) {
    const auto found = children_.find(id);
    return found != children_.end() && found->second.token == token ? &found->second : nullptr;
}

// Launches one helper and registers it as a child. It has no suspension point, so nothing else
// runs on the strand between the check for the id and the entry in children_.
WorkerEventStream WorkerClient::startRaw(WorkerRequest request) {
    if (shuttingDown_)
        throw ServiceError("Ferrowin is quitting; no new workers can start.");
    if (request.service == Service::checksum)
        request.validateLocations();

    // Whatever identity the caller put in is dropped; only an archive or extract job under a
    // launch policy gets one.
    request.archiveIdentity.reset();
    if (isArchiveTransfer(request) && launchPolicy_)
        request.archiveIdentity = launchPolicy_->archiveIdentity();

    // Encoded before any descriptor or process exists, so a request that cannot be encoded leaves
    // nothing to undo.
    const std::string frame = Wire::encode(request, Wire::maxFrame);
    const Uuid id = request.id;
    if (children_.contains(id))
        throw ServiceError("This request already has a worker");

    const Uuid token = Uuid::random();
    const bool thumbnail = ThumbnailWorkerContract::handles(request.service);
    const std::string executable =
        thumbnail ? siblingOf(executable_, "FerrowinThumbnailWorker") : executable_;
    std::optional<WorkerLaunchPolicy> policy = launchPolicy_;
    if (thumbnail && launchPolicy_)
        policy = launchPolicy_->thumbnailPolicy();

    platform::SpawnRequest spawn;
    spawn.name = executable;
    spawn.environment = ChildEnvironment::worker(platform::currentEnvironment(), environment_);
    // Fills in the environment set just above, which must therefore come first. The thumbnail
    // helper goes without the session bus.
    if (!thumbnail)
        ChildEnvironment::addSessionBus(*spawn.environment);
    if (policy)
        policy->apply(spawn);
    const auto file = openExecutable(executable);
    // Only the descriptor's number is stored; file keeps it open until the launch is over.
    spawn.executable = file.get();

    auto channels = makeChannels();
    spawn.standardInput = channels.inputChild.get();
    spawn.standardOutput = channels.outputChild.get();

    auto [stream, producer] = makeEventStream<WorkerEvent>(streamCapacity);
    const std::int64_t frameLimit =
        thumbnail ? ThumbnailWorkerContract::maximumReplyFrameBytes : Wire::maxFrame;
    auto output = std::make_shared<HelperOutput>(frameLimit);

    std::shared_ptr<WorkerBootstrap> bootstrap;
    // The hashes come from the policy chosen above, so a thumbnail helper is held to its own and
    // not to the general worker's.
    if (policy)
        bootstrap = std::make_shared<WorkerBootstrap>(policy->hashes);

    // The reader now owns the parent's end of the pipe. If the launch fails, its last handle goes
    // with this function, which cancels it.
    Task reader = startOutputReader(pool_, channels.outputParent.release(), output);

    std::shared_ptr<platform::ChildProcess> process;
    try {
        process = std::make_shared<platform::ChildProcess>(bootstrap ? bootstrap->launch(spawn)
                                                                     : platform::spawn(spawn));
    } catch (...) {
        // Ends the output and the event stream, so nothing that holds either waits for a helper
        // that never started.
        output->finish();
        producer.finish(std::current_exception());
        throw;
    }
    ++helpersStarted_;
    // The parent's copies of the helper's ends must go: while the parent still held the pipe's
    // write end, the reader would never see end of file after the helper exits.
    channels.inputChild.reset();
    channels.outputChild.reset();
    if (request.lowPriority.value_or(false))
        platform::lowerPriority(process->pid());

    auto input = ChildInput::create(strand(), channels.inputParent.release());
    auto [entry, inserted] = children_.emplace(id, Child{.token = token,
                                                         .process = process,
                                                         .input = input,
                                                         .output = reader,
                                                         .continuation = producer,
                                                         .bootstrap = bootstrap,
                                                         .touched = clock_.now()});
    Child& child = entry->second;
    if (isArchiveTransfer(request))
        child.archivePhase = ArchivePhase::preparing;

    // The client holds the child, the child its input and the input this handler; a shared pointer
    // here would close that ring and keep the client alive.
    std::weak_ptr<WorkerClient> weak = weak_from_this();
    input->onFailure([weak, id, token](std::exception_ptr error) {
        if (auto client = weak.lock())
            client->inputFailed(id, token, error);
    });
    try {
        input->write(frame);
    } catch (...) {
        // A failure of this first write reaches the caller as an exception and the stream as its
        // end; the handler set above serves later writes only.
        const auto error = std::current_exception();
        producer.finish(error);
        thumbnailPreparations_.erase(id);
        cancelChild(id);
        throw;
    }

    child.watch = request.service == Service::watch;
    child.parser = spawnParser(request, token, output, producer);
    child.watchdog = spawnWatchdog(id, token, watchdogInterval_, false);
    // A second watchdog with its own interval, run for thumbnail helpers only, beside the one just
    // started.
    if (thumbnail)
        child.resourceMonitor = spawnWatchdog(id, token, resourceInterval, true);

    auto clientStrand = strand();
    producer.onTermination([weak, id, token, clientStrand] {
        // Posted rather than called, so the client's state is touched on its own strand wherever
        // the stream ends.
        asio::post(clientStrand, [weak, id, token] {
            if (auto client = weak.lock())
                client->cancelToken(id, token);
        });
    });
    log_.debug("Started worker " + std::to_string(process->pid()) + " for " +
               serviceName(request.service));
    return std::move(stream);
}

void WorkerClient::inputFailed(Uuid id, Uuid token, std::exception_ptr error) {
    // The failure may arrive after the child has gone; then there is nothing left to stop.
    Child* child = current(id, token);
    if (!child)
        return;
    child->continuation.finish(error);
    thumbnailPreparations_.erase(id);
    cancelChild(id);
}

// The two-step start of a "thumbnail" or "preview-text" request (its input is prepared by a
// general worker first), and every other request in one step.
struct WorkerClient::Start {
    std::shared_ptr<WorkerClient> client;
    WorkerRequest request;

    // Turns a cancellation already requested into an exception where no awaited operation would
    // report it.
    static Awaitable<void> throwIfCancelled() {
        auto state = co_await asio::this_coro::cancellation_state;
        if (state.cancelled() != asio::cancellation_type::none)
            throwCancelled();
    }

    Awaitable<WorkerEventStream> operator()() {
        WorkerClient& c = *client;
        const Uuid id = request.id;
        co_await throwIfCancelled();
        // Both maps count: between the two steps of a thumbnail the id has no child, but it is
        // still taken.
        if (c.thumbnailPreparations_.contains(id) || c.children_.contains(id))
            throw ServiceError("This request already has a worker");
        if (request.service != Service::thumbnail && request.service != Service::previewText)
            co_return c.startRaw(std::move(request));

        // Marks this attempt. A changed or missing mark later shows that the attempt was dropped
        // or replaced in the meantime.
        const Uuid preparation = Uuid::random();
        c.thumbnailPreparations_[id] = preparation;
        std::exception_ptr failure;
        std::optional<WorkerEventStream> result;
        try {
            result = co_await twoStep(preparation);
        } catch (...) {
            failure = std::current_exception();
        }
        // Removes only its own mark, after success as well as failure; a newer attempt under the
        // same id keeps its own.
        if (auto found = c.thumbnailPreparations_.find(id);
            found != c.thumbnailPreparations_.end() && found->second == preparation)
            c.thumbnailPreparations_.erase(found);
        if (failure)
            std::rethrow_exception(failure);
        co_return std::move(*result);
    }

    // Runs the preparation helper to its end, then starts the real request with what it delivered.
    // Both helpers use the same request id, one after the other.
    Awaitable<WorkerEventStream> twoStep(Uuid preparation) {
        WorkerClient& c = *client;
        const Uuid id = request.id;
        WorkerRequest prepare = request;
        const bool text = request.service == Service::previewText;
        prepare.service = text ? Service::previewTextInput : Service::thumbnailInput;
        prepare.thumbnailInput.reset();
        auto stream = c.startRaw(std::move(prepare));
        const auto child = c.children_.find(id);
        if (child == c.children_.end())
            throwCancelled();
        // Taken now because the child may be gone by the time it is drained.
        const Uuid childToken = child->second.token;

        bool seen = false;
        std::optional<ThumbnailInput> input;
        std::optional<std::string> errorMessage;
        std::exception_ptr failure;
        try {
            for (;;) {
                auto event = co_await stream.next();
                if (!event)
                    break;
                co_await throwIfCancelled();
                if (event->kind == EventKind::thumbnailInput) {
                    if (seen)
                        throw ServiceError("Duplicate thumbnail input capability.");
                    // Set even when the reply holds no input: an empty reply is a valid answer, a
                    // missing one is an error further down.
                    seen = true;
                    if (event->thumbnailInput) {
                        event->thumbnailInput->validate();
                        input = std::move(event->thumbnailInput);
                    }
                } else if (event->kind == EventKind::error) {
                    // Kept rather than thrown, and the loop reads on until the stream ends.
                    errorMessage = event->message.value_or("The thumbnail input is unavailable.");
                } else if (event->kind != EventKind::complete) {
                    throw ServiceError("Unexpected thumbnail input reply.");
                }
            }
        } catch (...) {
            // co_await is not allowed inside a catch handler, so the exception is kept and the
            // helper drained after it.
            failure = std::current_exception();
        }
        if (failure) {
            // A cancelled caller still waits until the preparation helper has stopped.
            co_await asio::this_coro::throw_if_cancelled(false);
            co_await c.drainChild(id, childToken);
            std::rethrow_exception(failure);
        }
        // The preparation child must have left children_ first, or startRaw below would refuse the
        // same id as already in use.
        co_await c.drainChild(id, childToken);

        co_await throwIfCancelled();
        // The waits above let other work run on the strand, so a shutdown or a cancelled or
        // replaced preparation is looked for again before a second helper starts.
        const auto entry = c.thumbnailPreparations_.find(id);
        if (c.shuttingDown_ || entry == c.thumbnailPreparations_.end() ||
            entry->second != preparation)
            throwCancelled();
        // The helper's own error goes out as an event in a stream, while protocol errors are
        // thrown to the caller.
        if (errorMessage)
            co_return singleEventStream(WorkerEvent::error(*errorMessage));
        if (!seen)
            throw ServiceError("Missing thumbnail input reply.");
        // Without an input a thumbnail is the file's icon; no text can be read.
        if (text && !input)
            co_return singleEventStream(
                WorkerEvent::error(ThumbnailWorkerContract::textUnavailable));
        WorkerRequest final = request;
        final.thumbnailInput = std::move(input);
        // Only a thumbnail gets here without input, as preview text has returned above: it becomes
        // an icon request, while one with input keeps its service.
        if (!final.thumbnailInput)
            final.service = Service::icon;
        co_return c.startRaw(std::move(final));
    }
};

Awaitable<WorkerEventStream> WorkerClient::start(WorkerRequest request) {
    // Start holds a shared pointer, so the client lives at least until the request has started or
    // failed.
    return isolated(Start{shared_from_this(), std::move(request)});
}

} // namespace ferrowin
