#pragma once
// A helper's standard output on its way to the parser: a reader takes the bytes off the pipe as
// chunks and hands them over through an unbounded chunk stream, which two counters of unread
// output (bytes and chunks) bound instead. A reader ahead of the parser waits for room, and the
// pipe holds the helper back meanwhile: a helper is never cut off for writing fast.

#include "Runtime/Channel.hpp"
#include "Runtime/Task.hpp"

#include <cstdint>
#include <mutex>
#include <string>

namespace ferrowin {

class HelperOutput {
public:
    static constexpr std::int64_t maximumChunks = 8192;

    // frameLimit bounds the unread bytes; it is also the limit of one event frame.
    explicit HelperOutput(std::int64_t frameLimit) : frameLimit_(frameLimit) {}

    std::int64_t frameLimit() const noexcept { return frameLimit_; }

    // Reader side: counts the chunk in when it keeps the unread output within its bounds.
    bool admit(std::size_t length);
    // Reader side: resumes once the parser has taken a chunk since the last refusal.
    Awaitable<void> room();
    void send(std::string chunk) { chunks_.trySend(std::move(chunk)); }
    void finish() { chunks_.close(); }

    // Parser side: the next chunk, counted out; nullopt when the reader has finished.
    Awaitable<std::optional<std::string>> receive();

    std::int64_t unreadBytes() const;

private:
    const std::int64_t frameLimit_;
    mutable std::mutex mutex_;
    std::int64_t unreadBytes_ = 0;
    std::int64_t unreadChunks_ = 0;
    // The counters keep it below its capacity, so a send is never refused.
    Channel<std::string> chunks_{std::size_t(maximumChunks) + 1};
    // One pending signal at most: a chunk taken while the reader is not yet waiting still wakes it.
    Channel<bool> taken_{1};
};

// Starts the reader of the descriptor (which it takes over and closes when it ends). It reads
// until end of file or its cancellation (its last handle gone), and then finishes the chunk
// stream; a chunk the counters refuse waits until the parser has made room for it.
Task startOutputReader(const asio::any_io_executor& executor, int descriptor,
                       std::shared_ptr<HelperOutput> output);

} // namespace ferrowin
