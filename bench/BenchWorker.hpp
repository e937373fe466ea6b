#pragma once
// The bundle's real general worker through the worker client, as the application drives it: a
// client on two threads of an io_context of its own, shut down and joined at the end.

#include "BenchBundle.hpp"

#include "Client/WorkerClient.hpp"
#include "Model/Job.hpp"

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ferrowin::bench {

// Sees each event of a request as it arrives.
using EventSeen = std::function<void(const WorkerEvent&)>;

// One "transfer" request of the job, every event read; fails unless the job completes. `what`
// names the job in the failure: "the copy failed: …".
inline Awaitable<void> transfer(std::shared_ptr<WorkerClient> client, Job job, std::string what,
                                EventSeen seen = {}) {
    WorkerRequest request = WorkerRequest::make(Service::transfer, "", job);
    request.id = job.id;
    bool completed = false;
    auto stream = co_await client->start(request);
    while (auto event = co_await stream.next()) {
        if (seen)
            seen(*event);
        if (event->kind == EventKind::completed)
            completed = true;
        else if (event->kind == EventKind::error || event->kind == EventKind::conflict)
            throw std::runtime_error("the " + what + " failed: " + event->message.value_or(""));
    }
    if (!completed)
        throw std::runtime_error("the " + what + " did not complete");
}

class WorkerSession {
public:
    // `timeout` is the client's request timeout in seconds.
    explicit WorkerSession(double timeout)
        : client_(WorkerClient::create(io_.get_executor(), workerExecutable, timeout,
                                       std::chrono::seconds(5), {}, bundlePolicy())) {
        for (int i = 0; i < 2; ++i)
            threads_.emplace_back([this] { io_.run(); });
    }
    ~WorkerSession() {
        asio::co_spawn(io_, client_->shutdown(), asio::use_future).get();
        client_.reset();
        work_.reset();
        for (auto& thread : threads_)
            thread.join();
    }
    WorkerSession(const WorkerSession&) = delete;
    WorkerSession& operator=(const WorkerSession&) = delete;

    asio::io_context& io() { return io_; }
    const std::shared_ptr<WorkerClient>& client() const { return client_; }

    // Runs an operation (a coroutine function or an awaitable) on the session's threads and
    // waits for its result.
    template <class Operation>
    auto run(Operation operation) {
        return asio::co_spawn(io_, std::move(operation), asio::use_future).get();
    }
    void transfer(const Job& job, const std::string& what, EventSeen seen = {}) {
        run(bench::transfer(client_, job, what, std::move(seen)));
    }

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
    std::shared_ptr<WorkerClient> client_;
    std::vector<std::thread> threads_;
};

} // namespace ferrowin::bench
