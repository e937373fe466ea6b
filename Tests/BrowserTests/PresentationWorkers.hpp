#pragma once
// The worker client of the browser tests on threads of its own, launching the general worker
// of the bundle whose proofs name the test program as the parent.

#include "Client/WorkerClient.hpp"
#include "Launch/WorkerLaunchPolicy.hpp"

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

namespace ferrowin::testing {

inline const std::filesystem::path presentationBundle = FERROWIN_BROWSER_BUNDLE;

inline WorkerLaunchPolicy presentationLaunchPolicy() {
    std::ifstream in(presentationBundle / "Contents/Resources/WorkerIdentity.plist",
                     std::ios::binary);
    const std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
    const auto policy = WorkerLaunchPolicy::decodePropertyList(bytes);
    return WorkerLaunchPolicy::make(policy.hashes, policy.thumbnailHashes);
}

// The worker client on threads of its own, launching the bundle's general worker.
class PresentationWorkers {
public:
    PresentationWorkers() : work_(asio::make_work_guard(io_)) {
        for (int i = 0; i < 2; ++i)
            threads_.emplace_back([this] { io_.run(); });
        client = WorkerClient::create(
            io_.get_executor(), (presentationBundle / "Contents/Helpers/FerrowinWorker").string(),
            30.0, std::chrono::seconds(5), {}, presentationLaunchPolicy());
    }
    ~PresentationWorkers() { stop(); }
    // Shuts the client down and ends its threads; whatever it still completed is then queued on
    // its callers' executors. Once only.
    void stop() {
        if (!client)
            return;
        asio::co_spawn(io_, client->shutdown(), asio::use_future).get();
        client.reset();
        work_.reset();
        for (auto& thread : threads_)
            thread.join();
        threads_.clear();
    }
    std::size_t children() {
        return asio::co_spawn(io_, client->census(), asio::use_future).get().children;
    }

    std::shared_ptr<WorkerClient> client;

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
};

} // namespace ferrowin::testing
