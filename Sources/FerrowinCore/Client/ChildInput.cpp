/*
 * Sends frames to a helper through one byte queue. write appends and sends at once if nothing was
 * waiting; what the socket does not take is left to a single Writer coroutine, which waits until
 * the socket is writable and sends again. The queue and the writing_ flag have no lock, so all
 * calls must run on the client's strand.
 */
#include "Client/ChildInput.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <system_error>

namespace ferrowin {

ChildInput::ChildInput(const Actor::Strand& strand, int descriptor) : socket_(strand, descriptor) {
    socket_.non_blocking(true);
}

std::shared_ptr<ChildInput> ChildInput::create(const Actor::Strand& strand, int descriptor) {
    return std::make_shared<ChildInput>(strand, descriptor);
}

void ChildInput::sendQueued() {
    while (!queued_.empty()) {
        const ssize_t n = ::send(socket_.native_handle(), queued_.data(), queued_.size(),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n < 0)
            throw std::system_error(errno, std::generic_category(), "Cannot write to the worker");
        // The socket may take part of a frame; only those bytes leave the queue, so the next send
        // resumes in mid-frame.
        queued_.erase(0, std::size_t(n));
    }
}

// Waits for room in the channel and sends the rest, on the client's executor.
struct ChildInput::Writer {
    // Keeps the object alive while the coroutine waits, even after its owner has let go.
    std::shared_ptr<ChildInput> input;

    Awaitable<void> operator()() const {
        try {
            while (!input->queued_.empty()) {
                co_await input->socket_.async_wait(asio::posix::stream_descriptor::wait_write,
                                                   use_awaitable);
                input->sendQueued();
            }
            input->writing_ = false;
        } catch (...) {
            input->writing_ = false;
            const auto error = std::current_exception();
            // Closing the socket also ends the wait with an error, so only a failure on a socket
            // still open reaches the handler.
            if (!isCancellation(error) && input->socket_.is_open() && input->failure_) {
                input->queued_.clear();
                input->failure_(error);
            }
        }
    }
};

void ChildInput::write(std::string_view frame) {
    if (!socket_.is_open())
        throw std::system_error(EPIPE, std::generic_category(), "Cannot write to the worker");
    const bool idle = queued_.empty();
    queued_.append(frame);
    // Earlier bytes are still waiting for the Writer; sending now is pointless, and the Writer's
    // loop picks up this frame too.
    if (!idle)
        return;
    try {
        sendQueued();
    } catch (...) {
        queued_.clear();
        throw;
    }
    if (!queued_.empty() && !writing_) {
        writing_ = true;
        asio::co_spawn(socket_.get_executor(), Writer{shared_from_this()}, asio::detached);
    }
}

void ChildInput::close() {
    asio::error_code ignored;
    socket_.close(ignored);
    queued_.clear();
}

} // namespace ferrowin
