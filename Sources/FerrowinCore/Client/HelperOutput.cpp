/*
 * Carries a helper's output from its pipe to the parser under a bound on unread bytes and chunks.
 * The reader coroutine reads, waits until admit counts the chunk in, and only then sends it;
 * receive counts it out again and signals that there is room. The mutex guards just the two
 * counters, while the channels handle the waiting.
 */
#include "Client/HelperOutput.hpp"

#include <asio/posix/stream_descriptor.hpp>

#include <algorithm>
#include <array>

namespace ferrowin {

bool HelperOutput::admit(std::size_t length) {
    std::lock_guard lock(mutex_);
    // The byte bound is inclusive: with a limit of 100 and 70 unread, a chunk of 30 is admitted
    // and one of 31 refused. A refusal changes neither counter.
    if (unreadBytes_ + std::int64_t(length) > frameLimit_ || unreadChunks_ >= maximumChunks)
        return false;
    unreadBytes_ += std::int64_t(length);
    unreadChunks_ += 1;
    return true;
}

Awaitable<void> HelperOutput::room() {
    co_await taken_.receive();
}

Awaitable<std::optional<std::string>> HelperOutput::receive() {
    auto chunk = co_await chunks_.receive();
    if (chunk) {
        {
            std::lock_guard lock(mutex_);
            unreadBytes_ -= std::int64_t(chunk->size());
            unreadChunks_ -= 1;
        }
        // Signalled after the counters went down, so a woken reader's next admit sees the new
        // room.
        taken_.trySend(true);
    }
    co_return chunk;
}

std::int64_t HelperOutput::unreadBytes() const {
    std::lock_guard lock(mutex_);
    return unreadBytes_;
}

namespace {

struct OutputReader {
    std::shared_ptr<asio::posix::stream_descriptor> pipe;
    std::shared_ptr<HelperOutput> output;

    Awaitable<void> operator()() const {
        std::array<char, 65536> buffer;
        try {
            for (;;) {
                // Never more than the bound at once, so that every chunk fits in the end.
                const auto size = std::min<std::size_t>(buffer.size(), output->frameLimit());
                const std::size_t n = co_await pipe->async_read_some(
                    asio::buffer(buffer.data(), size), use_awaitable);
                // A signal may be left from an earlier chunk or free too little, so admission is
                // tried again after each one.
                while (!output->admit(n))
                    co_await output->room();
                output->send(std::string(buffer.data(), n));
            }
        } catch (...) {
            // End of file, a read error or cancellation: nothing more is read from this helper.
        }
        // Reached on every way out of the loop, so the parser's receive ends instead of waiting
        // for more chunks.
        output->finish();
        asio::error_code ignored;
        pipe->close(ignored);
    }
};

} // namespace

Task startOutputReader(const asio::any_io_executor& executor, int descriptor,
                       std::shared_ptr<HelperOutput> output) {
    auto strand = asio::make_strand(executor);
    auto pipe = std::make_shared<asio::posix::stream_descriptor>(strand, descriptor);
    return Task::start(strand, OutputReader{std::move(pipe), std::move(output)});
}

} // namespace ferrowin
