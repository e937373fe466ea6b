// Judging a helper from outside: the parser of its events, the inactivity watchdog, the
// thumbnail memory budget and the archive lifecycle handshake.
#include "Client/WorkerClient.hpp"

#include "Client/EventFrames.hpp"
#include "Client/HelperOutput.hpp"
#include "Model/ServiceError.hpp"
#include "Platform/Process/Spawn.hpp"
#include "Platform/ProcessControl/ProcessControl.hpp"
#include "Protocol/ChecksumContract.hpp"
#include "Protocol/ThumbnailWorkerContract.hpp"
#include "Protocol/Wire.hpp"
#include "Text/ItemOrder.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

namespace ferrowin {
namespace {

// The helper, whose output has closed, exited with the status of a refused launch; its end is
// waited for a moment, without reaping it.
bool refusedLaunch(int pidfd) {
    // A pidfd turns readable when its process ends. A timeout after 200 ms, or a failed poll,
    // counts as "not refused", so the caller falls back to its general message.
    pollfd ended{pidfd, POLLIN, 0};
    if (::poll(&ended, 1, 200) != 1)
        return false;
    // Zeroed because with WNOHANG the call can succeed without finding an ended child; si_pid then
    // stays 0 and the check below fails. WNOWAIT leaves the exit status in place for the later
    // reaping in cancelChild.
    siginfo_t info{};
    return ::waitid(P_PIDFD, id_t(pidfd), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid != 0 && info.si_code == CLD_EXITED && info.si_status == 77;
}

} // namespace

// Reads the chunks of the helper's output, checks every event and hands it to the consumer.
struct WorkerClient::Parser {
    // Weak, so a parser waiting for output does not keep the client alive.
    std::weak_ptr<WorkerClient> client;
    Uuid id;
    Uuid token;
    std::shared_ptr<HelperOutput> output;
    EventProducer<WorkerEvent> stream;
    std::int64_t frameLimit;
    bool thumbnail;
    bool checksum;
    // The size the request states for its checksum input; empty when the request has none.
    std::optional<std::int64_t> checksumTotal;

    // Reads until the output ends, the task is cancelled or something throws, then reports the end
    // to the client once: an error leads to cancelToken, anything else to finished.
    Awaitable<void> operator()() const {
        // Kept for after the try block, since a coroutine may not co_await inside a catch handler.
        std::exception_ptr failure;
        try {
            EventFrames frames(frameLimit);
            bool cancelled = false;
            for (;;) {
                std::optional<std::string> chunk;
                try {
                    chunk = co_await output->receive();
                } catch (...) {
                    // Cancellation is an ordinary end of reading here; other errors go on to the
                    // outer handler and become the stream's failure.
                    if (!isCancellation(std::current_exception()))
                        throw;
                    cancelled = true;
                }
                // Cancellation can also arrive while receive() is completing with a chunk. Asking
                // the state here keeps that chunk from being parsed and delivered.
                if (!cancelled) {
                    auto state = co_await asio::this_coro::cancellation_state;
                    cancelled = state.cancelled() != asio::cancellation_type::none;
                }
                if (cancelled || !chunk)
                    break;
                auto events = frames.append(*chunk);
                for (auto& event : events)
                    co_await deliver(std::move(event));
            }
            // Skipped after cancellation, where reading may have broken off in the middle of a
            // frame. It sits inside the try so that an error it raises is reported like one from
            // append or deliver.
            if (!cancelled)
                frames.finish();
        } catch (...) {
            failure = std::current_exception();
        }
        // The calls below can remove the child's record, and with it this very task is cancelled.
        // Without this line the co_await on the strand could throw instead of completing.
        co_await asio::this_coro::throw_if_cancelled(false);
        auto owner = client.lock();
        // With the client gone no record is left to update, so the stream is ended directly.
        if (!owner) {
            stream.finish(failure);
            co_return;
        }
        if (failure) {
            // The stream gets the error before cancelToken runs, because cancelChild finishes the
            // same stream without one.
            stream.finish(failure);
            co_await owner->onStrand(&WorkerClient::cancelToken, id, token);
        } else {
            // After a cancellation caused by the record's removal, finished finds no current child
            // and does nothing.
            co_await owner->onStrand(&WorkerClient::finished, id, token);
        }
    }

    // Validates first, then registers the event on the client's strand, then yields it. Whatever
    // is thrown here ends the parser's loop, becomes the stream's error and stops the helper.
    Awaitable<void> deliver(WorkerEvent event) const {
        if (thumbnail)
            ThumbnailWorkerContract::validateReply(event);
        if (checksum)
            ChecksumContract::validateReply(event, checksumTotal);
        if (event.version != 1)
            throw ServiceError("Worker protocol version mismatch");
        // Every listing sorts and stores a batch's rows by their names' keys. Made here, as the
        // batch is read, they are ready before the store takes it up, and the store's one strand,
        // busy with the batch before, does not make them itself.
        if (event.kind == EventKind::batch && event.items) {
            for (const auto& item : *event.items)
                collationKey(item, CollatedText::name);
        }
        if (auto owner = client.lock()) {
            // Must come before the yield. For a conflict, admit sets waiting; were the event
            // yielded first, a quick reply could clear the flag before it was set, and the helper
            // would then stay exempt from the timeout.
            const bool deliver =
                co_await owner->onStrand(&WorkerClient::admit, event.kind, id, token);
            if (!deliver)
                co_return;
        }
        // A full stream is an error rather than a reason to wait: the parser does not hold back
        // for a slow consumer.
        if (stream.yield(std::move(event)) == EventProducer<WorkerEvent>::Yield::dropped)
            throw ServiceError("Worker exceeded receiver capacity; refresh or retry");
    }
};

// Wakes every interval on the client's clock to run one check, until cancelled.
struct WorkerClient::Watchdog {
    std::weak_ptr<WorkerClient> client;
    Uuid id;
    Uuid token;
    // Used during the sleep, when the client is not held, so the clock must outlive this task.
    Clock* clock;
    Clock::Duration interval;
    bool resources; // the thumbnail budget instead of the inactivity limit

    Awaitable<void> operator()() const {
        for (;;) {
            // Cancellation ends the sleep with an exception, which is the loop's way out.
            try {
                co_await clock->sleepFor(interval);
            } catch (...) {
                co_return;
            }
            // Locked for a single check and released before the next sleep, so the watchdog does
            // not prolong the client's life.
            auto owner = client.lock();
            if (!owner)
                continue;
            if (resources)
                co_await owner->onStrand(&WorkerClient::checkThumbnailResources, id, token,
                                         thumbnailMemoryBudget);
            else
                co_await owner->onStrand(&WorkerClient::checkTimeout, id, token);
        }
    }
};

Task WorkerClient::spawnParser(const WorkerRequest& request, Uuid token,
                               std::shared_ptr<HelperOutput> output,
                               EventProducer<WorkerEvent> stream) {
    std::optional<std::int64_t> checksumTotal;
    if (request.checksumInput)
        checksumTotal = request.checksumInput->version.size;
    // Read into a local first: the braces below are evaluated left to right, so output has already
    // been moved from when frameLimit is reached.
    const std::int64_t frameLimit = output->frameLimit();
    // Each parser gets a strand of its own on the pool, so decoding and making collation keys do
    // not occupy the client's strand.
    return Task::start(asio::make_strand(pool_),
                       Parser{weak_from_this(), request.id, token, std::move(output),
                              std::move(stream), frameLimit,
                              ThumbnailWorkerContract::handles(request.service),
                              request.service == Service::checksum, checksumTotal});
}

// One loop serves both checks; resources picks the memory check over the inactivity check, and the
// interval is the caller's choice.
Task WorkerClient::spawnWatchdog(Uuid id, Uuid token, Clock::Duration interval, bool resources) {
    return Task::start(asio::make_strand(pool_),
                       Watchdog{weak_from_this(), id, token, &clock_, interval, resources});
}

// The flags are only raised here. A later event does not clear waiting; replyNow does.
void WorkerClient::touch(Uuid id, Uuid token, bool waiting, bool complete) {
    Child* child = current(id, token);
    if (!child)
        return;
    if (complete)
        child->complete = true;
    child->touched = clock_.now();
    if (waiting)
        child->waiting = true;
}

// Lifecycle messages are tried first because archiveControl consumes them, records the sign of
// life itself and throws when one comes out of turn.
bool WorkerClient::admit(EventKind kind, Uuid id, Uuid token) {
    if (archiveControl(kind, id, token))
        return false;
    touch(id, token, WorkerEvents::awaitsConflictReply(kind), WorkerEvents::endsRequest(kind));
    return true;
}

// Drives the handshake: archiveStarting moves preparing to authenticating, archiveReady moves
// authenticating through ready to parsing, and each step is acknowledged. While the helper is
// paused the acknowledgement is held back, and resumeNow sends it.
bool WorkerClient::archiveControl(EventKind kind, Uuid id, Uuid token) {
    const bool starting = kind == EventKind::archiveStarting;
    if (!starting && kind != EventKind::archiveReady)
        return false;
    Child* child = current(id, token);
    const auto expected = starting ? ArchivePhase::preparing : ArchivePhase::authenticating;
    // An empty phase differs from both expected values, so a helper without an archive lifecycle
    // is refused too. The pending flag catches a message repeated while its acknowledgement is
    // still held back.
    if (!child || child->archivePhase != expected || child->archiveAcknowledgementPending)
        throw ServiceError("The archive worker sent an unsolicited lifecycle message.");
    child->touched = clock_.now();
    if (starting) {
        // The phase stays preparing, from which resumeNow derives the next one. No signal is
        // needed, as pauseNow already stopped the group in this phase.
        if (child->paused) {
            child->archiveAcknowledgementPending = true;
            return true;
        }
        child->archivePhase = ArchivePhase::authenticating;
    } else {
        // Set before the paused check: leaving authenticating makes checkTimeout treat the paused
        // helper as stopped, and lets resumeNow choose parsing.
        child->archivePhase = ArchivePhase::ready;
        if (child->paused) {
            // The pause deferred while the archive helpers authenticated takes effect now.
            platform::signalGroupThenProcess(*child->process, SIGSTOP);
            child->archiveAcknowledgementPending = true;
            return true;
        }
        child->archivePhase = ArchivePhase::parsing;
    }
    child->input->write(Wire::acknowledgementFrame);
    return true;
}

void WorkerClient::checkTimeout(Uuid id, Uuid token) {
    Child* child = current(id, token);
    if (!child)
        return;
    // A helper paused while authenticating is still running, so its silence still counts.
    const bool stopped = child->paused && child->archivePhase != ArchivePhase::authenticating;
    if (stopped || child->waiting || child->watch)
        return;
    const double silent = std::chrono::duration<double>(clock_.now() - child->touched).count();
    // Silence equal to the limit is tolerated. With a limit of 30 s and checks every 5 s, a helper
    // last heard at 0 passes the check at 30 and is stopped at 35.
    if (silent <= timeout_)
        return;
    log_.error("Worker timed out: " + std::string(platform::Logger::redacted));
    child->continuation.finish(std::make_exception_ptr(ServiceError(
        "This filesystem stopped responding. The worker was stopped; you can refresh or retry.")));
    thumbnailPreparations_.erase(id);
    cancelChild(id);
}

void WorkerClient::checkThumbnailResources(Uuid id, Uuid token, std::uint64_t budget) {
    Child* child = current(id, token);
    // A helper that has already exited is left to the parser, which reports its end through
    // finished.
    if (!child || !platform::processRunning(child->process->pidfd()))
        return;
    const char* message = nullptr;
    if (const auto footprint = platform::memoryFootprint(child->process->pid())) {
        // Only failures in a row count; one successful reading starts the count again.
        child->resourceFailures = 0;
        if (*footprint <= budget)
            return;
        message = "The thumbnail helper exceeded its memory budget.";
    } else {
        child->resourceFailures += 1;
        // The third failure in a row is decisive, about 200 ms after the first at a 100 ms
        // interval. The process is checked again because it may have exited since the first check,
        // which would explain the missing reading.
        if (child->resourceFailures < 3 || !platform::processRunning(child->process->pidfd()))
            return;
        message = "The thumbnail helper's resource use could not be verified.";
    }
    child->continuation.finish(std::make_exception_ptr(ServiceError(message)));
    // Killed without the grace period that cancelChild alone would grant; cancelChild then removes
    // the record and sees to the reaping.
    platform::signalGroupThenProcess(*child->process, SIGKILL);
    cancelChild(id);
}

void WorkerClient::finished(Uuid id, Uuid token) {
    Child* child = current(id, token);
    if (!child)
        return;
    // Set by touch when an event that ends the request was admitted. Closed output without such an
    // event is a failure.
    if (child->complete) {
        child->continuation.finish();
    } else {
        // A helper that refused its parent ends with status 77 right as its output closes.
        const bool refused = refusedLaunch(child->process->pidfd());
        // Sent after refusedLaunch, since a kill could replace the exit status it looks for, and
        // before cancelChild, which may reap the helper and release its group id.
        platform::signalProcessGroup(child->process->pid(), SIGKILL);
        child->continuation.finish(std::make_exception_ptr(ServiceError(
            refused ? "The helpers of this copy of Ferrowin refused to start: they serve only the "
                      "application they were built with. Open the installed Ferrowin, or "
                      "install this copy again."
                    : "Worker stopped unexpectedly. Refresh this location or retry the "
                      "operation.")));
    }
    cancelChild(id);
}

} // namespace ferrowin
