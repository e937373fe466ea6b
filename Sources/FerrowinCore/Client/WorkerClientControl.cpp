// Steering a helper: acknowledgements, answers, pause and resume, and every way its life ends.
#include "Client/WorkerClient.hpp"

#include "Platform/Process/Spawn.hpp"
#include "Platform/ProcessControl/ProcessControl.hpp"
#include "Protocol/Wire.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/posix/stream_descriptor.hpp>

#include <fcntl.h>
#include <signal.h>

namespace ferrowin {

namespace {

// A process that has exited but is not yet reaped counts as not running.
bool running(const platform::ChildProcess& process) {
    return !process.reaped() && platform::processRunning(process.pidfd());
}

} // namespace

// Goes by request id without a token, so it reaches whichever helper is registered now. With none
// registered, as after a stop, it does nothing.
void WorkerClient::acknowledgeNow(Uuid id) {
    const auto found = children_.find(id);
    if (found != children_.end())
        found->second.input->write(Wire::acknowledgementFrame);
}

void WorkerClient::replyNow(ConflictReply reply, Uuid id) {
    const auto found = children_.find(id);
    if (found == children_.end())
        return;
    // Written before the state changes: if encoding or writing throws, waiting stays set and the
    // helper remains exempt from the timeout.
    found->second.input->write(Wire::encode(reply, Wire::maxFrame));
    found->second.waiting = false;
    // The time taken to answer is not the helper's silence. With a 30 s limit and an answer after
    // five minutes, the next check would otherwise stop the helper.
    found->second.touched = clock_.now();
}

void WorkerClient::pauseNow(Uuid id) {
    const auto found = children_.find(id);
    if (found == children_.end())
        return;
    Child& child = found->second;
    // Recorded even when no signal is sent, because archiveControl reads it at the next lifecycle
    // message and cancelChild uses it to choose the signal.
    child.paused = true;
    // While its archive helpers authenticate the worker keeps running; it stops at
    // "archiveReady".
    if (child.archivePhase != ArchivePhase::authenticating)
        platform::signalGroupThenProcess(*child.process, SIGSTOP);
}

void WorkerClient::resumeNow(Uuid id) {
    const auto found = children_.find(id);
    if (found == children_.end())
        return;
    Child& child = found->second;
    // Sends the acknowledgement that archiveControl held back. A phase of preparing means
    // archiveStarting is unanswered, so authenticating follows; otherwise the phase is ready and
    // parsing follows.
    if (child.archiveAcknowledgementPending) {
        child.archiveAcknowledgementPending = false;
        child.archivePhase = child.archivePhase == ArchivePhase::preparing
                                 ? ArchivePhase::authenticating
                                 : ArchivePhase::parsing;
        try {
            child.input->write(Wire::acknowledgementFrame);
        } catch (...) {
            // The error goes in first, since cancelChild finishes the stream without one.
            child.continuation.finish(std::current_exception());
            cancelChild(id); // still paused: killed at once
            return;
        }
    }
    // Also sent when the pause was still deferred during authentication. The helper then never
    // stopped, and clearing paused keeps archiveReady from stopping it.
    platform::signalGroupThenProcess(*child.process, SIGCONT);
    child.paused = false;
    // Restarts the inactivity limit, so time spent paused does not count as silence.
    child.touched = clock_.now();
}

void WorkerClient::cancelRequest(Uuid id) {
    thumbnailPreparations_.erase(id);
    cancelChild(id);
}

// For the watching tasks: does nothing once the request's record belongs to another helper or is
// gone.
void WorkerClient::cancelToken(Uuid id, Uuid token) {
    if (current(id, token))
        cancelChild(id);
}

// Asks a running helper to stop and kills its group when the grace period is over, or at once
// when it has exited; then reaps it. The helper stays unreaped until its group's last signal,
// so the group id cannot have passed to other processes.
struct WorkerClient::StoppingTask {
    // Shared ownership keeps the client alive until didStop has run, and the process alive after
    // its record is destroyed.
    std::shared_ptr<WorkerClient> client;
    std::shared_ptr<platform::ChildProcess> process;
    Uuid token;
    Clock::TimePoint deadline; // the grace period runs from the cancel that started the stop

    Awaitable<void> operator()() const {
        using namespace asio::experimental::awaitable_operators;
        // Nothing cancels a stop: it always ends with the helper gone.
        co_await asio::this_coro::throw_if_cancelled(false);
        auto executor = co_await asio::this_coro::executor;
        // Begin after the cancel that started this task has registered it.
        co_await asio::post(executor, use_awaitable);
        Clock& clock = client->clock_;
        // The stream descriptor closes what it owns, so it gets a duplicate and the process keeps
        // its own pidfd. Close-on-exec keeps the duplicate out of programs launched meanwhile.
        asio::posix::stream_descriptor exit(executor,
                                            ::fcntl(process->pidfd(), F_DUPFD_CLOEXEC, 0));
        // Both conditions are tested again after each wait, so a wait that ends early just leads
        // to another one.
        while (running(*process) && clock.now() < deadline) {
            try {
                co_await (exit.async_wait(asio::posix::descriptor_base::wait_read, use_awaitable) ||
                          clock.sleepUntil(deadline));
            } catch (...) {
                // A wait cut short does not end the grace period.
            }
        }
        // Sent even if the helper left in time, since other members of its group may still be
        // running. It must precede the reaping below.
        platform::signalProcessGroup(process->pid(), SIGKILL);
        // The helper is also killed by itself, so its end does not depend on the group signal.
        // SIGKILL cannot be ignored, hence no deadline on this wait.
        if (running(*process)) {
            process->signal(SIGKILL);
            while (running(*process)) {
                try {
                    co_await exit.async_wait(asio::posix::descriptor_base::wait_read,
                                             use_awaitable);
                } catch (...) {
                }
            }
        }
        if (!process->reaped())
            process->wait();
        client->didStop(token);
    }
};

// The common end of each registered helper. Callers with an error to report finish the stream
// first; the finish at the bottom gives the others a plain end.
void WorkerClient::cancelChild(Uuid id) {
    // Taking the record out first makes a repeated cancel do nothing and turns later calls with
    // this token into no-ops. The local child keeps its tasks until this method returns.
    auto node = children_.extract(id);
    if (!node)
        return;
    Child child = std::move(node.mapped());
    if (child.bootstrap)
        child.bootstrap->stop();

    auto& process = *child.process;
    if (running(process)) {
        int signal = SIGUSR1;
        // A stopped process would not act on SIGUSR1 until continued, so the request to stop would
        // go unheard. SIGKILL works on stopped processes too. The state is also asked of the
        // system, as a process can be stopped without pauseNow.
        if (child.paused || platform::processStopped(process.pid())) {
            platform::signalProcessGroup(process.pid(), SIGKILL);
            signal = SIGKILL;
        }
        process.signal(signal);
        // Lets cancelAndWait find the stop by request id after the record is gone.
        stoppingRequests_[id] = child.token;
        stopping_[child.token] =
            Task::start(strand(), StoppingTask{shared_from_this(), child.process, child.token,
                                               clock_.now() + stopGracePeriod});
    } else {
        // The exited helper is still unreaped, so the group id is still its own; the rest of the
        // group is killed before reaping gives that id up.
        platform::signalProcessGroup(process.pid(), SIGKILL);
        if (!process.reaped())
            process.wait(); // it has exited: reaping does not block
    }
    child.input->close();
    child.continuation.finish();
}

void WorkerClient::cancelAll() {
    thumbnailPreparations_.clear();
    // The ids are copied because cancelChild removes entries from children_, which would
    // invalidate the iteration.
    std::vector<Uuid> ids;
    ids.reserve(children_.size());
    for (const auto& [id, child] : children_)
        ids.push_back(id);
    for (const auto& id : ids)
        cancelChild(id);
}

void WorkerClient::didStop(Uuid token) {
    stopping_.erase(token);
    // Matched by token rather than by request, so an entry that has come to name a later helper of
    // the same request stays.
    std::erase_if(stoppingRequests_, [&](const auto& entry) { return entry.second == token; });
}

// Cancels the helper if it is still current and waits for its stop, including one begun earlier. A
// helper that had already exited was reaped by cancelChild and leaves nothing to wait for.
Awaitable<void> WorkerClient::drainChild(Uuid id, Uuid token) {
    if (current(id, token))
        cancelChild(id);
    if (const auto found = stopping_.find(token); found != stopping_.end()) {
        // A copy, because didStop erases the map entry while this coroutine is suspended.
        const Task stop = found->second;
        co_await stop.join();
    }
}

struct WorkerClient::CancelAndWait {
    std::shared_ptr<WorkerClient> client;
    Uuid id;

    Awaitable<void> operator()() const {
        WorkerClient& c = *client;
        // Looked up before cancelChild, which removes the record holding the token. Without a
        // registered helper, a stop already under way for the request is waited for instead.
        std::optional<Uuid> token;
        if (const auto child = c.children_.find(id); child != c.children_.end())
            token = child->second.token;
        else if (const auto stop = c.stoppingRequests_.find(id); stop != c.stoppingRequests_.end())
            token = stop->second;
        c.thumbnailPreparations_.erase(id);
        c.cancelChild(id);
        if (!token)
            co_return;
        // No entry means cancelChild found the helper exited and reaped it on the spot.
        if (const auto found = c.stopping_.find(*token); found != c.stopping_.end()) {
            const Task stop = found->second;
            co_await stop.join();
        }
    }
};

struct WorkerClient::Shutdown {
    std::shared_ptr<WorkerClient> client;

    Awaitable<void> operator()() const {
        WorkerClient& c = *client;
        // Set before the first suspension, so the flag is already up when other work gets a turn
        // on the strand.
        c.shuttingDown_ = true;
        c.cancelAll();
        // Copied after cancelAll, so stops begun earlier are included, and didStop may erase
        // entries during the joins.
        std::vector<Task> stops;
        for (const auto& [token, stop] : c.stopping_)
            stops.push_back(stop);
        // Joined one by one, but the stops run side by side: three helpers that use up their 500
        // ms grace period take about 500 ms together, not 1.5 s.
        for (const auto& stop : stops)
            co_await stop.join();
    }
};

WorkerClient::Census WorkerClient::censusNow() {
    // The two stopping counts can differ: one is kept per helper token, the other per request id.
    return Census{children_.size(), stopping_.size(), stoppingRequests_.size(),
                  thumbnailPreparations_.size()};
}

Awaitable<void> WorkerClient::acknowledge(Uuid id) {
    return onStrand(&WorkerClient::acknowledgeNow, id);
}

Awaitable<void> WorkerClient::reply(ConflictReply reply, Uuid id) {
    return onStrand(&WorkerClient::replyNow, std::move(reply), id);
}

Awaitable<void> WorkerClient::pause(Uuid id) {
    return onStrand(&WorkerClient::pauseNow, id);
}

Awaitable<void> WorkerClient::resume(Uuid id) {
    return onStrand(&WorkerClient::resumeNow, id);
}

Awaitable<void> WorkerClient::cancel(Uuid id) {
    return onStrand(&WorkerClient::cancelRequest, id);
}

Awaitable<void> WorkerClient::cancelAndWait(Uuid id) {
    // Run as a coroutine of its own, unlike the plain calls through onStrand, because it has to
    // suspend until the stop is over.
    return isolated(CancelAndWait{shared_from_this(), id});
}

Awaitable<void> WorkerClient::shutdown() {
    return isolated(Shutdown{shared_from_this()});
}

Awaitable<WorkerClient::Census> WorkerClient::census() {
    return onStrand(&WorkerClient::censusNow);
}

} // namespace ferrowin
