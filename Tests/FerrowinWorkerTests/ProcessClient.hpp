#pragma once
// The bundle's real worker through the worker client, for end-to-end tests: a client on two
// threads, every event of one request collected (batches acknowledged), and the same run in a
// forked child for tests that change the process's environment, mounts or user.

#include "EventLog.hpp"
#include "LaunchSupport.hpp"
#include "Protocol/Wire.hpp"
#include "Protocol/WorkerClient.hpp"
#include "Protocol/WorkerLaunchPolicy.hpp"

#include <asio/use_future.hpp>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <future>
#include <iterator>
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

// Takes every event of one request, acknowledging each batch.
struct Collect {
    std::shared_ptr<WorkerClient> client;
    WorkerRequest request;

    Awaitable<Listing> operator()() {
        Listing listing;
        try {
            auto stream = co_await client->start(request);
            while (auto event = co_await stream.next()) {
                listing.events.push_back(*event);
                if (event->kind == "batch") {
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

// A worker client on two threads, launching the bundle's general worker.
class Client {
public:
    Client() : work_(asio::make_work_guard(io_)) {
        for (int i = 0; i < 2; ++i)
            threads_.emplace_back([this] { io_.run(); });
        client_ = WorkerClient::create(io_.get_executor(), bundleWorker.string(), 30.0,
                                       std::chrono::seconds(5), {}, bundleLaunchPolicy());
    }
    ~Client() {
        asio::co_spawn(io_, client_->shutdown(), asio::use_future).get();
        client_.reset();
        work_.reset();
        for (auto& thread : threads_)
            thread.join();
    }

    Listing run(WorkerRequest request) {
        auto result = asio::co_spawn(io_, Collect{client_, std::move(request)}, asio::use_future);
        if (result.wait_for(std::chrono::seconds(120)) != std::future_status::ready)
            throw std::runtime_error("the request did not end");
        return result.get();
    }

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
