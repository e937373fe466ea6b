#pragma once
// A worker client on a small thread pool and a virtual clock, launching the script helper of
// the test bundle, with what its tests need: scripts in a temporary folder, the helpers' logs,
// consumers of event streams and waits for outside conditions.

#include "Client/WorkerClient.hpp"
#include "SanitizerReports.hpp"

#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <sys/types.h>

#include <stdexcept>

#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ferrowin::testing {

// The signed script helper; the thumbnail helper beside it is the same program.
std::string scriptWorkerPath();
// Hashes of the two helpers, dummy archive hashes.
WorkerLaunchPolicy scriptPolicy();

// What a consumer saw of a stream.
struct Outcome {
    std::vector<WorkerEvent> events;
    std::optional<std::string> error; // the message the stream ended with
    std::vector<std::string> kinds() const;
};

// How a consumer treats the events it takes.
struct Consumer {
    bool acknowledgeBatches = true;
    std::optional<ConflictReply> reply;
};

bool processGone(pid_t pid);
// Bytes written to the helper's standard input that it has not read yet.
int unreadInput(pid_t pid);
bool processStoppedBySignal(pid_t pid);

class ClientFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::shared_ptr<WorkerClient> makeClient(std::optional<WorkerLaunchPolicy> policy,
                                             std::string executable = scriptWorkerPath());

    template <class T>
    T await(Awaitable<T> operation) {
        auto result = asio::co_spawn(io_, std::move(operation), asio::use_future);
        wait(result);
        return result.get();
    }
    void await(Awaitable<void> operation) {
        auto result = asio::co_spawn(io_, std::move(operation), asio::use_future);
        wait(result);
        result.get();
    }

    // The message the operation fails with; empty when it succeeds.
    template <class T>
    std::string failureOf(Awaitable<T> operation) {
        try {
            await(std::move(operation));
        } catch (const std::exception& e) {
            return e.what();
        }
        return {};
    }

    std::string writeScript(std::string_view json);
    WorkerRequest request(Service service, const std::string& script);
    WorkerEventStream start(const WorkerRequest& request) { return await(client->start(request)); }

    // Takes the stream's events on the pool until it ends.
    std::future<Outcome> consume(WorkerEventStream stream, Uuid id, Consumer consumer = {});
    Outcome consumeAll(WorkerEventStream stream, Uuid id, Consumer consumer = {}) {
        auto outcome = consume(std::move(stream), id, std::move(consumer));
        wait(outcome);
        return outcome.get();
    }

    std::vector<std::string> logOf(const std::string& script) const;
    // Waits for a log line that begins with the prefix and returns it.
    std::string waitForLog(const std::string& script, std::string_view prefix);
    pid_t helperPid(const std::string& script);
    pid_t grandchildPid(const std::string& script);

    void waitUntil(const std::function<bool()>& condition, std::string_view what);
    // Throws when the future is not ready within a minute, which ends the test.
    template <class F>
    void wait(F& future) {
        if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
            throw std::runtime_error("an operation of the client did not finish");
    }

    // Moves virtual time on once `sleepers` tasks sleep on the clock (a watchdog per helper,
    // a resource loop per thumbnail helper, a stopping task per helper in its grace period).
    void advance(Clock::Duration duration, std::size_t sleepers = 1);
    // Waits until `sleepers` tasks sleep again: the checks of the last advance have run.
    void settle(std::size_t sleepers = 1);
    WorkerClient::Census census() { return await(client->census()); }

    SanitizerReports sanitizerReports; // first: set before any helper starts
    asio::io_context io_;
    VirtualClock clock;
    std::shared_ptr<WorkerClient> client;
    std::filesystem::path folder;

private:
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::vector<std::thread> threads_;
    int scripts_ = 0;
};

} // namespace ferrowin::testing
