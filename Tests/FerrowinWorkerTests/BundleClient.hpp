#pragma once
// The bundle's real worker through the worker client, for end-to-end tests: a request run to
// its end, a long-running request (a folder watch) whose events a test takes one by one with a
// bound on every wait, and the same run in a forked child for tests that change the process's
// environment, mounts or user.

#include "Client/WorkerClient.hpp"
#include "EventLog.hpp"
#include "Launch/WorkerLaunchPolicy.hpp"
#include "LaunchSupport.hpp"
#include "Protocol/Wire.hpp"

#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>

namespace ferrowin::testing {

// What the client delivered for one request.
struct Listing : EventLog {
    int acknowledged = 0;
    std::optional<std::string> failure; // the message the stream itself ended with
};

inline WorkerLaunchPolicy bundleLaunchPolicy() {
    std::ifstream in(bundlePolicy, std::ios::binary);
    const std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
    const auto policy = WorkerLaunchPolicy::decodePropertyList(bytes);
    return WorkerLaunchPolicy::make(policy.hashes, policy.thumbnailHashes, policy.archiveHashes,
                                    policy.archiveRunnerHashes);
}

// How the receiving side treats the events it takes.
struct Receiver {
    // The time it takes for each event before it asks for the next.
    std::chrono::milliseconds perEvent{0};
    // Runs at each batch before its acknowledgement, with what has arrived so far.
    std::function<void(const Listing&)> beforeAcknowledging;
};

// Takes every event of one request, acknowledging each batch.
struct Collect {
    std::shared_ptr<WorkerClient> client;
    WorkerRequest request;
    Receiver receiver;

    Awaitable<Listing> operator()() {
        Listing listing;
        try {
            auto stream = co_await client->start(request);
            asio::steady_timer timer(co_await asio::this_coro::executor);
            while (auto event = co_await stream.next()) {
                listing.events.push_back(*event);
                if (receiver.perEvent.count() > 0) {
                    timer.expires_after(receiver.perEvent);
                    co_await timer.async_wait(asio::use_awaitable);
                }
                if (event->kind == EventKind::batch) {
                    if (receiver.beforeAcknowledging)
                        receiver.beforeAcknowledging(listing);
                    co_await client->acknowledge(request.id);
                    ++listing.acknowledged;
                }
            }
        } catch (const std::exception& error) {
            listing.failure = error.what();
        }
        co_return listing;
    }
};

// The events of a running request, as they arrive.
class EventQueue {
public:
    void push(WorkerEvent event) {
        std::lock_guard guard(lock_);
        events_.push_back(std::move(event));
        arrived_.notify_all();
    }
    void end(std::optional<std::string> failure) {
        std::lock_guard guard(lock_);
        ended_ = true;
        failure_ = std::move(failure);
        arrived_.notify_all();
    }
    // The next event; nothing when the request ended or none came within the timeout.
    std::optional<WorkerEvent> next(std::chrono::seconds timeout) {
        std::unique_lock guard(lock_);
        arrived_.wait_for(guard, timeout, [&] { return ended_ || !events_.empty(); });
        if (events_.empty())
            return std::nullopt;
        WorkerEvent event = std::move(events_.front());
        events_.pop_front();
        return event;
    }

private:
    std::mutex lock_;
    std::condition_variable arrived_;
    std::deque<WorkerEvent> events_;
    bool ended_ = false;
    std::optional<std::string> failure_;
};

struct Follow {
    std::shared_ptr<WorkerClient> client;
    WorkerRequest request;
    std::shared_ptr<EventQueue> queue;

    Awaitable<void> operator()() {
        std::optional<std::string> failure;
        try {
            auto stream = co_await client->start(request);
            while (auto event = co_await stream.next())
                queue->push(std::move(*event));
        } catch (const std::exception& error) {
            failure = error.what();
        }
        queue->end(std::move(failure));
    }
};

// A worker client on two threads, launching the bundle's general worker; helpers silent for
// `timeout` seconds are stopped.
class Client {
public:
    explicit Client(double timeout = 30.0,
                    Clock::Duration watchdogInterval = std::chrono::seconds(5))
        : work_(asio::make_work_guard(io_)) {
        for (int i = 0; i < 2; ++i)
            threads_.emplace_back([this] { io_.run(); });
        client_ = WorkerClient::create(io_.get_executor(), bundleWorker.string(), timeout,
                                       watchdogInterval, {}, bundleLaunchPolicy());
    }
    ~Client() {
        asio::co_spawn(io_, client_->shutdown(), asio::use_future).get();
        client_.reset();
        work_.reset();
        for (auto& thread : threads_)
            thread.join();
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    Listing run(WorkerRequest request, Receiver receiver = {}) {
        auto result = asio::co_spawn(io_, Collect{client_, std::move(request), std::move(receiver)},
                                     asio::use_future);
        if (result.wait_for(std::chrono::seconds(240)) != std::future_status::ready)
            throw std::runtime_error("the request did not end");
        return result.get();
    }

    // Starts the request; its events arrive in the queue until it ends or is cancelled.
    std::shared_ptr<EventQueue> follow(WorkerRequest request) {
        auto queue = std::make_shared<EventQueue>();
        asio::co_spawn(io_, Follow{client_, std::move(request), queue}, asio::detached);
        return queue;
    }

    void cancel(Uuid id) {
        asio::co_spawn(io_, client_->cancelAndWait(id), asio::use_future).get();
    }
    void pause(Uuid id) { asio::co_spawn(io_, client_->pause(id), asio::use_future).get(); }
    void resume(Uuid id) { asio::co_spawn(io_, client_->resume(id), asio::use_future).get(); }

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
    std::shared_ptr<WorkerClient> client_;
};

// Runs the request through a client in a forked child after `prepare` (which may change the
// environment, mounts or user of that child only and returns false to give up). The events come
// back as frames; a failure of the stream comes back as its message.
inline Listing runInChild(const WorkerRequest& request, const std::function<bool()>& prepare) {
    const int frames = ::memfd_create("child-events", MFD_CLOEXEC);
    const int failure = ::memfd_create("child-failure", MFD_CLOEXEC);
    const pid_t child = ::fork();
    if (child == 0) {
        if (!prepare())
            ::_exit(2);
        Listing listing;
        {
            Client client;
            listing = client.run(request);
        }
        for (const auto& event : listing.events) {
            const auto frame = Wire::encode(event, Wire::maxFrame);
            if (::write(frames, frame.data(), frame.size()) != ssize_t(frame.size()))
                ::_exit(3);
        }
        if (listing.failure &&
            ::write(failure, listing.failure->data(), listing.failure->size()) < 0)
            ::_exit(3);
        ::_exit(0);
    }
    int status = 0;
    Listing listing;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        listing.failure = "the child ended with status " + std::to_string(status);
    else {
        listing.events = decodeFrames(readAll(frames));
        if (auto message = readAll(failure); !message.empty())
            listing.failure = std::move(message);
    }
    ::close(frames);
    ::close(failure);
    return listing;
}

} // namespace ferrowin::testing
