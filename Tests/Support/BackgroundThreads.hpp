#pragma once
// The background executor of a test: two threads of an io_context of their own.

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_future.hpp>

#include <thread>
#include <vector>

namespace ferrowin::testing {

// Two threads of a context of their own, such as the application's background executor.
class BackgroundThreads {
public:
    BackgroundThreads() : work_(asio::make_work_guard(io_)) {
        for (int i = 0; i < 2; ++i)
            threads_.emplace_back([this] { io_.run(); });
    }
    ~BackgroundThreads() { join(); }
    BackgroundThreads(const BackgroundThreads&) = delete;
    BackgroundThreads& operator=(const BackgroundThreads&) = delete;
    // Lets the threads run out of work and end; the context and its strands stay until the
    // threads are destroyed.
    void join() {
        work_.reset();
        for (auto& thread : threads_)
            if (thread.joinable())
                thread.join();
    }
    asio::any_io_executor executor() { return io_.get_executor(); }
    // Returns once the work posted before the call has run.
    void settle() { asio::post(io_, asio::use_future).get(); }

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
};

} // namespace ferrowin::testing
